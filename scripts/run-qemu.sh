#!/usr/bin/env bash
# Boots the image on QEMU with the serial console on the terminal.
# Usage: run-qemu.sh IMAGE-DIR MACHINE CPU CMDLINE [TIMEOUT-SECONDS]
set -eu
dir=$1 machine=${2:-virt} cpu=${3:-cortex-a15} cmdline=${4:-} timeout=${5:-}
case "$machine" in
    virt) extra=(-kernel "$dir/vmtelvo.uImage") ;;
    vexpress-a9) extra=(-kernel "$dir/vmtelvo-vexpress.uImage" -dtb "$dir/vexpress-a9.dtb") ;;
    *) echo "run-qemu.sh: unknown machine $machine (virt, vexpress-a9)" >&2; exit 2 ;;
esac
export QEMU_AUDIO_DRV=none
cmd=(qemu-system-arm -M "$machine" -cpu "$cpu" -m 512 -smp 2 -nographic -nic none
     "${extra[@]}" -append "earlycon console=ttyAMA0 $cmdline")
if [ -n "$timeout" ]; then
    # No terminal needed: the console goes to standard output.
    cmd+=(-monitor none -serial stdio)
    timeout --foreground -s KILL "$timeout" "${cmd[@]}" </dev/null || true
    exit 0
fi
exec "${cmd[@]}"
