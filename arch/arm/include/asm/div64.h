#pragma once
// do_div(n, base): divides the 64-bit lvalue n in place by the 32-bit base
// and yields the 32-bit remainder. A zero base is reported and gives
// quotient 0 and remainder 0.
#include <telvo/types.h>
#include <telvo/compiler.h>

// __do_div64 (arch/arm/lib/div64.S) has its own register convention:
// dividend in r0 (low) and r1 (high), divisor in r4; quotient back in r2
// (low) and r3 (high), remainder in r1; r0, ip and lr are clobbered.
static __always_inline u32 __div64_32(u64 *n, u32 base)
{
	register u32 divisor asm("r4") = base;
	register u64 dividend asm("r0") = *n;
	register u64 quotient asm("r2");

	asm("bl	__do_div64"
	    : "+r"(dividend), "=r"(quotient)
	    : "r"(divisor)
	    : "ip", "lr", "cc");
	*n = quotient;
	return (u32)(dividend >> 32);
}

#define do_div(n, base) ({                                              \
	static_assert(sizeof(n) == 8, "do_div() needs a 64-bit dividend"); \
	__div64_32(&(n), (base));                                        \
})
