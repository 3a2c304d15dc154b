#pragma once
// Host builds: the register dump the kernel code calls; tests define it.
struct pt_regs;
extern "C" void show_regs(struct pt_regs *regs);
