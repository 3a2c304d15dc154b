// Stack dumps to the kernel log.
#include <telvo/printk.h>

// TODO: the identification header and the real call trace come with the
// unwinder; until then only the immediate caller is shown.
extern "C" void dump_stack(void)
{
	printk("Call trace: called from %p\n", __builtin_return_address(0));
}
