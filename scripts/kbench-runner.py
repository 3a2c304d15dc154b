#!/usr/bin/env python3
"""Boots the bench build of the image under QEMU and reads the in-image
benchmark lines from the serial console.

Under "-icount shift=0" every guest instruction advances the virtual clock
by one nanosecond, and the cycle counter the benchmarks read follows that
clock: the figures are guest instructions, the same on every run and host.
The log's time stamps are the same clock, so the time stamp of the
"Memory: ..." line is the number of instructions start-up took to reach it.

Fails on a malformed benchmark line, a case reported "not ok", a missing or
disagreeing summary, a panic, an oops, or the time-out.

Without options: runs every benchmark twice, boots 128 MiB, 512 MiB and
2 GiB to the memory report, prints the table and checks that the two runs
agree within 1%.
"""
import argparse, importlib, os, re, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
ktest = importlib.import_module("ktest-runner")

STAMP = r"^(?:\[\s*(\d+)\.(\d+)\] )?"
COUNTER = re.compile(STAMP + r"kbench: counter (pmccntr|cntvct|none)$")
NUM = r"(\d+\.\d\d)"
CASE = re.compile(STAMP + r"kbench: (\S+) ops (\d+) cycles/op " + NUM + r" baseline (\S+) cycles/op " + NUM
                  + r" ratio " + NUM + r"$")
NOT_OK = re.compile(STAMP + r"kbench: not ok (\S+)")
SUMMARY = re.compile(STAMP + r"kbench: summary (\d+) benchmarks, (\d+) errors$")
BENCH_LINE = re.compile(STAMP + r"kbench: ")
PANIC = re.compile(r"Kernel panic|Internal error: ")
MEMORY = re.compile(STAMP + r"Memory: (\d+)K/(\d+)K available .* (\d+)K highmem\)")

BOOT_MEMORY = (128, 512, 2048)


# Benchmarks that are also run on a Cortex-A7 boot (no Cortex-A15 erratum step).
A7_BENCHES = ("flush_tlb_page", "flush_tlb_kernel_page")


def qemu_command(image, cmdline, mem, smp, icount, cpu="cortex-a15"):
    cmd = ktest.qemu_command(image, "virt", cpu, cmdline, mem, smp)
    if icount:
        cmd += ["-icount", "shift=0"]
    return cmd


def boot(image, cmdline, mem, timeout, until, smp=1, icount=True, cpu="cortex-a15"):
    """Boots and feeds console lines to until(line) until it returns True.
    Returns (lines, problem or None)."""
    panic = []

    def watch(line):
        if PANIC.search(line):
            panic.append(line)
            return True
        return until(line)

    lines, problem = ktest.read_lines(qemu_command(image, cmdline, mem, smp, icount, cpu), timeout, watch)
    if panic:
        problem = f"kernel reported: {panic[0]}"
    return lines, problem


def run(image, cmdline, timeout, mem=512, icount=True, cpu="cortex-a15"):
    """Runs the benchmarks the command line asks for.
    Returns (results, problems, lines); results maps a case to
    (ops, per_op, baseline, baseline_per_op, ratio), the figures as text."""
    results, problems, state = {}, [], {"summary": None, "counter": None}

    def until(line):
        if not BENCH_LINE.match(line):
            return False
        m = COUNTER.match(line)
        if m:
            state["counter"] = m.group(3)
            return False
        m = CASE.match(line)
        if m:
            name = m.group(3)
            if name in results:
                problems.append(f"{name} reported twice")
            results[name] = (int(m.group(4)), m.group(5), m.group(6), m.group(7), m.group(8))
            return False
        m = SUMMARY.match(line)
        if m:
            state["summary"] = (int(m.group(3)), int(m.group(4)))
            return True
        if NOT_OK.match(line):
            problems.append(line)
        elif not line.split("kbench: ", 1)[1].startswith("# "):
            problems.append(f"malformed line: {line}")
        return False

    lines, problem = boot(image, cmdline, mem, timeout, until, icount=icount, cpu=cpu)
    if problem:
        problems.append(problem)
    if state["counter"] is None:
        problems.append("no counter line")
    summary = state["summary"]
    if summary is None:
        problems.append("no summary")
    elif summary[0] != len(results) or summary[1]:
        problems.append(f"summary {summary} disagrees with {len(results)} case lines and no errors")
    return results, problems, lines


def boot_cost(image, mem, timeout):
    """Instructions from reset to the memory report, and the report's
    (total KiB, high-memory KiB). Returns (instructions, total, high) or a problem text."""
    found = {}

    def until(line):
        m = MEMORY.match(line)
        if m and m.group(1) is not None:
            found["insns"] = int(m.group(1)) * 10**9 + int(m.group(2).ljust(9, "0"))
            found["total"], found["high"] = int(m.group(4)), int(m.group(5))
            return True
        return False

    _, problem = boot(image, "console=ttyAMA0", mem, timeout, until)
    if not found:
        return problem or "no memory report"
    return found["insns"], found["total"], found["high"]


def agree(a, b):
    """Within 1% of each other."""
    return abs(a - b) <= 0.01 * max(abs(a), abs(b))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--cmdline", default="kbench")
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--no-boot-cost", action="store_true")
    a = ap.parse_args()
    image = os.path.join(a.build, "image", "vmtelvo-bench.uImage")

    runs, boots, failed = [], [], False
    for _ in range(max(1, a.runs)):
        results, problems, lines = run(image, f"console=ttyAMA0 {a.cmdline}", a.timeout)
        for p in problems:
            print(f"kbench-runner: {p}", file=sys.stderr)
        if problems:
            for line in lines[-40:]:
                print(line, file=sys.stderr)
            sys.exit(1)
        if a.cmdline == "kbench":
            a7, problems, lines = run(image, "console=ttyAMA0 kbench=" + ",".join(A7_BENCHES), a.timeout,
                                      cpu="cortex-a7")
            for p in problems:
                print(f"kbench-runner: cortex-a7: {p}", file=sys.stderr)
            if problems:
                for line in lines[-40:]:
                    print(line, file=sys.stderr)
                sys.exit(1)
            results.update({f"{name}@a7": fig for name, fig in a7.items()})
        runs.append(results)
        if not a.no_boot_cost:
            costs = {}
            for mem in BOOT_MEMORY:
                c = boot_cost(image, mem, a.timeout)
                if isinstance(c, str):
                    print(f"kbench-runner: boot with {mem} MiB: {c}", file=sys.stderr)
                    sys.exit(1)
                costs[mem] = c
            boots.append(costs)

    first = runs[0]
    print("In-image benchmarks (virt, cortex-a15, one CPU, -icount shift=0: figures are guest instructions;")
    print("names ending in @a7 are from a cortex-a7 boot of the same image)")
    print(f"{'benchmark':<26}{'ops':>7}{'insn/op':>11}  {'baseline':<20}{'insn/op':>9}{'ratio':>9}")
    for name, (ops, per_op, base, base_per_op, ratio) in first.items():
        print(f"{name:<26}{ops:>7}{per_op:>11}  {base:<20}{base_per_op:>9}{ratio:>9}")

    if boots:
        costs = boots[0]
        print()
        print('Boot to the "Memory:" report')
        print(f"{'RAM':>6}{'low pages':>11}{'high pages':>12}{'instructions':>14}")
        pages = {}
        for mem in BOOT_MEMORY:
            insns, total, high = costs[mem]
            pages[mem] = ((total - high) // 4, high // 4)
            print(f"{str(mem) + 'M':>6}{pages[mem][0]:>11}{pages[mem][1]:>12}{insns:>14}")
        # Low memory grows from 128 MiB to 512 MiB; high memory appears at 2 GiB.
        lo, mid, hi = BOOT_MEMORY
        low_delta = pages[mid][0] - pages[lo][0]
        if low_delta > 0:
            per_low = (costs[mid][0] - costs[lo][0]) / low_delta
            print(f"per low-memory page:  {per_low:.0f} instructions")
            high_delta = pages[hi][1] - pages[mid][1]
            if high_delta > 0:
                rest = costs[hi][0] - costs[mid][0] - per_low * (pages[hi][0] - pages[mid][0])
                print(f"per high-memory page: {rest / high_delta:.0f} instructions")

    if len(runs) > 1:
        bad = []
        for other in runs[1:]:
            for name, fig in first.items():
                o = other.get(name)
                if not o or not agree(float(fig[1]), float(o[1])) or not agree(float(fig[3]), float(o[3])):
                    bad.append(f"{name}: {fig[1]}/{fig[3]} vs {o and o[1]}/{o and o[3]}")
        for other in boots[1:]:
            for mem in BOOT_MEMORY:
                if not agree(boots[0][mem][0], other[mem][0]):
                    bad.append(f"boot {mem}M: {boots[0][mem][0]} vs {other[mem][0]}")
        identical = not bad and all(r == first for r in runs[1:]) and all(b == boots[0] for b in boots[1:])
        print()
        if bad:
            failed = True
            print(f"{len(runs)} runs differ by more than 1%:")
            for b in bad:
                print(f"  {b}")
        else:
            print(f"{len(runs)} runs: {'identical' if identical else 'within 1% of each other'}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
