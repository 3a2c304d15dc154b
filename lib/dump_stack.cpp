/*
 * Dumps of the current stack, each headed by a line that identifies the
 * CPU, the task, the taint state and the build.
 */
#include <telvo/stop_machine.h>
#include <telvo/dump_stack.h>
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/sched.h>
#include <telvo/smp.h>
#include <telvo/panic.h>
#include <telvo/kexec.h>
#include <telvo/irqflags.h>
#include <asm/traps.h>
#include <stdarg.h>

extern "C" {
char dump_stack_arch_desc_str[128];
}

/*
 * TODO: the release and version of the initial UTS namespace, set up by
 * start-up; until it exists the header carries the build's fixed ones.
 */
static const char uts_release[] = "6.1.0-0.vqx9.40-rt-tarno";
static const char uts_version[] = "#1 SMP PREEMPT_RT Vossil 6.1.153-1~vqx9u1 (2025-10-15)";

extern "C" void __init dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

// TODO: the work item a workqueue worker is running, once workers describe
// themselves.
extern "C" void dump_stack_print_info(const char *log_lvl)
{
	// Only the version's first word ("#1") is printed.
	int first_word = (int)strcspn(uts_version, " ");

	printk("%sCPU: %d PID: %d Comm: %.20s %s%s %s %.*s %s%s\n", log_lvl, raw_smp_processor_id(),
	       task_pid_nr(current), current->comm, kexec_crash_loaded() ? "Kdump: loaded " : "", print_tainted(),
	       uts_release, first_word, uts_version, " Vossil 6.1.153-1~vqx9u1", "");

	if (dump_stack_arch_desc_str[0] != '\0')
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
	print_stop_info(log_lvl, current);
}

// The same header, for the architecture's register dump.
extern "C" void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

static void __dump_stack(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
	show_stack(nullptr, nullptr, log_lvl);
}

// Another CPU's dump holds the printing lock: its lines and ours do not
// interleave. A CPU that holds it already (a nested dump) goes on.
extern "C" void dump_stack_lvl(const char *log_lvl)
{
	unsigned long flags;

	printk_cpu_sync_get_irqsave(flags);
	__dump_stack(log_lvl);
	printk_cpu_sync_put_irqrestore(flags);
}

extern "C" void dump_stack(void)
{
	dump_stack_lvl(KERN_DEFAULT);
}
