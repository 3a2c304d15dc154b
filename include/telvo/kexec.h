#pragma once
// Loading and starting another kernel (crash kernels).

extern "C" {
// True when a crash kernel is loaded and would take over on a crash.
bool kexec_crash_loaded(void);
struct pt_regs;
// Boots the crash kernel if one is loaded; returns when none is.
void __crash_kexec(struct pt_regs *regs);
}
