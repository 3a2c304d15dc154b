// Loadable modules.
#include <telvo/printk.h>
#include <telvo/module.h>

// TODO: the module list; no module can be loaded yet.
extern "C" void print_modules(void)
{
	printk(KERN_DEFAULT "Modules linked in:");
	pr_cont("\n");
}
