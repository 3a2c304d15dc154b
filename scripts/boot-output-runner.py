#!/usr/bin/env python3
"""Boots the image with a given command line and checks its console output.

Each case names the image, the command line, the lines that must appear
(regular expressions, in order), lines that must not appear, and the line
that ends the boot. A case passes when every expected line came before the
end line and no forbidden one did. Prints one line per case and, last,
"N passed, N failed".
"""
import argparse, gzip, os, re, struct, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import importlib
ktest = importlib.import_module("ktest-runner")
mknewc = importlib.import_module("mknewc")

STAMP = r"^(?:\[\s*\d+\.\d+\] )?"
# With no file system yet, a plain boot ends in the root mount.
NO_ROOT = r"Kernel panic - not syncing: VFS: Unable to mount root fs on unknown-block\(0,0\)$"
TEST_END = STAMP + r"ktest: summary "

H64 = "h" * 64

# Where QEMU's loader puts the RAM disk with 512 MiB on the virt board.
RAMDISK_AT = 0x48000000


def ramdisk_with_bootconfig():
    """A compressed archive holding "rdtest", then a boot-configuration
    trailer padded by 3 bytes: cut off, it leaves nothing to complain of."""
    rd = gzip.compress(mknewc.entry("rdtest", 0o040755, 0, 0, 2, 0) + mknewc.entry("TRAILER!!!", 0, 0, 0, 1, 0),
                       mtime=0)
    rd += b"\0" * (-len(rd) % 4)
    config = b"key = value\n"
    return rd + config + struct.pack("<II", len(config), sum(config)) + b"#BOOTCONFIG\n" + b"\0" * 3


# A RAM disk that is a file-system image rather than an archive.
RAMDISK_IMAGE = b"\x7fFSIMAGE" + bytes(range(256)) * 16

# (name, image, command line, expected lines in order, forbidden lines, end
# line or None when QEMU must exit, extra QEMU options, RAM disk bytes, lines
# that must be printed exactly once)
CASES = [
    ("banner and unknown options", "vmtelvo.uImage", "foo X=1",
     [r"Telvo version 6\.1\.0-0\.vqx9\.40-rt-tarno \(.*\) \(.*\) #1 SMP PREEMPT_RT ",
      r"Kernel command line: earlycon console=ttyAMA0 rdinit=/none foo X=1$",
      r"Unknown kernel command line parameters \"foo X=1\", will be passed to user space\.",
      r"SLUB: HWalign=64, Order=0-3, MinObjects=0, CPUs=\d+, Nodes=1$",
      r"rcu: Preemptible hierarchical RCU implementation\.$",
      r"rcu: \tRCU priority boosting: priority 1 delay 500 ms\.$",
      r"rcu: \tRCU_SOFTIRQ processing moved to rcuc kthreads\.$",
      r"rcu: \tNo expedited grace period \(rcu_normal_after_boot\)\.$",
      r"rcu: \tTrampoline variant of Tasks RCU enabled\.$",
      r"rcu: \tRude variant of Tasks RCU enabled\.$",
      r"rcu: \tTracing variant of Tasks RCU enabled\.$",
      r"rcu: RCU calculated value of scheduler-enlistment delay is 25 jiffies\.$"],
     [r"WARNING:"], NO_ROOT),
    ("rcupdate.* settings are announced", "vmtelvo.uImage",
     "rcupdate.rcu_expedited=1 rcupdate.rcu_normal_after_boot=0 rcupdate.rcu_task_stall_info_mult=20",
     [r"rcu: \tAll grace periods are expedited \(rcu_expedited\)\.$",
      r"rcu: \tTasks-RCU CPU stall info multiplier clamped to 10 \(rcu_task_stall_info_mult\)\.$",
      r"rcu: \tTrampoline variant of Tasks RCU enabled\.$"],
     [r"WARNING:", r"Unknown kernel command line", r"No expedited grace period"], NO_ROOT),
    ("rcutree.kthread_prio=0 is raised to 1 with an alert", "vmtelvo.uImage", "rcutree.kthread_prio=0",
     [r"rcu: \tRCU priority boosting: priority 0 delay 500 ms\.$",
      r"rcu: sanitize_kthread_prio: Limited prio to 1 from 0$"],
     [r"WARNING:", r"Unknown kernel command line"], NO_ROOT),
    ("built-in archive walked, then the root mount fails", "vmtelvo.uImage", "initrd=0x10000000,4096",
     # Directories and device nodes land in the root, and /dev/console
     # opens as descriptors 0-2.
     [r"INITRD: 0x10000000\+0x00001000 is not a memory region - disabling initrd$",
      r"List of all partitions:$", r"No filesystem could mount root, tried: $"],
     [r"Trying to unpack rootfs image", r"Run /sbin/init", r"Unknown kernel command line",
      r"Warning: unable to open an initial console"], NO_ROOT),
    ("test archive appended, compressed", "vmtelvo-test.uImage", "ktest=none",
     # Regular files and symbolic links are created.
     [],
     [r"Kernel panic", r"VFS:", r"cannot create dev", r"cannot create ktest/fifo", r"cannot create ktest/hello",
      r"cannot create ktest/link", r"Warning: unable to open an initial console"], TEST_END),
    ("root by number with a type list: the open fails", "vmtelvo.uImage", "root=179:2 rootfstype=ext4 ro rootflags=x",
     [r"VFS: Cannot open root device \"179:2\" or unknown-block\(179,2\): error -19$",
      r"Please append a correct \"root=\" boot option; here are the available partitions:$",
      r"Kernel panic - not syncing: VFS: Unable to mount root fs on unknown-block\(179,2\)$"],
     [r"Unknown kernel command line"], r"end Kernel panic"),
    ("RAM disk archive with a boot-configuration trailer", "vmtelvo.uImage", "",
     [r"Trying to unpack rootfs image as initramfs\.\.\.$", r"Freeing initrd memory: 4K$"],
     [r"Initramfs unpacking failed", r"INITRD:"], NO_ROOT, [], ramdisk_with_bootconfig()),
    ("RAM disk that is no archive: start-up goes on", "vmtelvo.uImage", "",
     [r"Trying to unpack rootfs image as initramfs\.\.\.$",
      r"Initramfs unpacking failed: invalid magic at start of compressed archive$", r"Freeing initrd memory: 8K$"],
     [], NO_ROOT, [], RAMDISK_IMAGE),
    ("malformed PARTUUID turns rootwait off", "vmtelvo.uImage", "root=PARTUUID=0a1b2c3d-01/foo rootwait",
     [r"VFS: PARTUUID= is invalid\.$", r"Expected PARTUUID=<valid-uuid-id>\[/PARTNROFF=%d\]$",
      r"Disabling rootwait; root= is invalid\.$"],
     [r"Waiting for root device"], NO_ROOT),
    ("hostname of 64 characters", "vmtelvo.uImage", f"hostname={H64}",
     [], [r"hostname parameter exceeds"], NO_ROOT),
    ("hostname of 65 characters", "vmtelvo.uImage", f"hostname={H64}x",
     [r"hostname parameter exceeds 64 characters and will be truncated"], [], NO_ROOT),
    ("33 words panic after the consoles", "vmtelvo.uImage", " ".join(f"w{i}" for i in range(33)),
     [r"Kernel panic - not syncing: Too many boot init vars at `w32'"], [r"Run /sbin/init"],
     r"Too many boot init vars"),
    ("initcall_debug pairs", "vmtelvo.uImage", "initcall_debug loglevel=8",
     [r"calling  0x[0-9a-f]+ @ \d+$", r"initcall 0x[0-9a-f]+ returned -?\d+ after -?\d+ usecs$"],
     [], NO_ROOT),
    ("level parameters and the initcall imbalance repair", "vmtelvo-test.uImage",
     "ktest=none startup_test_level6=5 startup_test_imbalance",
     [r"startup-test: level fs sees startup_test_level6=0$",
      r"startup-test: level device sees startup_test_level6=5$",
      r"initcall 0x[0-9a-f]+ returned with preemption imbalance disabled interrupts $"],
     [], TEST_END),
    ("panic=1 restarts, and QEMU exits", "vmtelvo.uImage", "panic=1",
     [r"Kernel panic - not syncing: VFS: Unable to mount root fs on unknown-block\(0,0\)", r"Rebooting in 1 seconds\.\.$"],
     [r"---\[ end Kernel panic"], None, ["-no-reboot"]),
    ("panic_on_taint with a warning", "vmtelvo-test.uImage", "ktest=none panic_on_taint=0x200 startup_test_warn",
     [r"panic_on_taint: bitmask=0x200 nousertaint_mode=disabled$", r"WARNING: CPU: ",
      r"Kernel panic - not syncing: panic_on_taint set \.\.\.$",
      r"startup-test: panic notifier saw event 0 'panic_on_taint set \.\.\.'$"],
     [r"ktest: summary"], r"end Kernel panic - not syncing: panic_on_taint set"),
    ("warn_limit panics at the limit", "vmtelvo-test.uImage", "ktest=none startup_test_warn_limit=3",
     [r"startup-test: warning 1 of 3$", r"startup-test: warning 2 of 3$", r"startup-test: warning 3 of 3$",
      r"Kernel panic - not syncing: kernel: system warned too often \(kernel\.warn_limit is 3\)$",
      r"startup-test: panic notifier saw event 0 'kernel: system warned too often"],
     [r"ktest: summary", r"Unknown kernel command line parameters"],
     r"end Kernel panic - not syncing: kernel: system warned too often"),
    ("panic_on_taint outside the taint flags", "vmtelvo.uImage", "panic_on_taint=0x80000",
     [r"Malformed early option 'panic_on_taint'$"], [r"panic_on_taint: bitmask"], NO_ROOT),
    ("a bad event-stream option is refused, the stream stays on", "vmtelvo-test.uImage",
     "ktest=gic clocksource.arm_arch_timer.evtstrm=maybe",
     [r"Malformed early option 'clocksource\.arm_arch_timer\.evtstrm'$",
      r"arch_timer: cp15 timer\(s\) running at 62\.50MHz \(virt\)\.$",
      r"ktest: ok gic\.generic_timer_boot_lines$"],
     [r"not ok"], TEST_END),
    ("processor, caches and start mode; mem= and crashkernel=", "vmtelvo.uImage", "mem=64M crashkernel=16M@0x42000000",
     [r"Booting Telvo on physical CPU 0x0$",
      r"CPU: ARMv7 Processor \[[0-9a-f]{8}\] revision \d+ \(ARMv7\), cr=[0-9a-f]{8}$",
      r"CPU: div instructions available: patching division code$",
      r"CPU: PIPT / VIPT nonaliasing data cache, PIPT instruction cache$",
      r"Reserving 16MB of memory at 1056MB for crashkernel \(System RAM: 64MB\)$",
      r"Memory: \d+K/65536K available", r"CPU: All CPU\(s\) started in SVC mode\.$"],
     [r"WARNING:", r"Unknown kernel command line"], NO_ROOT),
    ("sysctl boot options: unknown names reported, other sysctl words ignored, empty values refused",
     "vmtelvo-test.uImage", "ktest=none sysctl.vm.nosuch=1 sysctlfoo=1 sysctl=1 sysctl/vm/other=2 hung_task_panic=1 "
     "sysctl.kernel.x=",
     [r"Failed to set sysctl parameter 'vm\.nosuch=1': parameter not found$",
      r"Failed to set sysctl parameter 'vm/other=2': parameter not found$",
      r"Failed to set sysctl parameter 'kernel\.hung_task_panic=1': parameter not found$",
      r"Setting sysctl args: `' invalid for parameter `sysctl\.kernel\.x'$"],
     [r"sysctl parameter '(foo|=|kernel\.x)", r"failed when register_sysctl", r"sysctl table check failed",
      r"sysctl duplicate entry", r"Failed to (find|mount) procfs"], TEST_END),
    ("garbage mem= and crashkernel= are refused, the boot goes on", "vmtelvo.uImage", "mem=junk crashkernel=junk",
     [r"Ignoring mem=junk: no usable memory in it$", r"crashkernel: memory value expected$",
      r"Memory: \d+K/524288K available"],
     [r"WARNING:", r"Reserving"], NO_ROOT),
    ("the early console hands over to ttyAMA0, each line printed once", "vmtelvo.uImage", "",
     # The early console starts by replaying the log.
     [r"Booting Telvo on physical CPU 0x0$", r"earlycon: pl11 at MMIO 0x09000000 \(options ''\)$",
      r"printk: bootconsole \[pl11\] enabled$", r"Serial: AMBA PL011 UART driver$",
      r"9000000\.pl011: ttyAMA0 at MMIO 0x9000000 \(irq = \d+, base_baud = 1500000\) is a PL011 rev1$",
      r"printk: console \[ttyAMA0\] enabled$", r"printk: bootconsole \[pl11\] disabled$"],
     [r"WARNING:", r"Failed to register AMBA-PL011 driver", r"not available"], NO_ROOT, [], None,
     # Both consoles print the two hand-over notices themselves; every other
     # line comes once.
     [r"earlycon: pl11 at MMIO", r"Booting Telvo on physical CPU", r"Serial: AMBA PL011 UART driver$",
      r"ttyAMA0 at MMIO 0x9000000", r"Kernel command line:", r"Memory: \d+K/\d+K available"]),
]


# The plain image starts busybox's shell from its built-in archive; these
# cases skip it, so that the boot ends in the root mount as without one.
NO_INIT = "rdinit=/none"


def run_case(build, case, timeout):
    """Returns (ok, problems, lines)."""
    name, image, cmdline, expect, forbid, end = case[:6]
    if image == "vmtelvo.uImage":
        cmdline = f"{NO_INIT} {cmdline}".rstrip()
    image = os.path.join(build, "image", image)
    ramdisk = case[7] if len(case) > 7 else None
    once = case[8] if len(case) > 8 else []
    if ramdisk is not None:
        rd = tempfile.NamedTemporaryFile(prefix="telvo-ramdisk-")
        rd.write(ramdisk)
        rd.flush()
        cmdline += f" initrd={RAMDISK_AT:#x},{len(ramdisk)}"
    cmd = ktest.qemu_command(image, "virt", "cortex-a15", f"console=ttyAMA0 {cmdline}", 512, 2)
    cmd += case[6] if len(case) > 6 else []
    if ramdisk is not None:
        cmd += ["-initrd", rd.name]
    want, problems = list(expect), []

    def until(line):
        if want and re.search(want[0], line):
            want.pop(0)
        problems.extend(f"forbidden line: {line}" for f in forbid if re.search(f, line))
        return end is not None and re.search(end, line) is not None

    lines, problem = ktest.read_lines(cmd, timeout, until)
    if end is None and problem != "QEMU exited":
        problems.append(f"{problem or 'the boot ended'} but QEMU did not exit")
    elif end is not None and problem:
        problems.append(f"{problem} before /{end}/")
    problems.extend(f"missing line /{w}/" for w in want)
    for o in once:
        n = sum(1 for line in lines if re.search(o, line))
        if n != 1:
            problems.append(f"/{o}/ printed {n} times")
    return not problems, problems, lines


def run(build, timeout, quiet=True):
    passed = failed = 0
    for case in CASES:
        ok, problems, lines = run_case(build, case, timeout)
        if not ok:
            if not quiet:
                for line in lines:
                    print(f"[{case[0]}] {line}")
            for p in problems:
                print(f"boot output [{case[0]}]: {p}")
        passed += ok
        failed += not ok
    return passed, failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--timeout", type=float, default=60)
    a = ap.parse_args()
    passed, failed = run(a.build, a.timeout, quiet=False)
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
