// Diagnostics in the image: warnings and BUG reports through the bug
// table, stack traces over the frame records, dump headers, cross-CPU
// backtrace requests, dynamic debug sites, build ID, exception table and
// delay calibration.
#include "ktest.h"
#include "ktest_oops.h"
#include <telvo/bug.h>
#include <telvo/panic.h>
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/sched.h>
#include <telvo/smp.h>
#include <telvo/percpu.h>
#include <telvo/stacktrace.h>
#include <telvo/sections.h>
#include <telvo/irq_regs.h>
#include <telvo/dump_stack.h>
#include <telvo/dynamic_debug.h>
#include <telvo/device.h>
#include <telvo/delay.h>
#include <telvo/jiffies.h>
#include <telvo/buildid.h>
#include <telvo/extable.h>
#include <telvo/nmi.h>
#include <telvo/errno.h>
#include <asm/ptrace.h>
#include <asm/mach/arch.h>
#include <telvo/of_fdt.h>
#include <asm/delay.h>

extern "C" {
extern const u32 diag_warn_once_insn[], diag_bug_nofile_insn[], diag_not_bug_insn[];
extern percpu<unsigned long> cpu_loops_per_jiffy;
}

/*
 * Sites that are never executed: a once-warning with taint 9 at line 4242,
 * a BUG recorded without its file, and a record whose instruction is no
 * BUG instruction. The tests hand their addresses to report_bug.
 */
__asm__(".pushsection .rodata.diag_sites, \"a\"\n"
	"diag_site_file:	.asciz \"tests/kernel/diag_test.cpp\"\n"
	".popsection\n"
	".pushsection .text.diag_sites, \"ax\"\n"
	".align 2\n"
	".globl diag_warn_once_insn\n"
	"diag_warn_once_insn:	.inst 0xe7f001f2\n"
	".globl diag_bug_nofile_insn\n"
	"diag_bug_nofile_insn:	.inst 0xe7f001f2\n"
	".globl diag_not_bug_insn\n"
	"diag_not_bug_insn:	mov r0, r0\n"
	".popsection\n"
	".pushsection __bug_table, \"aw\"\n"
	".align 2\n"
	".long diag_warn_once_insn, diag_site_file\n"
	".short 4242, 0x903\n"
	".long diag_bug_nofile_insn, 0\n"
	".short 0, 0\n"
	".long diag_not_bug_insn, diag_site_file\n"
	".short 1, 0\n"
	".popsection");

namespace {

const char release_and_version[] = " 6.1.0-0.vqx9.40-rt-tarno #1  Vossil 6.1.153-1~vqx9u1";

// "CPU: ... Comm: ... <taint> <release> #1  Vossil ..." for this task now.
void dump_header(char *buf, size_t size)
{
	snprintf(buf, size, "CPU: %d PID: %d Comm: %s %s%s", raw_smp_processor_id(), task_pid_nr(current),
		 current->comm, print_tainted(), release_and_version);
}

inline unsigned long current_sp(void)
{
	unsigned long sp;
	__asm__ volatile("mov %0, sp" : "=r"(sp));
	return sp;
}

// A kernel-mode frame as a trap at pc would have saved it in the caller.
__always_inline void fake_trap_frame(struct svc_pt_regs *f, unsigned long pc)
{
	*f = {};
	f->regs.ARM_pc = pc;
	f->regs.ARM_lr = (unsigned long)__builtin_return_address(0);
	f->regs.ARM_sp = current_sp();
	f->regs.ARM_fp = (unsigned long)__builtin_frame_address(0);
	f->regs.ARM_cpsr = SVC_MODE | PSR_I_BIT;
	f->dacr = DACR_UACCESS_DISABLE;
}

int warn_line;
volatile bool after_warn;

noinline void warn_site(int v)
{
	warn_line = __LINE__ + 1;
	WARN(v, "diag warning %d\n", v);
	after_warn = true;
}

noinline void warn_once_site(void)
{
	WARN_ONCE(1, "diag once\n");
}

} // namespace

KTEST(diag, warn_prints_taint_letters_and_continues)
{
	char header[256], where[160];
	unsigned long saved = tainted_mask;

	tainted_mask = 1UL << TAINT_USER;
	KEXPECT_STREQ(print_tainted(), "Tainted: G     U            ");
	dump_header(header, sizeof(header));

	u64 start = log_next_seq();
	after_warn = false;
	warn_site(7);
	KEXPECT_TRUE(after_warn);

	snprintf(where, sizeof(where), "WARNING: CPU: %d PID: %d at %s:%d ", raw_smp_processor_id(),
		 task_pid_nr(current), __FILE__, warn_line);
	KEXPECT_TRUE(log_has_from(start, "------------[ cut here ]------------"));
	KEXPECT_TRUE(log_has_from(start, where));
	KEXPECT_TRUE(log_has_from(start, "diag warning 7"));
	KEXPECT_TRUE(log_has_from(start, header));
	// The stack was walked: warn_site's caller is named (as an address).
	KEXPECT_TRUE(log_has_from(start, " from "));
	KEXPECT_TRUE(log_has_from(start, "---[ end trace 0000000000000000 ]---"));
	KEXPECT_EQ(tainted_mask, (1UL << TAINT_USER) | (1UL << TAINT_WARN));

	start = log_next_seq();
	warn_site(0);
	KEXPECT_FALSE(log_has_from(start, "WARNING"));
	tainted_mask = saved;
}

KTEST(diag, once_warnings_print_once)
{
	unsigned long saved = tainted_mask;
	u64 start = log_next_seq();

	for (int i = 0; i < 3; i++)
		warn_once_site();
	KEXPECT_EQ(log_count_from(start, "diag once"), 1);
	KEXPECT_EQ(log_count_from(start, "cut here"), 1);
	tainted_mask = saved;
}

KTEST(diag, bug_table_once_warning_and_clear_once)
{
	unsigned long saved = tainted_mask;
	unsigned long addr = (unsigned long)diag_warn_once_insn;
	struct svc_pt_regs frame;
	char where[160];

	struct bug_entry *bug = find_bug(addr);
	KASSERT_TRUE(bug != nullptr);
	const char *file;
	unsigned int line;
	bug_get_file_line(bug, &file, &line);
	KEXPECT_STREQ(file, "tests/kernel/diag_test.cpp");
	KEXPECT_EQ(line, 4242u);

	generic_bug_clear_once();
	tainted_mask = 0;
	fake_trap_frame(&frame, addr);
	snprintf(where, sizeof(where), "WARNING: CPU: %d PID: %d at tests/kernel/diag_test.cpp:4242 ",
		 raw_smp_processor_id(), task_pid_nr(current));

	u64 start = log_next_seq();
	KEXPECT_EQ(report_bug(addr, &frame.regs), BUG_TRAP_TYPE_WARN);
	KEXPECT_EQ(log_count_from(start, "cut here"), 1);
	KEXPECT_EQ(log_count_from(start, where), 1);
	// With the trap's registers: the register dump.
	KEXPECT_TRUE(log_has_from(start, "pc : [<"));
	KEXPECT_TRUE(test_taint(TAINT_WARN));

	// Once: the second report prints nothing.
	start = log_next_seq();
	KEXPECT_EQ(report_bug(addr, &frame.regs), BUG_TRAP_TYPE_WARN);
	KEXPECT_EQ(log_count_from(start, ""), 0);

	// Until the once-flags are cleared.
	generic_bug_clear_once();
	start = log_next_seq();
	KEXPECT_EQ(report_bug(addr, &frame.regs), BUG_TRAP_TYPE_WARN);
	KEXPECT_EQ(log_count_from(start, where), 1);
	generic_bug_clear_once();
	tainted_mask = saved;
}

KTEST(diag, bug_table_bug_without_file_and_unknown_sites)
{
	unsigned long addr = (unsigned long)diag_bug_nofile_insn;
	struct svc_pt_regs frame;
	char text[80];

	fake_trap_frame(&frame, addr);
	u64 start = log_next_seq();
	KEXPECT_EQ(report_bug(addr, &frame.regs), BUG_TRAP_TYPE_BUG);
	snprintf(text, sizeof(text), "Kernel BUG at %pB [verbose debug info unavailable]", (void *)addr);
	KEXPECT_TRUE(log_has_from(start, text));
	KEXPECT_TRUE(log_has_from(start, "cut here"));

	// A recorded address that holds no BUG instruction, and a BUG
	// instruction nobody recorded: not BUG sites.
	start = log_next_seq();
	KEXPECT_EQ(report_bug((unsigned long)diag_not_bug_insn, &frame.regs), BUG_TRAP_TYPE_NONE);
	KEXPECT_TRUE(find_bug((unsigned long)diag_not_bug_insn) != nullptr);
	KEXPECT_EQ(report_bug((unsigned long)&warn_site, &frame.regs), BUG_TRAP_TYPE_NONE);
	KEXPECT_EQ(log_count_from(start, ""), 0);
}

namespace {
int bug_line;
volatile int bug_condition = 1;

noinline void bug_site(void *)
{
	bug_line = __LINE__ + 1;
	BUG_ON(bug_condition);
}
} // namespace

KTEST(diag, bug_site_reaches_the_oops_path)
{
	char buf[128];

	KASSERT_TRUE(expect_oops(bug_site, nullptr));
	snprintf(buf, sizeof(buf), "kernel BUG at %s:%d!", __FILE__, bug_line);
	KEXPECT_TRUE(oops_log_has(buf));
	KEXPECT_TRUE(oops_log_has("Internal error: Oops - BUG: 0 [#"));
	// The back-trace walked out of the trap frame.
	KEXPECT_TRUE(oops_log_has(" from "));
	KEXPECT_TRUE((oops_taint >> TAINT_DIE) & 1);
}

/*
 * Stack traces.
 */
namespace {
// Each calls the next and does something after it (no tail calls).
noinline unsigned int trace_c(unsigned long *e, unsigned int n, unsigned int skip)
{
	unsigned int r = stack_trace_save(e, n, skip);
	barrier();
	return r;
}

noinline unsigned int trace_b(unsigned long *e, unsigned int n, unsigned int skip)
{
	unsigned int r = trace_c(e, n, skip);
	barrier();
	return r + 0;
}

noinline unsigned int trace_a(unsigned long *e, unsigned int n, unsigned int skip)
{
	unsigned int r = trace_b(e, n, skip);
	barrier();
	return r;
}

// A return address inside fn (functions here are far shorter than 256 bytes).
bool returns_into(unsigned long addr, unsigned int (*fn)(unsigned long *, unsigned int, unsigned int))
{
	return addr > (unsigned long)fn && addr < (unsigned long)fn + 256;
}
} // namespace

KTEST(diag, stack_trace_save_walks_the_callers)
{
	unsigned long e[64] = {};

	KASSERT_EQ(trace_a(e, 3, 0), 3u);
	KEXPECT_TRUE(returns_into(e[0], trace_c));
	KEXPECT_TRUE(returns_into(e[1], trace_b));
	KEXPECT_TRUE(returns_into(e[2], trace_a));

	KASSERT_EQ(trace_a(e, 2, 1), 2u);
	KEXPECT_TRUE(returns_into(e[0], trace_b));
	KEXPECT_TRUE(returns_into(e[1], trace_a));

	KEXPECT_EQ(trace_a(e, 0, 0), 0u);

	// The whole stack: the walk ends at the first frame (fp 0).
	unsigned int n = trace_a(e, 64, 0);
	KEXPECT_GT(n, 3u);
	KEXPECT_LT(n, 64u);
	for (unsigned int i = 0; i < n; i++)
		KEXPECT_TRUE(core_kernel_text(e[i]));

	// Another task's stack is not walked.
	struct task_struct other = {};
	KEXPECT_EQ(stack_trace_save_tsk(&other, e, 8, 0), 0u);
	KEXPECT_GT(stack_trace_save_tsk(current, e, 8, 0), 0u);
}

// Traces taken in an interrupt end at the interrupt's entry function.
KTEST(diag, stack_traces_end_at_the_interrupt_entry)
{
	unsigned long entry = (unsigned long)&generic_handle_arch_irq;

	KEXPECT_GE(entry, (unsigned long)__irqentry_text_start);
	KEXPECT_LT(entry, (unsigned long)__irqentry_text_end);

	unsigned long t[5] = { (unsigned long)&trace_c + 8, (unsigned long)&trace_b + 8, entry + 8,
			       (unsigned long)&trace_a + 8, (unsigned long)&trace_a + 12 };
	KEXPECT_EQ(filter_irq_stacks(t, 5), 3u);
	KEXPECT_EQ(filter_irq_stacks(t, 2), 2u);
}

KTEST(diag, stack_trace_from_a_register_frame)
{
	unsigned long e[32] = {};
	struct svc_pt_regs frame;

	fake_trap_frame(&frame, (unsigned long)&trace_a + 8);
	unsigned int n = stack_trace_save_regs(&frame.regs, e, 32, 0);
	KASSERT_TRUE(n >= 2 && n < 32);
	KEXPECT_EQ(e[0], (unsigned long)&trace_a + 8);
	// Then the callers of this test, from its frame record.
	KEXPECT_TRUE(core_kernel_text(e[1]));
	KEXPECT_EQ(stack_trace_save_regs(&frame.regs, e, 32, 1) + 1, n);
}

KTEST(diag, dump_stack_header_and_hardware_name)
{
	char header[256], saved[sizeof(dump_stack_arch_desc_str)];

	// Machine set-up named the board after its machine record.
	if (machine_desc) {
		KEXPECT_EQ(strncmp(dump_stack_arch_desc_str, machine_desc->name, sizeof(saved) - 1), 0);
		KEXPECT_NE(dump_stack_arch_desc_str[0], '\0');
	}
	memcpy(saved, dump_stack_arch_desc_str, sizeof(saved));
	dump_stack_arch_desc_str[0] = '\0';
	dump_header(header, sizeof(header));
	u64 start = log_next_seq();
	dump_stack();
	KEXPECT_TRUE(log_has_from(start, header));
	KEXPECT_FALSE(log_has_from(start, "Hardware name:"));
	KEXPECT_TRUE(log_has_from(start, " from "));

	dump_stack_set_arch_desc("%s board rev %d", "Diag", 3);
	start = log_next_seq();
	dump_stack();
	KEXPECT_TRUE(log_has_from(start, "Hardware name: Diag board rev 3"));
	memcpy(dump_stack_arch_desc_str, saved, sizeof(saved));
}

namespace {
int raise_calls;
struct cpumask raised;

void test_raise(cpumask_t *mask)
{
	raise_calls++;
	cpumask_copy(&raised, mask);
	// A second request while this one runs returns at once.
	nmi_trigger_cpumask_backtrace(cpu_possible_mask, false, test_raise);
	// The other CPUs answer.
	cpumask_clear(mask);
}
} // namespace

KTEST(diag, nmi_backtrace_dumps_this_cpu_and_asks_the_others)
{
	unsigned int cpu = smp_processor_id(), other = cpu ^ 1;
	struct cpumask mask;
	char text[80];

	cpumask_clear(&mask);
	cpumask_set_cpu(cpu, &mask);
	cpumask_set_cpu(other, &mask);
	raise_calls = 0;
	u64 start = log_next_seq();
	nmi_trigger_cpumask_backtrace(&mask, false, test_raise);
	KEXPECT_EQ(raise_calls, 1);
	KEXPECT_TRUE(cpumask_test_cpu(other, &raised));
	KEXPECT_FALSE(cpumask_test_cpu(cpu, &raised));
	snprintf(text, sizeof(text), "NMI backtrace for cpu %u", cpu);
	KEXPECT_EQ(log_count_from(start, text), 1);
	snprintf(text, sizeof(text), "Sending NMI from CPU %u to CPUs %u:", cpu, other);
	KEXPECT_TRUE(log_has_from(start, text));

	// Only this CPU, excluded: nothing to do.
	cpumask_clear(&mask);
	cpumask_set_cpu(cpu, &mask);
	start = log_next_seq();
	nmi_trigger_cpumask_backtrace(&mask, true, test_raise);
	KEXPECT_EQ(raise_calls, 1);
	KEXPECT_FALSE(log_has_from(start, "NMI backtrace"));
	// Not asked: the interrupt handler's call does nothing.
	KEXPECT_FALSE(nmi_cpu_backtrace(nullptr));
}

/*
 * Dynamic debug: this file's sites form the table of module diag_test.
 */
namespace {
DECLARE_DYNDBG_CLASSMAP(diag_classes, DD_CLASS_TYPE_DISJOINT_BITS, 0, "DIAG_CORE", "DIAG_EXTRA");

int dd_line;

noinline void dd_site(int v)
{
	dd_line = __LINE__ + 1;
	dynamic_pr_debug("diag dyndbg %d\n", v);
}

noinline void dd_class_site(int v)
{
	dynamic_pr_debug_cls(0, "diag class %d\n", v);
}

int query(const char *q)
{
	char buf[128];
	if (strscpy(buf, q, sizeof(buf)) < 0)
		return -E2BIG;
	return ddebug_exec_queries(buf, nullptr);
}
} // namespace

KTEST(diag, dynamic_debug_sites_switch)
{
	char text[128];

	KEXPECT_EQ(dyndbg_setup(nullptr), 1);
	KEXPECT_EQ(dynamic_debug_init_control(), 0);

	// The module's plain sites: dd_site and the debug prints below.
	const int plain = query("module diag_test +_");
	KEXPECT_GE(plain, 1);
	u64 start = log_next_seq();
	dd_site(1);
	KEXPECT_FALSE(log_has_from(start, "diag dyndbg 1"));

	// The class site is not part of the module's plain sites.
	KEXPECT_EQ(query("module diag_test +p"), plain);
	dd_site(2);
	dd_class_site(2);
	KEXPECT_TRUE(log_has_from(start, "diag dyndbg 2"));
	KEXPECT_FALSE(log_has_from(start, "diag class 2"));

	KEXPECT_EQ(query("module diag_test file diag_test.cpp line " "1-" " =pmfl"), plain);
	start = log_next_seq();
	dd_site(3);
	snprintf(text, sizeof(text), "diag_test:dd_site:%d: diag dyndbg 3", dd_line);
	KEXPECT_TRUE(log_has_from(start, text));

	KEXPECT_EQ(query("module diag_test -p"), plain);
	KEXPECT_EQ(query("class DIAG_CORE +p"), 1);
	start = log_next_seq();
	dd_site(4);
	dd_class_site(4);
	KEXPECT_FALSE(log_has_from(start, "diag dyndbg 4"));
	KEXPECT_TRUE(log_has_from(start, "diag class 4"));

	// The module option as a loading module would pass it.
	char param[] = "dyndbg";
	KEXPECT_EQ(ddebug_dyndbg_module_param_cb(param, nullptr, "diag_test"), 0);
	start = log_next_seq();
	dd_site(5);
	KEXPECT_TRUE(log_has_from(start, "diag dyndbg 5"));

	KEXPECT_EQ(query("module diag_test =_"), plain);
	KEXPECT_EQ(query("class DIAG_CORE =_"), 1);
	KEXPECT_EQ(query("module diag_test +x"), -EINVAL);
}

/*
 * pr_debug and dev_dbg are sites of the image's table too: silent until a
 * query, as the control file passes it, selects them.
 */
namespace {
int pd_line;

noinline void pd_site(int v)
{
	pd_line = __LINE__ + 1;
	pr_debug("diag pr_debug %d\n", v);
}

noinline void devdbg_site(const struct device *dev, int v)
{
	dev_dbg(dev, "diag dev_dbg %d\n", v);
}
} // namespace

KTEST(diag, debug_prints_are_dynamic_debug_sites)
{
	struct device dev = {};
	char text[128];
	loff_t pos = 0;

	dev.init_name = "diag0";
	// The plain sites of this file (the class site is not among them).
	const int nsites = query("file diag_test.cpp +_");
	KEXPECT_GE(nsites, 3);

	u64 start = log_next_seq();
	pd_site(1);
	devdbg_site(&dev, 1);
	KEXPECT_FALSE(log_has_from(start, "diag pr_debug 1"));
	KEXPECT_FALSE(log_has_from(start, "diag dev_dbg 1"));

	// By file: every plain site of this file.
	KEXPECT_EQ(query("file diag_test.cpp +p"), nsites);
	start = log_next_seq();
	pd_site(2);
	devdbg_site(&dev, 2);
	devdbg_site(nullptr, 2);
	KEXPECT_TRUE(log_has_from(start, "diag pr_debug 2"));
	KEXPECT_TRUE(log_has_from(start, " diag0: diag dev_dbg 2"));
	KEXPECT_TRUE(log_has_from(start, "(NULL device *): diag dev_dbg 2"));
	KEXPECT_EQ(query("file diag_test.cpp =_"), nsites);
	start = log_next_seq();
	pd_site(3);
	KEXPECT_FALSE(log_has_from(start, "diag pr_debug 3"));

	// By function, and by module and line with the prefix flags.
	KEXPECT_EQ(query("func pd_site +p"), 1);
	start = log_next_seq();
	pd_site(4);
	devdbg_site(&dev, 4);
	KEXPECT_TRUE(log_has_from(start, "diag pr_debug 4"));
	KEXPECT_FALSE(log_has_from(start, "diag dev_dbg 4"));
	KEXPECT_EQ(query("func pd_site =_"), 1);

	snprintf(text, sizeof(text), "module diag_test line %d =pfl", pd_line);
	KEXPECT_EQ(query(text), 1);
	start = log_next_seq();
	pd_site(5);
	snprintf(text, sizeof(text), "pd_site:%d: diag pr_debug 5", pd_line);
	KEXPECT_TRUE(log_has_from(start, text));
	KEXPECT_EQ(query("format \"diag pr_debug\" =_"), 1);
	start = log_next_seq();
	pd_site(6);
	KEXPECT_FALSE(log_has_from(start, "diag pr_debug 6"));

	// The control file's writer: sizes, and a buffer beyond user space.
	const char __user *kernel_text = (const char __user *)text;
	KEXPECT_EQ(ddebug_proc_write(nullptr, kernel_text, 0, &pos), 0);
	KEXPECT_EQ(ddebug_proc_write(nullptr, kernel_text, 4096, &pos), -E2BIG);
	KEXPECT_EQ(ddebug_proc_write(nullptr, kernel_text, 16, &pos), -EFAULT);
	KEXPECT_EQ(pos, 0);
}

/*
 * Start-up data: the build ID, the sorted exception table, kernel text.
 */
KTEST(diag, build_id_of_the_image)
{
	unsigned char id[BUILD_ID_SIZE_MAX];
	bool nonzero = false;

	for (unsigned char b : vmtelvo_build_id)
		nonzero |= b != 0;
	KEXPECT_TRUE(nonzero);
	KASSERT_EQ(build_id_parse_buf(__start_notes, id, (u32)(__stop_notes - __start_notes)), 0);
	KEXPECT_EQ(memcmp(id, vmtelvo_build_id, sizeof(id)), 0);
}

KTEST(diag, exception_table_sorted_and_searched)
{
	size_t n = (size_t)(__stop___ex_table - __start___ex_table);

	KASSERT_TRUE(n > 0);
	for (size_t i = 1; i < n; i++)
		KEXPECT_LT(__start___ex_table[i - 1].insn, __start___ex_table[i].insn);
	for (size_t i = 0; i < n; i++)
		KEXPECT_EQ(search_exception_tables(__start___ex_table[i].insn), &__start___ex_table[i]);
	KEXPECT_TRUE(search_exception_tables(__start___ex_table[0].insn + 2) == nullptr);

	KEXPECT_TRUE(core_kernel_text((unsigned long)&trace_a));
	KEXPECT_TRUE(core_kernel_text(0xffff0000UL));
	KEXPECT_FALSE(core_kernel_text((unsigned long)&bug_line));
	KEXPECT_TRUE(kernel_text_address((unsigned long)&dd_site));
}

/*
 * Delay calibration. The BogoMIPS line is printed by the first calibration
 * of the boot only.
 */
KTEST(diag, lpj_option_and_bogomips_line)
{
	unsigned int cpu = smp_processor_id();
	unsigned long saved_lpj = loops_per_jiffy, saved_cpu = per_cpu(cpu_loops_per_jiffy, cpu);
	bool first = !log_has_from(0, "Calibrating delay");
	char option[] = "1000000";

	KEXPECT_EQ(lpj_setup(option), 1);
	KEXPECT_EQ(preset_lpj, 1000000ul);
	per_cpu(cpu_loops_per_jiffy, cpu) = 0;
	u64 start = log_next_seq();
	calibrate_delay();
	KEXPECT_EQ(loops_per_jiffy, 1000000ul);
	KEXPECT_EQ(per_cpu(cpu_loops_per_jiffy, cpu), 1000000ul);
	if (first)
		KEXPECT_TRUE(log_has_from(start, "Calibrating delay loop (skipped) preset value.. 500.00 BogoMIPS "
						 "(lpj=1000000)"));
	else
		KEXPECT_FALSE(log_has_from(start, "BogoMIPS"));
	preset_lpj = 0;

	// With the generic timer the architecture knows the value: its
	// frequency divided by the tick rate.
	u32 pfr1, freq;
	__asm__("mrc p15, 0, %0, c0, c1, 1" : "=r"(pfr1));
	if ((pfr1 >> 16) & 0xf) {
		__asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(freq));
		KEXPECT_EQ(lpj_fine, (unsigned long)freq / HZ);
		per_cpu(cpu_loops_per_jiffy, cpu) = 0;
		calibrate_delay();
		KEXPECT_EQ(loops_per_jiffy, lpj_fine);

		// A 1 ms delay polls the counter for at least freq / 1000 ticks.
		u32 lo0, hi0, lo1, hi1;
		__asm__ volatile("isb\n\tmrrc p15, 1, %0, %1, c14" : "=r"(lo0), "=r"(hi0));
		arm_delay_ops.udelay(1000);
		__asm__ volatile("isb\n\tmrrc p15, 1, %0, %1, c14" : "=r"(lo1), "=r"(hi1));
		u64 ticks = (((u64)hi1 << 32) | lo1) - (((u64)hi0 << 32) | lo0);
		KEXPECT_GE(ticks, (u64)freq / 1000);
	} else {
		KEXPECT_EQ(lpj_fine, 0ul);
	}
	loops_per_jiffy = saved_lpj;
	per_cpu(cpu_loops_per_jiffy, cpu) = saved_cpu;
}
