#!/usr/bin/env python3
"""Runs every test layer and prints the closing line "N passed, N failed".

1. Host unit tests (GoogleTest with AddressSanitizer and UBSan), the
   scheduler core's own program (a fake architecture switch), the 32-bit
   flavour (tests/host/m32, UBSan), and the fuzz targets for a few seconds
   each (tests/fuzz).
2. In-kernel test suites, booting the test image on each QEMU processor model,
   and a smoke run of the in-image benchmarks (each once, figures unchecked).
3. User-space test programs in the initial RAM filesystem (once the kernel
   runs user programs).
"""
import argparse, json, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import importlib
ktest = importlib.import_module("ktest-runner")
kbench = importlib.import_module("kbench-runner")
bootout = importlib.import_module("boot-output-runner")
shell = importlib.import_module("shell-session")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "fuzz"))
import run_fuzzers

# Every machine and processor model the image must boot on:
# (machine, cpu, CPUs, image, device tree or None when QEMU generates it,
#  MiB of RAM, test selection on the command line).
KERNEL_TARGETS = [
    ("virt", "cortex-a15", 2, "vmtelvo-test.uImage", None, 512, "ktest"),
    # A log ring from boot memory, larger than the static one.
    ("virt", "cortex-a7", 2, "vmtelvo-test.uImage", None, 512, "ktest log_buf_len=1M"),
    ("vexpress-a9", "cortex-a9", 2, "vmtelvo-test-vexpress.uImage", "vexpress-a9.dtb", 512, "ktest"),
    # One CPU: the snoop control unit reports a uniprocessor.
    ("vexpress-a9", "cortex-a9", 1, "vmtelvo-test-vexpress.uImage", "vexpress-a9.dtb", 512, "ktest"),
    # Other amounts of RAM: all low memory, and (from 1 GiB) high memory too.
    # With the slab options that change every cache's geometry.
    ("virt", "cortex-a15", 2, "vmtelvo-test.uImage", None, 256,
     "ktest=memblock,mm_init,page_alloc,slab,kmalloc ktest.mem=256M slab_nomerge slub_max_order=0 slub_min_objects=4"),
    ("virt", "cortex-a15", 2, "vmtelvo-test.uImage", None, 1024, "ktest=memblock,mm_init,page_alloc,pgtable ktest.mem=1G"),
    ("virt", "cortex-a15", 2, "vmtelvo-test.uImage", None, 2048, "ktest=memblock,mm_init,page_alloc,pgtable,highmem,lru ktest.mem=2G"),
    # Low memory past 512 MiB (768 MiB: all of it is low memory), and RAM
    # reaching 4 GiB, of which the last byte cannot be described.
    ("virt", "cortex-a15", 2, "vmtelvo-test.uImage", None, 768, "ktest"),
    ("virt", "cortex-a15", 2, "vmtelvo-test.uImage", None, 3072, "ktest ktest.mem=3G"),
    # The dentry hash sized by its boot option.
    ("virt", "cortex-a15", 2, "vmtelvo-test.uImage", None, 512, "ktest=vfs,dcache dhash_entries=1000"),
    # Entered in hypervisor mode.
    ("virt,virtualization=on", "cortex-a15", 2, "vmtelvo-test.uImage", None, 512, "ktest"),
    # Idle CPUs poll; the scheduler's boot options set.
    ("virt", "cortex-a15", 2, "vmtelvo-test.uImage", None, 512,
     "ktest=sched_idle nohlt schedstats=enable resched_latency_warn_ms=0x20 sched_thermal_decay_shift=3"),
]

# Lines every boot on a processor model prints: its branch-predictor hardening.
BOOT_LINES = {
    "cortex-a15": ["CPU0: Spectre v2: ", "CPU0: Spectre BHB: enabling loop workaround for all CPUs"],
    "cortex-a9": ["CPU0: Spectre v2: using BPIALL workaround"],
}
# Lines every boot prints: timekeeping starts on the tick-based clock source.
EVERY_BOOT_LINES = ["clocksource: jiffies: mask: 0xffffffff max_cycles: 0xffffffff, max_idle_ns: 7645041785100000 ns",
                    "Memory policy: Data cache writealloc", "CPU: Testing write buffer coherency: ok",
                    "percpu: Embedded "]
# Lines every boot on a machine prints: the generic timer (virtual timer in
# SVC mode, physical in hypervisor mode) becomes the clock source; the
# Cortex-A9 tile has no timer driver yet.
_ARCH_TIMER_LINES = ["sched_clock: 57 bits at 63MHz, resolution 16ns, ",
                     "clocksource: Switched to clocksource arch_sys_counter"]
MACHINE_LINES = {
    "virt": ["arch_timer: cp15 timer(s) running at 62.50MHz (virt)."] + _ARCH_TIMER_LINES,
    "virt,virtualization=on": ["GIC: Using split EOI/Deactivate mode",
                               "arch_timer: cp15 timer(s) running at 62.50MHz (phys)."] + _ARCH_TIMER_LINES,
    "vexpress-a9": ["timer_probe: no matching timers found"],
}


def gtest_layer(label, cmd):
    """Runs a GoogleTest program (cmd) and counts its results."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "result.json")
        r = subprocess.run(cmd + ["--gtest_brief=1", f"--gtest_output=json:{out}"])
        try:
            data = json.load(open(out))
        except (OSError, ValueError):
            print(f"{label}: no result (crashed?)")
            return 0, 1
    failed = data.get("failures", 0) + data.get("errors", 0)
    passed = data.get("tests", 0) - failed - data.get("disabled", 0)
    if r.returncode and not failed:
        failed = 1
    print(f"{label}: {passed} passed, {failed} failed")
    return passed, failed


def host_tests(build):
    p, f = gtest_layer("host tests", [os.path.join(build, "host", "host_tests")])
    # The slab allocator's tests link the real allocator in place of the heap.
    p2, f2 = gtest_layer("slab host tests", [os.path.join(build, "host", "slab_tests")])
    # Address spaces with files of their own (the file tree replaces fput).
    p3, f3 = gtest_layer("address-space host tests", [os.path.join(build, "host", "mm_tests")])
    # The virtual filesystem core (its registry replaces the file tree's).
    p4, f4 = gtest_layer("filesystem core host tests", [os.path.join(build, "host", "vfs_tests")])
    # The per-CPU allocator over a static section of its own.
    p5, f5 = gtest_layer("per-CPU allocator host tests", [os.path.join(build, "host", "percpu_tests")])
    # Kernel virtual ranges with the real allocator in place of the heap.
    p6, f6 = gtest_layer("vmap-area host tests", [os.path.join(build, "host", "vmalloc_tests")])
    # The hotplug state machine over a played architecture and stoppers.
    p7, f7 = gtest_layer("hotplug host tests", [os.path.join(build, "host", "cpuhp_tests")])
    # The signal core over a process of played threads and a wake-up recorder.
    p8, f8 = gtest_layer("signal host tests", [os.path.join(build, "host", "signal_tests")])
    # Mounts, per-task roots and name records over the filesystem core.
    p9, f9 = gtest_layer("mount host tests", [os.path.join(build, "host", "mount_tests")])
    return p + p2 + p3 + p4 + p5 + p6 + p7 + p8 + p9, f + f2 + f3 + f4 + f5 + f6 + f7 + f8 + f9


def sched_core_tests(build):
    """The scheduler core beside a fake architecture switch."""
    p, f = gtest_layer("scheduler core tests", [os.path.join(build, "host", "sched_core_tests")])
    # The load average and the idle loop on the same fake core.
    p2, f2 = gtest_layer("load average and idle tests", [os.path.join(build, "host", "sched_idle_tests")])
    return p + p2, f + f2


def timer_tests(build):
    """The timer wheel, high-resolution timers, dynamic tick and scheduler clock."""
    return gtest_layer("timer tests", [os.path.join(build, "host", "timer_tests")])


def host_tests32(build):
    """The 32-bit flavour, with the slab allocator's own program."""
    p, f = host_program32(build, "host_tests32", "host tests (32-bit")
    p2, f2 = host_program32(build, "slab_tests32", "slab host tests (32-bit")
    p3, f3 = host_program32(build, "mm_tests32", "address-space host tests (32-bit")
    p4, f4 = host_program32(build, "timer_tests32", "timer tests (32-bit")
    p5, f5 = host_program32(build, "percpu_tests32", "per-CPU allocator host tests (32-bit")
    p6, f6 = host_program32(build, "vmalloc_tests32", "vmap-area host tests (32-bit")
    return p + p2 + p3 + p4 + p5 + p6, f + f2 + f3 + f4 + f5 + f6


def host_program32(build, name, label):
    """Runs one 32-bit program directly where this machine runs i386
    programs, else under the user-mode emulator."""
    binary = os.path.join(build, "host", "m32", name)
    if not os.path.exists(binary):
        print(f"{label}): not built")
        return 0, 1
    try:
        native = subprocess.run([binary, "--gtest_list_tests"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        native = False
    if native:
        return gtest_layer(f"{label})", [binary])
    qemu = shutil.which("qemu-i386") or shutil.which("qemu-i386-static")
    if not qemu:
        print(f"{label}): this machine runs no i386 programs and has no qemu-i386")
        return 0, 1
    return gtest_layer(f"{label}, qemu-i386)", [qemu, binary])


def smp_lines(machine, smp):
    """On -M virt every CPU comes up through the firmware, its delay loop
    on the 62.5 MHz generic timer; the Cortex-A9 tile starts none."""
    if not machine.startswith("virt"):
        return ["smp: Brought up 1 node, 1 CPU"]
    lines = [f"SMP: Total of {smp} processors activated ({125 * smp}.00 BogoMIPS).",
             "Switching to timer-based delay loop, resolution 16ns"]
    lines += [f"CPU{n}: thread -1, cpu {n}, socket 0, mpidr 8000000{n}" for n in range(smp)]
    return lines


def kernel_tests(build, timeout):
    total_p = total_f = 0
    for machine, cpu, smp, image, dtb, mem, tests in KERNEL_TARGETS:
        image = os.path.join(build, "image", image)
        dtb = dtb and os.path.join(build, "image", dtb)
        p, f, problems, lines = ktest.run(image, machine, cpu, f"{tests} console=ttyAMA0", timeout,
                                          mem=mem, smp=smp, quiet=True, dtb=dtb)
        for want in BOOT_LINES.get(cpu, []) + EVERY_BOOT_LINES + MACHINE_LINES.get(machine, []) + smp_lines(machine, smp):
            if not any(want in line for line in lines):
                problems.append(f'the boot did not print "{want}"')
        if f or problems:
            for line in lines:
                print(f"[{cpu}] {line}")
        for prob in problems:
            print(f"kernel tests [{machine}/{cpu}]: {prob}")
        if problems:
            f += 1
        print(f"kernel tests [{machine}/{cpu}/smp{smp}/{mem}M]: {p} passed, {f} failed")
        total_p += p
        total_f += f
    return total_p, total_f


def bench_smoke(build, timeout):
    """Every in-image benchmark once: each well-formed line is a pass."""
    image = os.path.join(build, "image", "vmtelvo-bench.uImage")
    results, problems, lines = kbench.run(image, "kbench kbench.ops=1 console=ttyAMA0", timeout, icount=False)
    if problems:
        for line in lines:
            print(f"[bench] {line}")
    for prob in problems:
        print(f"kernel benchmarks: {prob}")
    p, f = len(results), 1 if problems else 0
    print(f"kernel benchmarks [virt/cortex-a15/smoke]: {p} passed, {f} failed")
    return p, f


def boot_output_tests(build, timeout):
    """Boots with given command lines and checks the start-up output."""
    p, f = bootout.run(build, timeout)
    print(f"boot output tests [virt/cortex-a15]: {p} passed, {f} failed")
    return p, f


# The busybox shell on the console is the goal the terminal work leads to;
# until it is reached its session is run and reported, not counted.
SHELL_SESSION_COUNTS = False


def shell_session_tests(build, timeout):
    """Types commands at busybox's shell on the serial console."""
    p, f = shell.run(build, timeout)
    if not SHELL_SESSION_COUNTS:
        print(f"shell session [virt/cortex-a15] (expected to fail until the console shell works): "
              f"{p} passing, {f} failing, not counted")
        return 0, 0
    print(f"shell session [virt/cortex-a15]: {p} passed, {f} failed")
    return p, f


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--timeout", type=float, default=120)
    a = ap.parse_args()
    passed = failed = 0
    for p, f in (host_tests(a.build), sched_core_tests(a.build), timer_tests(a.build), host_tests32(a.build), run_fuzzers.run(a.build),
                 kernel_tests(a.build, a.timeout), boot_output_tests(a.build, a.timeout),
                 shell_session_tests(a.build, 60),
                 bench_smoke(a.build, a.timeout)):
        passed += p
        failed += f
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
