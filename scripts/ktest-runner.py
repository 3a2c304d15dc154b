#!/usr/bin/env python3
"""Boots a test build of the image under QEMU and turns the in-kernel test
lines on the serial console into a result.

Fails on a failed case, a missing summary, a panic, an oops, or the
time-out. A test that provokes an oops on purpose brackets it with the lines
"ktest: expect oops" and "ktest: oops done"; oops reports between them are
not failures (a panic always is).
Prints the console output it saw and, last, a line "N passed, N failed".
"""
import argparse, os, re, selectors, signal, subprocess, sys, time

# Console lines may start with the log's time stamp, "[    0.123456] ".
STAMP = r"^(?:\[\s*\d+\.\d+\] )?"
CASE = re.compile(STAMP + r"ktest: (ok|not ok) (\S+)")
SUMMARY = re.compile(STAMP + r"ktest: summary (\d+) passed, (\d+) failed")
# Every oops report starts "Internal error: "; warnings, which tests provoke
# freely, end with the same "---[ end trace" line as an oops but are no failure.
PANIC = re.compile(r"Kernel panic|Internal error: ")
FATAL = re.compile(r"Kernel panic")
TEST_LINE = re.compile(STAMP + r"ktest: ")
EXPECT_OOPS = re.compile(STAMP + r"ktest: expect oops")
OOPS_DONE = re.compile(STAMP + r"ktest: oops done")


def qemu_command(image, machine, cpu, cmdline, mem, smp, dtb=None):
    # The early console (from the tree's stdout-path) shows the boot until
    # the UART's driver takes over.
    if "earlycon" not in cmdline.split():
        cmdline = f"earlycon {cmdline}"
    cmd = ["qemu-system-arm", "-M", machine, "-cpu", cpu, "-m", str(mem), "-smp", str(smp),
           "-nographic", "-nic", "none", "-monitor", "none", "-serial", "stdio",
           "-kernel", image, "-append", cmdline]
    if dtb:
        cmd += ["-dtb", dtb]
    return cmd


def read_lines(cmd, timeout, until):
    """Runs QEMU and feeds its console lines to until(line) until it returns
    True. Returns (lines, problem or None): the time-out or an early exit."""
    env = dict(os.environ, QEMU_AUDIO_DRV="none")
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    buf, lines, problem, done = b"", [], None, False
    try:
        while not done:
            left = deadline - time.monotonic()
            if left <= 0:
                problem = f"timed out after {timeout}s"
                break
            if not sel.select(left):
                continue
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                problem = "QEMU exited"
                break
            buf += chunk
            while b"\n" in buf and not done:
                raw, buf = buf.split(b"\n", 1)
                line = raw.decode("utf-8", "replace").rstrip("\r")
                lines.append(line)
                done = until(line)
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    return lines, problem


def run(image, machine, cpu, cmdline, timeout, mem=512, smp=2, quiet=False, dtb=None):
    """Returns (passed, failed, problems, lines)."""
    st = {"summary": None, "passed": 0, "failed": 0, "expecting_oops": False}
    problems = []

    def until(line):
        if not quiet:
            print(f"[{cpu}] {line}", flush=True)
        m = CASE.match(line)
        if m:
            st["passed" if m.group(1) == "ok" else "failed"] += 1
        if EXPECT_OOPS.match(line):
            st["expecting_oops"] = True
        elif OOPS_DONE.match(line):
            st["expecting_oops"] = False
        elif PANIC.search(line) and not TEST_LINE.match(line) and \
                (not st["expecting_oops"] or FATAL.search(line)):
            problems.append(f"kernel reported: {line}")
            return True
        m = SUMMARY.match(line)
        if m:
            st["summary"] = (int(m.group(1)), int(m.group(2)))
            return True
        return False

    lines, problem = read_lines(qemu_command(image, machine, cpu, cmdline, mem, smp, dtb), timeout, until)
    if problem:
        problems.append(f"{problem} without a test summary")
    summary, passed, failed = st["summary"], st["passed"], st["failed"]
    if summary and st["expecting_oops"]:
        problems.append("a test announced an oops and never closed the announcement")
    if summary and summary != (passed, failed):
        problems.append(f"summary {summary} disagrees with the case lines ({passed}, {failed})")
    return passed, failed, problems, lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("--machine", default="virt", help="QEMU machine, with options (virt,virtualization=on)")
    ap.add_argument("--cpu", default="cortex-a15")
    ap.add_argument("--cmdline", default="ktest console=ttyAMA0")
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--dtb")
    ap.add_argument("--smp", type=int, default=2)
    ap.add_argument("--mem", default=512, help="RAM in MiB, or with a suffix (3G)")
    ap.add_argument("--quiet", action="store_true")
    a = ap.parse_args()
    passed, failed, problems, _ = run(a.image, a.machine, a.cpu, a.cmdline, a.timeout,
                                      mem=a.mem, smp=a.smp, quiet=a.quiet, dtb=a.dtb)
    for p in problems:
        print(f"ktest-runner: {p}", file=sys.stderr)
    if problems:
        failed += 1
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
