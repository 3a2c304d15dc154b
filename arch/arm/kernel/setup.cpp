// Machine set-up and processor identification.
#include <asm/procinfo.h>
#include <asm/proc-fns.h>
#include <telvo/printk.h>
#include <telvo/smp.h>

// TODO: setup_processor copies the boot CPU's record table here.
struct processor processor;

extern "C" struct proc_info_list *lookup_processor(unsigned int midr)
{
	struct proc_info_list *list = lookup_processor_type(midr);

	if (!list) {
		pr_err("CPU%u: configuration botched (ID %08x), CPU halted\n", smp_processor_id(), midr);
		for (;;)
			__asm__ volatile("wfe");
	}
	return list;
}
