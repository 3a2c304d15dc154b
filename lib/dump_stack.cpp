// Stack dumps to the kernel log.
#include <telvo/printk.h>
#include <telvo/sched.h>
#include <telvo/smp.h>
#include <telvo/panic.h>

/*
 * TODO: the release and version of the identification record, the crash
 * kernel state, the hardware description set by the architecture and the
 * worker and stopper information; until they exist the header carries the
 * build's fixed release.
 */
static const char uts_release[] = "6.1.0-0.vqx9.40-rt-tarno";
static const char uts_version[] = "#1";

extern "C" void dump_stack_print_info(const char *log_lvl)
{
	int first_word = 0;
	while (uts_version[first_word] && uts_version[first_word] != ' ')
		first_word++;

	printk("%sCPU: %d PID: %d Comm: %.20s %s%s %s %.*s %s%s\n", log_lvl, raw_smp_processor_id(),
	       task_pid_nr(current), current->comm, "", print_tainted(), uts_release, first_word, uts_version,
	       " Vossil 6.1.153-1~vqx9u1", "");
}

// The same header, for the architecture's register dump.
extern "C" void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

// TODO: the identification header and the real call trace come with the
// unwinder; until then only the immediate caller is shown.
extern "C" void dump_stack(void)
{
	printk("Call trace: called from %p\n", __builtin_return_address(0));
}
