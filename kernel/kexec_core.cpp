// Crash kernels.
#include <telvo/kexec.h>

// TODO: loading a crash kernel; none can be loaded yet.
extern "C" bool kexec_crash_loaded(void)
{
	return false;
}

extern "C" void __crash_kexec(struct pt_regs *regs)
{
	(void)regs;
}
