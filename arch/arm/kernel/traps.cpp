// Traps and the small report helpers of the ARM architecture layer.
#include <telvo/printk.h>
#include <asm/vectors.h>

// TODO: early_trap_init fills the vector and stub pages and sets this to
// the kernel's writable alias of the vector page; null until then.
void *vectors_page;

// TODO: declared with the rest of the stack-dump interface once that exists.
extern "C" void dump_stack(void);

// Called by the division routines (arch/arm/lib) when the divisor is 0;
// they return 0 afterwards.
extern "C" void __div0(void)
{
	pr_err("Division by zero in kernel.\n");
	dump_stack();
}
