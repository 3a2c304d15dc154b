#pragma once
// Assembly helpers of the benchmarks (kbench_asm.S).

// Undefined in ARM state (the permanently undefined space), claimed by no one else.
#define KBENCH_UNDEF_INSN 0xe7f0b0f5

#ifndef __ASSEMBLER__
extern "C" {
// Takes "n" svc exceptions in a row; the handler must return at once.
void kbench_svc_loop(unsigned long n);
// The handler: back to the instruction after the svc.
void kbench_svc_return(void);
// Executes "n" times the undefined instruction KBENCH_UNDEF_INSN.
void kbench_undef_loop(unsigned long n);
}
#endif
