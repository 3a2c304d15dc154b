// Traps and the small report helpers of the ARM architecture layer.
#include <telvo/printk.h>

// TODO: declared with the rest of the stack-dump interface once that exists.
extern "C" void dump_stack(void);

// Called by the division routines (arch/arm/lib) when the divisor is 0;
// they return 0 afterwards.
extern "C" void __div0(void)
{
	pr_err("Division by zero in kernel.\n");
	dump_stack();
}
