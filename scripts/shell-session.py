#!/usr/bin/env python3
"""Drives busybox's shell on the serial console of the plain image and
checks each answer.

The image boots on QEMU; once the shell prompts, the runner sets a prompt of
its own, then types each case's keys and reads what comes back up to the
next prompt. The echo of the typed line is dropped; the rest must match the
case's pattern in full. Prints "shell: ok <case>" or "shell: not ok <case>"
per case and, last, "N passed, N failed".
"""
import argparse, hashlib, os, re, selectors, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import importlib
ktest = importlib.import_module("ktest-runner")

PROMPT = "[telvo]# "
PROMPT_RE = re.compile(r"(?:^|\n)\[telvo\]# $")
# Any shell prompt that busybox prints before ours is set.
FIRST_PROMPT_RE = re.compile(r"[#$] $")
RELEASE = "6.1.0-0.vqx9.40-rt-tarno"


class Console:
    """QEMU with its serial line on a pipe."""

    def __init__(self, cmd):
        env = dict(os.environ, QEMU_AUDIO_DRV="none")
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.sel = selectors.DefaultSelector()
        self.sel.register(self.proc.stdout, selectors.EVENT_READ)
        self.buf = ""
        self.log = []

    def read_until(self, pattern, timeout):
        """Reads until pattern matches the text read so far (not yet taken).
        Returns (text up to the end of the match, match) or (text, None) on
        time-out; the text is taken either way."""
        deadline = time.monotonic() + timeout
        while True:
            m = pattern.search(self.buf)
            if m:
                text, self.buf = self.buf[:m.end()], self.buf[m.end():]
                return text, m
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                text, self.buf = self.buf, ""
                return text, None
            if self.sel.select(min(left, 0.5)):
                data = os.read(self.proc.stdout.fileno(), 65536)
                if not data:
                    continue
                chunk = data.decode("utf-8", "replace").replace("\r\n", "\n").replace("\r", "")
                self.log.append(chunk)
                # Busybox's line editing asks for the cursor position at
                # each prompt; nobody answers, so the question is dropped.
                self.buf = (self.buf + chunk).replace("\x1b[6n", "")

    def send(self, keys):
        try:
            self.proc.stdin.write(keys.encode())
            self.proc.stdin.flush()
        except OSError:
            pass

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
        self.proc.wait()


def answer(con, keys, timeout):
    """Types keys and returns the output up to the next prompt (the echoed
    line dropped), or None when no prompt came. Further lines are typed
    after a pause, as a person would, once the command reads them."""
    first_line, sep, more = keys.partition("\n")
    con.send(first_line + sep)
    if more:
        time.sleep(0.5)
        con.send(more)
    text, m = con.read_until(PROMPT_RE, timeout)
    if not m:
        return None
    out = text[:m.start()]
    line = keys.split("\n")[0]
    first, _, rest = out.partition("\n")
    # The terminal echoes what was typed (edited); drop that first line.
    if first.strip() and (line.startswith(first.strip()[:8]) or "\x7f" in line or "\x08" in line or "\x15" in line
                          or "\x17" in line):
        out = rest
    elif not first.strip():
        out = rest
    return out.replace("\0", "").rstrip("\n")


# (name, keys typed, pattern the whole answer must match, seconds to wait).
CASES = [
    ("echo", "echo hello\n", r"hello", 10),
    ("uname", "uname -s -r -m\n", rf"Telvo {re.escape(RELEASE)} armv7l", 10),
    ("proc_version", "cat /proc/version\n", rf"Telvo version {re.escape(RELEASE)} .*", 10),
    ("id", "id\n", r"uid=0\(root\) gid=0\(root\)(?: groups=0\(root\))?", 10),
    ("pwd", "pwd\n", r"/", 10),
    ("cd_tmp", "cd /tmp && pwd; cd /\n", r"/tmp", 10),
    ("write_read_count", "echo abc > /tmp/f; cat /tmp/f; wc -c /tmp/f\n", r"abc\n4 /tmp/f", 10),
    ("ls_long", "ls -l /tmp\n", r"(?:total \d+\n)?-rw-r--r-- +1 root +root +4 .* f", 10),
    ("mkdir_rmdir", "mkdir -p /tmp/a/b && rmdir /tmp/a/b && ls /tmp/a | wc -l\n", r"0", 10),
    ("symlink", "ln -s f /tmp/l && readlink /tmp/l\n", r"f", 10),
    ("rm_then_ls", "rm /tmp/f; ls /tmp/f; echo $?\n", r"ls: /tmp/f: No such file or directory\n1", 10),
    ("pipeline", "seq 1 1000 | sort -rn | head -3\n", r"1000\n999\n998", 30),
    ("ls_count", "ls / | wc -l\n", r"\d+", 10),
    ("ps", "ps\n", r"\s*PID\s+USER\s+TIME\s+COMMAND\n(?:.*\n)*\s*1 root .*init(?:.*\n)*.*\bsh\b(?:.*\n)*.*\bps\b.*", 10),
    ("proc_self_status", "cat /proc/self/status\n", r"Name:\tcat\n(?:.*\n)*Pid:\t\d+(?:\n.*)*", 10),
    ("meminfo", "cat /proc/meminfo | head -3\n", r"MemTotal: +\d+ kB\nMemFree: +\d+ kB\nMemAvailable: +\d+ kB", 10),
    ("free", "free\n", r"\s+total\s+used\s+free.*\nMem:\s+\d+.*(?:\n.*)*", 10),
    ("mount", "mount\n", r"(?:.*\n)*proc on /proc type proc .*(?:\n.*)*", 10),
    ("false_status", "false; echo $?\n", r"1", 10),
    ("missing_file_status", "ls /nonexistent; echo $?\n", r"ls: /nonexistent: No such file or directory\n1", 10),
    ("init_cmdline", "cat /proc/1/cmdline; echo\n", r"/init", 10),
    ("background_job", "sleep 30 &\n", r"(?:\[1\] \d+)?", 10),
    ("jobs", "jobs\n", r"\[1\]\+\s+Running\s+sleep 30", 10),
    ("kill_job", "kill %1; wait; echo done\n", r"(?:\[1\]\+\s+Terminated\s+sleep 30\n)?done", 10),
    ("erase_del", "echo abX\x7fc\n", r"abc", 10),
    ("erase_ctrl_h", "echo abX\x08c\n", r"abc", 10),
    ("kill_line", "echo xyz\x15echo q\n", r"q", 10),
    ("long_line", "echo " + "x" * 200 + "\n", "x" * 200, 10),
    # The console's settings carried into the line; the UART shows no carrier.
    ("stty_speed", "stty speed\n", r"38400", 10),
    ("stty_clocal", "stty -a\n", r"speed 38400 baud;(?:.*\n)*.* cread clocal .*(?:\n.*)*", 10),
    # ^W erases the word before it, echoed as backspace-blank-backspace.
    ("read_word_erase", "read x; echo \"[$x]\"\nfoo bar\x17baz\n", r"foo bar(?:\x08 \x08){3}baz\n\[foo baz\]", 10),
    ("time_sleep", "time sleep 0.2\n", r"real\s+0m 0\.2\ds\nuser\s+.*\nsys\s+.*", 10),
]


def run_special(con, name):
    """Cases that need more than one exchange. Returns a problem or None."""
    if name == "ctrl_c":
        con.send("sleep 30\n")
        time.sleep(1)
        con.send("\x03")
        _, m = con.read_until(PROMPT_RE, 5)
        if not m:
            return "no prompt within 5 s of ^C"
        out = answer(con, "echo $?\n", 10)
        return None if out == "130" else f"status {out!r}, not 130"
    if name == "ctrl_z_fg":
        con.send("sleep 30\n")
        time.sleep(1)
        con.send("\x1a")
        text, m = con.read_until(PROMPT_RE, 5)
        if not m or not re.search(r"\[1\]\+\s+Stopped\s+sleep 30", text):
            return f"^Z did not stop the job: {text!r}"
        con.send("fg\n")
        time.sleep(1)
        con.send("\x03")
        _, m = con.read_until(PROMPT_RE, 5)
        return None if m else "no prompt after fg and ^C"
    if name == "paste_64k":
        # 64 KiB at once to a raw reader: the line throttles and unthrottles
        # (QEMU holds bytes while the FIFO is full), nothing is lost.
        data = "".join(chr(ord("a") + (i * 7) % 26) for i in range(65536))
        con.send("stty raw -echo; head -c 65536 > /tmp/paste; stty sane; md5sum /tmp/paste; rm /tmp/paste\n")
        time.sleep(1)
        con.send(data)
        text, m = con.read_until(PROMPT_RE, 60)
        want = hashlib.md5(data.encode()).hexdigest()
        return None if m and f"{want}  /tmp/paste" in text else f"paste arrived as {text[-200:]!r}"
    if name == "date_advances":
        a = answer(con, "date +%s\n", 10)
        time.sleep(2)
        b = answer(con, "date +%s\n", 10)
        if not (a and b and a.isdigit() and b.isdigit() and int(b) > int(a)):
            return f"date did not advance: {a!r} then {b!r}"
        return None
    if name == "sleep_one_second":
        out = answer(con, "time sleep 1\n", 10)
        return None if out and re.search(r"real\s+0m 1\.0\ds", out) else f"time sleep 1 said {out!r}"
    if name == "exit_respawns":
        con.send("exit\n")
        _, m = con.read_until(FIRST_PROMPT_RE, 20)
        if not m:
            return "no new shell after exit"
        out = answer(con, f"PS1='{PROMPT}'\n", 10)
        return None if out is not None else "the new shell took no prompt"
    if name == "no_leak":
        loop = ("i=0; while [ $i -lt {n} ]; do seq 1 200 | sort | uniq | wc -l >/dev/null; true; "
                "i=$((i+1)); done; free | sed -n 2p\n")
        first = answer(con, loop.format(n=1), 60)
        after = answer(con, loop.format(n=100), 600)
        used = [re.match(r"Mem:\s+\d+\s+(\d+)", x or "") for x in (first, after)]
        if not all(used):
            return f"free said {first!r} and {after!r}"
        grown = int(used[1].group(1)) - int(used[0].group(1))
        # Within a page-cache margin (KiB).
        return None if grown <= 1024 else f"{grown} KiB more in use after 100 rounds"
    return f"unknown case {name}"


SPECIAL = ["paste_64k", "ctrl_c", "ctrl_z_fg", "date_advances", "sleep_one_second", "no_leak", "exit_respawns"]


def run(build, timeout=90, machine="virt", cpu="cortex-a15", quiet=True):
    """Returns (passed, failed)."""
    image = os.path.join(build, "image", "vmtelvo.uImage")
    names = [c[0] for c in CASES] + SPECIAL
    con = Console(ktest.qemu_command(image, machine, cpu, "console=ttyAMA0", 512, 2))
    passed = failed = 0
    try:
        _, m = con.read_until(FIRST_PROMPT_RE, timeout)
        ready = m is not None and answer(con, f"PS1='{PROMPT}'\n", 10) is not None
        if not ready:
            print("shell: # no shell prompt on the console")
            if not quiet:
                print("".join(con.log))
        for name, keys, pattern, secs in CASES:
            out = answer(con, keys, secs) if ready else None
            ok = out is not None and re.fullmatch(pattern, out) is not None
            if ok:
                passed += 1
                print(f"shell: ok {name}")
            else:
                failed += 1
                if ready:
                    print(f"shell: # {keys.strip()!r} answered {out!r}")
                print(f"shell: not ok {name}")
        for name in SPECIAL:
            problem = run_special(con, name) if ready else "no shell"
            if problem is None:
                passed += 1
                print(f"shell: ok {name}")
            else:
                failed += 1
                if ready:
                    print(f"shell: # {problem}")
                print(f"shell: not ok {name}")
    finally:
        con.close()
    assert passed + failed == len(names)
    return passed, failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--timeout", type=float, default=90, help="seconds to wait for the first prompt")
    ap.add_argument("--machine", default="virt")
    ap.add_argument("--cpu", default="cortex-a15")
    ap.add_argument("--verbose", action="store_true", help="print the console when no prompt comes")
    a = ap.parse_args()
    p, f = run(a.build, a.timeout, a.machine, a.cpu, quiet=not a.verbose)
    print(f"{p} passed, {f} failed")
    sys.exit(1 if f else 0)


if __name__ == "__main__":
    main()
