// Double-precision emulation of the VFP data-processing instructions.
#include <asm/vfp.h>

// TODO: the double-precision emulator; until it exists every bounced
// instruction is reported as one that cannot be emulated.
extern "C" u32 vfp_double_cpdo(u32 inst, u32 fpscr)
{
	(void)inst;
	(void)fpscr;
	return VFP_EXCEPTION_ERROR;
}
