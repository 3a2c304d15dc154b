// Exception entry and exit, undefined-instruction hooks, oops reports,
// aborts, kuser helpers, ARM-private system calls and interrupts.
#include "ktest.h"
#include "ktest_oops.h"
#include "ktest_gic.h"
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/kernel.h>
#include <telvo/kmsg_dump.h>
#include <telvo/panic.h>
#include <telvo/debug_locks.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/irq_regs.h>
#include <telvo/context_tracking.h>
#include <telvo/rcupdate.h>
#include <telvo/uaccess.h>
#include <telvo/signal.h>
#include <telvo/errno.h>
#include <telvo/poison.h>
#include <telvo/bug.h>
#include <telvo/of_fdt.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/vectors.h>
#include <asm/cacheflush.h>
#include <asm/fault.h>
#include <asm/memory.h>
#include <asm/pgtable.h>
#include <asm/procinfo.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/percpu.h>
#include <telvo/smp.h>
#include <asm/pgtable.h>
#include <libfdt.h>


namespace {

// r0-r12 as ktest_trap_with_patterns and ktest_irq_probe load them.
u32 pattern(unsigned int r)
{
	return ((r * 0x11u) << 24) | ((0xa0u + r) << 16) | ((0xa0u + r) << 8) | r;
}

} // namespace

/*
 * Undefined-instruction hooks.
 */
namespace {
struct hook_record {
	int calls;
	unsigned int instr;
	unsigned long pc;
	unsigned long cpsr;
	u32 r[4];
};
hook_record first_hook_seen, second_hook_seen;

int first_hook_fn(struct pt_regs *regs, unsigned int instr)
{
	first_hook_seen.calls++;
	first_hook_seen.instr = instr;
	first_hook_seen.pc = regs->ARM_pc;
	first_hook_seen.cpsr = regs->ARM_cpsr;
	for (int i = 0; i < 4; i++)
		first_hook_seen.r[i] = regs->uregs[i];
	regs->ARM_pc += 4; // skip the instruction
	return 0;
}

int second_hook_fn(struct pt_regs *regs, unsigned int instr)
{
	second_hook_seen.calls++;
	regs->ARM_pc += 4;
	return 0;
}

// Executes the hooked undefined instruction with known r0-r3; returns its
// address and the registers as they were after the return.
unsigned long run_hooked_instruction(u32 out[4])
{
	register u32 r0 asm("r0") = 0x0badc0de;
	register u32 r1 asm("r1") = 0x1badc0de;
	register u32 r2 asm("r2") = 0x2badc0de;
	register u32 r3 asm("r3") = 0x3badc0de;
	unsigned long where;

	__asm__ volatile("adr	%4, 1f\n"
			 "1:	.inst	0xe7f123f4"
			 : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3), "=&r"(where)
			 :
			 : "memory", "cc");
	out[0] = r0;
	out[1] = r1;
	out[2] = r2;
	out[3] = r3;
	return where;
}
} // namespace

KTEST(entry, undef_hook_in_kernel_mode)
{
	struct undef_hook first = {};
	first.instr_mask = 0xffffffff;
	first.instr_val = 0xe7f123f4;
	first.cpsr_mask = MODE_MASK | PSR_T_BIT;
	first.cpsr_val = SVC_MODE;
	first.fn = first_hook_fn;
	struct undef_hook second = first;
	second.fn = second_hook_fn;
	// Matches by mode only: must not be chosen over the earlier hooks.
	struct undef_hook other_mode = first;
	other_mode.cpsr_val = USR_MODE;
	other_mode.fn = second_hook_fn;

	first_hook_seen = {};
	second_hook_seen = {};
	register_undef_hook(&first);
	register_undef_hook(&second);
	register_undef_hook(&other_mode);

	u32 after[4];
	unsigned long where = run_hooked_instruction(after);

	unregister_undef_hook(&other_mode);
	unregister_undef_hook(&second);
	unregister_undef_hook(&first);

	// Of two matching hooks the earlier registered one is called.
	KEXPECT_EQ(first_hook_seen.calls, 1);
	KEXPECT_EQ(second_hook_seen.calls, 0);
	KEXPECT_EQ(first_hook_seen.instr, 0xe7f123f4u);
	// The saved PC points at the instruction; the frame holds the
	// interrupted registers and mode, and they come back intact.
	KEXPECT_EQ(first_hook_seen.pc, where);
	KEXPECT_EQ(first_hook_seen.cpsr & MODE_MASK, (unsigned long)SVC_MODE);
	for (int i = 0; i < 4; i++) {
		KEXPECT_EQ(first_hook_seen.r[i], 0x0badc0deu + (u32)i * 0x10000000u);
		KEXPECT_EQ(after[i], 0x0badc0deu + (u32)i * 0x10000000u);
	}
	// Removed hooks are poisoned.
	KEXPECT_TRUE(first.node.next == (struct list_head *)LIST_POISON1);
	KEXPECT_TRUE(first.node.prev == (struct list_head *)LIST_POISON2);
}

namespace {
u32 trapped_insn_addr;

void trap_unhooked(void *)
{
	ktest_trap_with_patterns(&trapped_insn_addr);
}
} // namespace

KTEST(entry, unhooked_undef_oopses_with_registers)
{
	char buf[128];
	unsigned long flags;

	// The report shows the interrupted state: make it a fixed one.
	local_irq_save(flags);
	bool oopsed = expect_oops(trap_unhooked, nullptr);
	local_irq_restore(flags);
	KASSERT_TRUE(oopsed);
	KEXPECT_EQ(oops_signr, SIGSEGV);
	KEXPECT_TRUE(oops_log_has("Internal error: Oops - undefined instruction: 0 [#"));
	KEXPECT_TRUE(oops_log_has("PREEMPT_RT SMP ARM"));
	snprintf(buf, sizeof(buf), "pc : [<%08x>]", trapped_insn_addr);
	KEXPECT_TRUE(oops_log_has(buf));
	snprintf(buf, sizeof(buf), "ip : %08x  fp : %08x", pattern(12), pattern(11));
	KEXPECT_TRUE(oops_log_has(buf));
	snprintf(buf, sizeof(buf), "r10: %08x  r9 : %08x  r8 : %08x", pattern(10), pattern(9), pattern(8));
	KEXPECT_TRUE(oops_log_has(buf));
	snprintf(buf, sizeof(buf), "r7 : %08x  r6 : %08x  r5 : %08x  r4 : %08x", pattern(7), pattern(6),
		 pattern(5), pattern(4));
	KEXPECT_TRUE(oops_log_has(buf));
	snprintf(buf, sizeof(buf), "r3 : %08x  r2 : %08x  r1 : %08x  r0 : %08x", pattern(3), pattern(2),
		 pattern(1), pattern(0));
	KEXPECT_TRUE(oops_log_has(buf));
	KEXPECT_TRUE(oops_log_has("IRQs off  FIQs off  Mode SVC_32  ISA ARM  Segment none"));
	KEXPECT_TRUE(oops_log_has("Code: "));
	KEXPECT_TRUE(oops_log_has("(e7f567f8)"));
	// The dump ends at the top of the boot stack, which is 8 KiB aligned.
	snprintf(buf, sizeof(buf), " to 0x%08lx)", (unsigned long)&init_thread_union + THREAD_SIZE_BYTES);
	KEXPECT_TRUE(oops_log_has("Stack: (0x"));
	KEXPECT_TRUE(oops_log_has(buf));
	KEXPECT_TRUE(oops_log_has("Process swapper/0 (pid: 0, stack limit = 0x"));
	KEXPECT_TRUE(oops_log_has("Register r0 information: non-paged memory"));
	KEXPECT_TRUE(oops_log_has("---[ end trace 0000000000000000 ]---"));
}

namespace {
int bug_line;

void hit_bug(void *)
{
	bug_line = __LINE__ + 1;
	BUG();
}
} // namespace

KTEST(entry, bug_oopses_naming_file_and_line)
{
	char buf[256];
	unsigned long taint_before = tainted_mask;

	KEXPECT_FALSE((taint_before >> TAINT_DIE) & 1);
	KASSERT_TRUE(expect_oops(hit_bug, nullptr));
	snprintf(buf, sizeof(buf), "kernel BUG at %s:%d!", __FILE__, bug_line);
	KEXPECT_TRUE(oops_log_has(buf));
	KEXPECT_TRUE(oops_log_has("------------[ cut here ]------------"));
	KEXPECT_TRUE(oops_log_has("Internal error: Oops - BUG: 0 [#"));
	KEXPECT_TRUE(oops_log_has("(e7f001f2)"));
	KEXPECT_TRUE((oops_taint >> TAINT_DIE) & 1);
}

KTEST(entry, warn_prints_and_returns)
{
	char buf[256];
	unsigned long taint_before = tainted_mask;
	u64 start = log_next_seq();
	int line = __LINE__ + 1;
	bool warned = WARN(1, "ktest warning %d\n", 42);

	KEXPECT_TRUE(warned);
	snprintf(buf, sizeof(buf), "WARNING: ");
	KEXPECT_TRUE(log_has_from(start, buf));
	snprintf(buf, sizeof(buf), "%s:%d", __FILE__, line);
	KEXPECT_TRUE(log_has_from(start, buf));
	KEXPECT_TRUE(log_has_from(start, "ktest warning 42"));
	KEXPECT_TRUE(test_taint(TAINT_WARN));
	KEXPECT_FALSE(WARN_ON(0));
	tainted_mask = taint_before;
}

/*
 * Aborts.
 */
namespace {
// Above low memory nothing is mapped: the guard gap before the vmalloc area,
// then that area, which nothing allocates from yet.
// Two free sections past low memory (device mappings may sit right after it).
unsigned long unmapped_area()
{
	unsigned long a = ALIGN((unsigned long)high_memory, SECTION_SIZE) + SECTION_SIZE;
	while (a < 0xfe000000UL && (swapper_pg_dir[a >> SECTION_SHIFT] || swapper_pg_dir[(a >> SECTION_SHIFT) + 1]))
		a += SECTION_SIZE;
	return a;
}

// The addresses pass through memory: the compiler must not reason about them.
volatile unsigned long unmapped_addr, null_addr = 0x10, vector_addr = 0xffff0ffc, unmapped_code;

void write_unmapped(void *)
{
	*(volatile u32 *)unmapped_addr = 1;
}

void read_near_null(void *)
{
	(void)*(volatile u32 *)null_addr;
}

void write_vector_page(void *)
{
	*(volatile u32 *)vector_addr = 6;
}

void exclusive_misaligned(void *)
{
	static u32 words[2];
	unsigned long v;
	__asm__ volatile("ldrex %0, [%1]" : "=r"(v) : "r"((char *)words + 1) : "memory");
}

void jump_unmapped(void *)
{
	((void (*)(void))unmapped_code)();
}

struct abort_case {
	const char *name;
	void (*fn)(void *);
	const char *expect[3];
};
} // namespace

KTEST(entry, data_abort_oopses_with_decoded_status)
{
	unmapped_addr = unmapped_area() + 0x1234;
	unmapped_code = unmapped_area() + SECTION_SIZE;
	char write_at[80], write_pgd[40], jump_at[80];
	snprintf(write_at, sizeof(write_at), "Unable to handle kernel paging request at virtual address %08lx",
		 (unsigned long)unmapped_addr);
	snprintf(write_pgd, sizeof(write_pgd), "[%08lx] *pgd=00000000", (unsigned long)unmapped_addr);
	snprintf(jump_at, sizeof(jump_at), "Unable to handle kernel paging request at virtual address %08lx",
		 (unsigned long)unmapped_code);

	const struct abort_case abort_cases[] = {
		{ "unmapped write", write_unmapped, { write_at, write_pgd, "Internal error: Oops: 805 [#" } },
		{ "null read", read_near_null,
		  { "Unable to handle kernel NULL pointer dereference at virtual address 00000010",
		    "[00000010] *pgd=00000000", "Internal error: Oops: 5 [#" } },
		// The vector page is read-only, for the kernel too (a page permission
		// fault in the vectors' domain 3).
		{ "vector page write", write_vector_page,
		  { "Unable to handle kernel paging request at virtual address ffff0ffc",
		    "Internal error: Oops: 83f [#", "[ffff0ffc] *pgd=" } },
		// A prefetch abort: the status carries the instruction-fetch mark, and
		// the code dump cannot read around the PC.
		{ "jump to unmapped code", jump_unmapped,
		  { jump_at, "Internal error: Oops: 80000005 [#", "Code: bad PC value" } },
		// No handler for this row: reported as unhandled, then the oops.
		{ "misaligned exclusive", exclusive_misaligned,
		  { "Unhandled fault: alignment exception (0x001) at 0x", "Internal error: : 1 [#", "Code: " } },
	};
	for (const struct abort_case &c : abort_cases) {
		if (!expect_oops(c.fn, nullptr)) {
			ktest_fail(test, __FILE__, __LINE__, "%s: no oops", c.name);
			continue;
		}
		for (const char *needle : c.expect)
			if (!oops_log_has(needle))
				ktest_fail(test, __FILE__, __LINE__, "%s: no \"%s\" in the report", c.name, needle);
	}
}

KTEST(entry, kernel_reads_that_may_fault)
{
	u32 v = 0;
	static const u32 known = 0x5a5aa5a5;

	KEXPECT_EQ(get_kernel_nofault(v, &known), 0);
	KEXPECT_EQ(v, known);
	KEXPECT_EQ(get_kernel_nofault(v, (const u32 *)unmapped_area()), -EFAULT);
	// User addresses and wrapping ranges are refused without a read.
	KEXPECT_EQ(get_kernel_nofault(v, (const u32 *)0x1000), -ERANGE);
	KEXPECT_EQ(copy_from_kernel_nofault(&v, (const void *)0xfffffff0, 0x20), -ERANGE);
	KEXPECT_EQ(copy_from_kernel_nofault(&v, (const void *)0xbeffffff, 1), -ERANGE);
}

/*
 * The vector page and the kuser helpers.
 */
KTEST(entry, kuser_helpers_at_fixed_addresses)
{
	const u32 *page = (const u32 *)0xffff0000;
	const u32 *kuser = __kuser_helper_start;

	KEXPECT_EQ((u8 *)__kuser_helper_end - (u8 *)__kuser_helper_start, 160);
	KEXPECT_EQ(page[0xffc / 4], 5u);
	for (unsigned int off = 0xf60; off < 0x1000; off += 4) {
		u32 want = kuser[(off - 0xf60) / 4];
		if (off == 0xfe0)
			want = kuser[(0xfe8 - 0xf60) / 4]; // the hardware TLS read
		if (page[off / 4] != want)
			ktest_fail(test, __FILE__, __LINE__, "word at 0xffff%04x: %08x, want %08x", off, page[off / 4],
				   want);
	}
	KEXPECT_EQ(page[0xfe0 / 4], 0xee1d0f70u); // mrc p15, 0, r0, c13, c0, 3
	// The words after the TLS helper's code.
	KEXPECT_EQ(page[0xfec / 4], 0u);
	KEXPECT_EQ(page[0xff0 / 4], 0u);
	KEXPECT_EQ(page[0xff4 / 4], 0u);
	KEXPECT_EQ(page[0xff8 / 4], 0xe7fddef1u);

	// Between the vectors and the helpers: the undefined instruction.
	unsigned int bad = 0;
	for (unsigned int off = 0x20; off < 0xf60; off += 4)
		bad += page[off / 4] != 0xe7fddef1u;
	KEXPECT_EQ(bad, 0u);

	// One of the three vector tables; the stubs behind it.
	bool known_table = !memcmp(page, __vectors_start, 32) || !memcmp(page, __vectors_bhb_loop8_start, 32) ||
			   !memcmp(page, __vectors_bhb_bpiall_start, 32);
	KEXPECT_TRUE(known_table);
	KEXPECT_EQ(memcmp((const void *)0xffff1000, __stubs_start, (u8 *)__stubs_end - (u8 *)__stubs_start), 0);
	KEXPECT_EQ(page[0x1000 / 4], (u32)(unsigned long)vector_swi);
}

KTEST(entry, kuser_helpers_run)
{
	u32 cpsr;

	// __kuser_get_tls reads the thread register: the current task here.
	KEXPECT_EQ(ktest_kuser_call(0xffff0fe0, 0, 0, 0, &cpsr), (u32)(unsigned long)current);

	static volatile int target;
	target = 7;
	KEXPECT_EQ(ktest_kuser_call(0xffff0fc0, 7, 9, (u32)(unsigned long)&target, &cpsr), 0u);
	KEXPECT_TRUE(cpsr & PSR_C_BIT);
	KEXPECT_EQ(target, 9);
	KEXPECT_NE(ktest_kuser_call(0xffff0fc0, 7, 11, (u32)(unsigned long)&target, &cpsr), 0u);
	KEXPECT_FALSE(cpsr & PSR_C_BIT);
	KEXPECT_EQ(target, 9);

	static volatile u64 target64;
	static u64 expected64, new64;
	target64 = 0x1111111122222222ULL;
	expected64 = 0x1111111122222222ULL;
	new64 = 0x3333333344444444ULL;
	KEXPECT_EQ(ktest_kuser_call(0xffff0f60, (u32)(unsigned long)&expected64, (u32)(unsigned long)&new64,
				    (u32)(unsigned long)&target64, &cpsr),
		   0u);
	KEXPECT_TRUE(cpsr & PSR_C_BIT);
	KEXPECT_EQ(target64, 0x3333333344444444ULL);
	// A difference in either half refuses the store.
	expected64 = 0x3333333344444445ULL;
	KEXPECT_NE(ktest_kuser_call(0xffff0f60, (u32)(unsigned long)&expected64, (u32)(unsigned long)&new64,
				    (u32)(unsigned long)&target64, &cpsr),
		   0u);
	KEXPECT_FALSE(cpsr & PSR_C_BIT);
	expected64 = 0x3333333444444444ULL;
	KEXPECT_NE(ktest_kuser_call(0xffff0f60, (u32)(unsigned long)&expected64, (u32)(unsigned long)&new64,
				    (u32)(unsigned long)&target64, &cpsr),
		   0u);
	KEXPECT_EQ(target64, 0x3333333344444444ULL);

	ktest_kuser_call(0xffff0fa0, 0, 0, 0, &cpsr); // the barrier returns
}

namespace {
// Puts one of the vector tables on the vector page, as the branch-history
// mitigation does.
void install_vectors(const u32 *table)
{
	memcpy(vectors_page, table, 32);
	flush_icache_range((unsigned long)vectors_page, (unsigned long)vectors_page + 32);
}
} // namespace

// Every variant of the vector table reaches the same handlers.
KTEST(entry, vector_table_variants)
{
	const u32 *page = (const u32 *)0xffff0000;
	u32 saved[8];
	memcpy(saved, page, sizeof(saved));

	struct undef_hook hook = {};
	hook.instr_mask = 0xffffffff;
	hook.instr_val = 0xe7f123f4;
	hook.cpsr_mask = MODE_MASK;
	hook.cpsr_val = SVC_MODE;
	hook.fn = first_hook_fn;
	register_undef_hook(&hook);

	const u32 *const tables[] = { __vectors_bhb_loop8_start, __vectors_bhb_bpiall_start, __vectors_start };
	for (const u32 *table : tables) {
		install_vectors(table);
		KEXPECT_EQ(memcmp(page, table, 32), 0);
		first_hook_seen = {};
		u32 after[4];
		run_hooked_instruction(after);
		KEXPECT_EQ(first_hook_seen.calls, 1);
		KEXPECT_EQ(after[3], 0x3badc0deu);
		// A data abort fixed up through the exception table.
		u32 v;
		KEXPECT_EQ(get_kernel_nofault(v, (const u32 *)unmapped_area()), -EFAULT);
	}

	unregister_undef_hook(&hook);
	install_vectors(saved);
}

/*
 * The ARM-private system calls, with frames as user mode would leave them.
 */
namespace {
// Whether sig was sent to the suite thread. Tests drop what they were sent:
// nothing delivers signals to a kernel thread, and a pending one would end
// every later interruptible wait and fork of the run.
bool signal_sent(int sig)
{
	return sigismember(&current->pending.signal, sig);
}
} // namespace

KTEST(entry, arm_private_syscalls)
{
	struct thread_info *ti = current_thread_info();
	struct thread_struct saved_thread = current->thread;
	unsigned long saved_tls = ti->tp_value[0];
	struct pt_regs regs = {};

	regs.ARM_cpsr = USR_MODE;
	regs.ARM_pc = 0x8004;

	regs.ARM_r0 = 0xfeedf00d;
	KEXPECT_EQ(arm_syscall(0xf0005, &regs), 0);
	KEXPECT_EQ(ti->tp_value[0], 0xfeedf00dUL);
	regs.ARM_r0 = 0;
	KEXPECT_EQ((unsigned long)arm_syscall(0xf0006, &regs), 0xfeedf00dUL);
	KEXPECT_EQ(arm_syscall(0xf0007, &regs), -ENOSYS);
	KEXPECT_EQ(arm_syscall(0xf07ff, &regs), -ENOSYS);

	// Branch through zero and the breakpoint: signals, nothing returned.
	current->thread = {};
	KEXPECT_EQ(arm_syscall(0xf0000, &regs), 0);
	regs.ARM_r0 = 77;
	regs.ARM_pc = 0x8004;
	KEXPECT_EQ(arm_syscall(0xf0001, &regs), 77);
	KEXPECT_EQ(regs.ARM_pc, 0x8000UL); // back at the call
	regs.ARM_cpsr = USR_MODE | PSR_T_BIT;
	regs.ARM_pc = 0x8004;
	arm_syscall(0xf0001, &regs);
	KEXPECT_EQ(regs.ARM_pc, 0x8002UL);
	regs.ARM_cpsr = USR_MODE;

	// Cache flush: bad flags, a reversed range, a range beyond user space.
	struct {
		unsigned long start, end, flags;
		long ret;
	} const flushes[] = {
		{ 0x8000, 0x9000, 1, -EINVAL },	     { 0x9000, 0x8000, 0, -EINVAL },
		{ 0xbeff0000, 0xbf000001, 0, -EFAULT }, { 0x8000, 0x12000, 0, 0 },
		{ 0x8000, 0x8000, 0, 0 },
	};
	for (const auto &f : flushes) {
		regs.ARM_r0 = f.start;
		regs.ARM_r1 = f.end;
		regs.ARM_r2 = f.flags;
		long ret = arm_syscall(0xf0002, &regs);
		if (ret != f.ret)
			ktest_fail(test, __FILE__, __LINE__, "cacheflush %lx-%lx flags %lu: %ld, want %ld", f.start,
				   f.end, f.flags, ret, f.ret);
	}

	// Outside the private range, or the mode switches: a signal to the
	// task with the number as its error code (an oops in kernel mode).
	for (int no : { 0xf0800, 0xf0003, 0x100000 }) {
		current->thread = {};
		regs.ARM_r0 = 0x1234;
		long ret = arm_syscall(no, &regs);
		KEXPECT_EQ(current->thread.error_code, (unsigned long)no);
		KEXPECT_EQ(current->thread.trap_no, 0UL);
		KEXPECT_EQ(ret, no == 0x100000 ? 0x1234L : 0L);
	}
	KEXPECT_TRUE(signal_sent(SIGSEGV)); // branch through zero
	KEXPECT_TRUE(signal_sent(SIGTRAP));
	KEXPECT_TRUE(signal_sent(SIGILL));
	flush_signals(current);

	ti->tp_value[0] = saved_tls;
	current->thread = saved_thread;
}

KTEST(entry, user_undefined_instruction_is_a_signal)
{
	struct thread_struct saved_thread = current->thread;
	struct pt_regs regs = {};

	// ARM and Thumb words of the vector page (readable by user mode), and
	// an unmapped address whose fetch faults and is fixed up.
	for (unsigned long cpsr : { (unsigned long)USR_MODE, (unsigned long)(USR_MODE | PSR_T_BIT) }) {
		for (unsigned long pc : { 0xffff0020UL, 0x1000UL }) {
			current->thread = {};
			regs.ARM_cpsr = cpsr;
			regs.ARM_pc = pc;
			do_undefinstr(&regs);
			if (current->thread.trap_no != 6)
				ktest_fail(test, __FILE__, __LINE__, "cpsr %lx pc %lx: trap %lu", cpsr, pc,
					   current->thread.trap_no);
			KEXPECT_EQ(regs.ARM_pc, pc);
			KEXPECT_TRUE(signal_sent(SIGILL));
			flush_signals(current);
		}
	}
	current->thread = saved_thread;
}

/*
 * Interrupts: a software-generated interrupt through the GIC.
 */
namespace {
#define TEST_SGI 5
using namespace ktgic;

struct {
	struct gic gic;
	volatile u32 flag;
	u32 irq;
	int calls;
	bool in_hardirq;
	bool irq_regs_set;
	int resched_flag; // set by the handler when not negative
	struct pt_regs frame;
	unsigned long sp, tpidruro; // where the handler ran, the thread register
	volatile u32 *user_flag;    // set too, when not null
	bool rcu_watching;	    // in the handler
	long nmi_nesting;
} irq_test;

void test_root_handler(struct pt_regs *regs)
{
	u32 iar = readl(irq_test.gic.cpu + GICC_IAR);

	irq_test.calls++;
	irq_test.irq = iar & 0x3ff;
	irq_test.in_hardirq = in_hardirq();
	irq_test.irq_regs_set = get_irq_regs() == regs;
	irq_test.rcu_watching = rcu_is_watching();
	irq_test.nmi_nesting = ct_dynticks_nmi_nesting();
	irq_test.frame = *regs;
	__asm__ volatile("mov %0, sp" : "=r"(irq_test.sp));
	__asm__ volatile("mrc p15, 0, %0, c13, c0, 3" : "=r"(irq_test.tpidruro));
	if (irq_test.user_flag)
		*irq_test.user_flag = 1;
	if (irq_test.resched_flag >= 0)
		set_thread_flag(irq_test.resched_flag);
	writel(iar, irq_test.gic.cpu + GICC_EOIR);
	irq_test.flag = 1;
}

// Masks IRQs for a test's lifetime: the SGIs it raises wait for its probes.
// Raises the test SGI on this CPU; it stays pending while IRQs are masked.
void raise_sgi()
{
	irq_test.flag = 0;
	irq_test.calls = 0;
	writel((2u << 24) | TEST_SGI, irq_test.gic.dist + GICD_SGIR);
}

// Raises the test SGI and waits for it in ktest_irq_probe.
void raise_and_wait(u32 out[15])
{
	unsigned long flags;

	// Taken only inside the probe, with its registers set up.
	local_irq_save(flags);
	raise_sgi();
	ktest_irq_probe(out, &irq_test.flag, 100000000);
	local_irq_restore(flags);
}

// The controller as the tests found it.
struct gic_saved {
	u32 dist_ctlr, cpu_ctlr, pmr, private_enabled;
	void (*handler)(struct pt_regs *);
};

// Lets the test SGI through to the test root handler.
bool gic_take_test_sgi(struct gic_saved *saved)
{
	struct gic *g = &irq_test.gic;
	if (!find_gic(g))
		return false;

	saved->dist_ctlr = readl(g->dist + GICD_CTLR);
	saved->cpu_ctlr = readl(g->cpu + GICC_CTLR);
	saved->pmr = readl(g->cpu + GICC_PMR);
	saved->handler = handle_arch_irq;
	saved->private_enabled = quiesce_private(g, 1u << TEST_SGI);

	writel(1, g->dist + GICD_CTLR);
	writel((readl(g->dist + GICD_IPRIORITYR + (TEST_SGI & ~3)) & ~(0xffu << ((TEST_SGI & 3) * 8))) |
		       (0xa0u << ((TEST_SGI & 3) * 8)),
	       g->dist + GICD_IPRIORITYR + (TEST_SGI & ~3));
	writel(1u << TEST_SGI, g->dist + GICD_ISENABLER);
	writel(0xf0, g->cpu + GICC_PMR);
	writel(1, g->cpu + GICC_CTLR);
	handle_arch_irq = test_root_handler;
	irq_test.resched_flag = -1;
	irq_test.user_flag = nullptr;
	return true;
}

void gic_restore(const struct gic_saved *saved)
{
	struct gic *g = &irq_test.gic;

	writel(saved->cpu_ctlr, g->cpu + GICC_CTLR);
	writel(saved->pmr, g->cpu + GICC_PMR);
	writel(saved->dist_ctlr, g->dist + GICD_CTLR);
	restore_private(g, saved->private_enabled);
	handle_arch_irq = saved->handler;
}
} // namespace

KTEST(entry, irq_reaches_root_handler)
{
	struct gic_saved saved;
	KASSERT_TRUE(gic_take_test_sgi(&saved));

	u32 out[15];
	raise_and_wait(out);

	KEXPECT_EQ(irq_test.calls, 1);
	KEXPECT_EQ(irq_test.irq, (u32)TEST_SGI);
	KEXPECT_TRUE(irq_test.in_hardirq);
	KEXPECT_TRUE(irq_test.irq_regs_set);
	KEXPECT_EQ(preempt_count(), 0UL);
	KEXPECT_TRUE(get_irq_regs() == nullptr);
	// Over the busy kernel: one nesting level, RCU watching throughout.
	KEXPECT_TRUE(irq_test.rcu_watching);
	KEXPECT_EQ(irq_test.nmi_nesting, DYNTICK_IRQ_NONIDLE + 2);
	KEXPECT_EQ(ct_dynticks_nmi_nesting(), DYNTICK_IRQ_NONIDLE);
	// The frame holds the interrupted registers, and they come back.
	for (unsigned int r = 0; r < 12; r++) {
		if (irq_test.frame.uregs[r] != pattern(r))
			ktest_fail(test, __FILE__, __LINE__, "frame r%u: %08lx", r, irq_test.frame.uregs[r]);
		if (out[r] != pattern(r))
			ktest_fail(test, __FILE__, __LINE__, "r%u after the interrupt: %08x", r, out[r]);
	}
	KEXPECT_EQ(out[12], (u32)(unsigned long)&irq_test.flag);
	KEXPECT_EQ(irq_test.frame.ARM_ip, (unsigned long)&irq_test.flag);
	KEXPECT_EQ(out[13], out[14]);
	KEXPECT_EQ(irq_test.frame.ARM_sp, (unsigned long)out[14]);
	KEXPECT_EQ(irq_test.frame.ARM_cpsr & (MODE_MASK | PSR_I_BIT), (unsigned long)SVC_MODE);
	KEXPECT_EQ(irq_test.frame.ARM_ORIG_r0, ~0UL);

	// Through the hardened vector tables as well.
	u32 saved_vectors[8];
	memcpy(saved_vectors, (const void *)0xffff0000, sizeof(saved_vectors));
	for (const u32 *table : { __vectors_bhb_loop8_start, __vectors_bhb_bpiall_start }) {
		install_vectors(table);
		raise_and_wait(out);
		KEXPECT_EQ(irq_test.calls, 1);
		KEXPECT_EQ(out[11], pattern(11));
	}
	install_vectors(saved_vectors);

	// A reschedule requested by the handler is acted on at the return,
	// unless preemption is disabled; a lazy one also waits for the lazy
	// count.
	struct {
		int flag;
		int preempt_count;
		int lazy_count;
		bool preempted;
	} const resched_cases[] = {
		{ TIF_NEED_RESCHED, 0, 0, true },	{ TIF_NEED_RESCHED, 1, 0, false },
		{ TIF_NEED_RESCHED, 0, 1, true },	{ TIF_NEED_RESCHED_LAZY, 0, 0, true },
		{ TIF_NEED_RESCHED_LAZY, 0, 1, false }, { TIF_NEED_RESCHED_LAZY, 1, 0, false },
	};
	struct thread_info *ti = current_thread_info();
	for (const auto &c : resched_cases) {
		irq_test.resched_flag = c.flag;
		ti->preempt_count = c.preempt_count;
		ti->preempt_lazy_count = c.lazy_count;
		raise_and_wait(out);
		ti->preempt_count = 0;
		ti->preempt_lazy_count = 0;
		KEXPECT_EQ(irq_test.calls, 1);
		// The preemption consumed the request.
		if (test_thread_flag(c.flag) == c.preempted)
			ktest_fail(test, __FILE__, __LINE__, "flag %d, counts %d/%d: preempted %d", c.flag,
				   c.preempt_count, c.lazy_count, !c.preempted);
		clear_thread_flag(c.flag);
	}
	irq_test.resched_flag = -1;

	gic_restore(&saved);
}

// An interrupt taken in idle makes RCU watch its handler, and idle is
// where the CPU is again afterwards: the counter moved once each way.
KTEST(entry, irq_from_idle_makes_rcu_watch)
{
	struct gic_saved saved;
	KASSERT_TRUE(gic_take_test_sgi(&saved));

	u32 out[15];
	unsigned long flags;
	local_irq_save(flags);
	ct_idle_enter();
	int idle = ct_dynticks();
	bool watching_in_idle = rcu_is_watching();
	raise_sgi();
	ktest_irq_probe(out, &irq_test.flag, 100000000);
	int after = ct_dynticks();
	bool watching_after = rcu_is_watching();
	long nmi_after = ct_dynticks_nmi_nesting();
	ct_idle_exit();
	local_irq_restore(flags);
	gic_restore(&saved);

	KEXPECT_EQ(irq_test.calls, 1);
	KEXPECT_FALSE(watching_in_idle);
	KEXPECT_TRUE(irq_test.rcu_watching);
	KEXPECT_EQ(irq_test.nmi_nesting, 1L);
	KEXPECT_FALSE(watching_after);
	KEXPECT_EQ(nmi_after, 0L);
	KEXPECT_EQ(after - idle, 2 * RCU_DYNTICKS_IDX);
	KEXPECT_TRUE(rcu_is_watching());
	KEXPECT_EQ(ct_dynticks_nesting(), 1L);
	KEXPECT_EQ(ct_dynticks_nmi_nesting(), DYNTICK_IRQ_NONIDLE);
}

/*
 * The per-CPU words the entry code reads: the interrupt stack, the current
 * task (reloaded into the thread register on every entry from user mode)
 * and the overflow stack.
 */
namespace {
extern "C" {
int call_with_stack(int (*fn)(void *), void *arg, void *sp);
__noreturn void ktest_enter_user(unsigned long pc, unsigned long sp, unsigned long tls, unsigned long r0);
__noreturn void ktest_undef_on_stack(unsigned long sp);
extern const char ktest_user_code[], ktest_user_und[], ktest_user_swi[], ktest_user_wait[], ktest_user_dabt[],
	ktest_user_pabt[], ktest_user_code_end[], ktest_undef_on_stack_insn[], ktest_user_call[];
}

constexpr u32 user_und_insn = 0xe7f5e0f1;
constexpr u32 DOMAIN_USER = 1;

unsigned long read_tpidruro()
{
	unsigned long v;
	__asm__ volatile("mrc p15, 0, %0, c13, c0, 3" : "=r"(v));
	return v;
}

/*
 * A megabyte of fresh RAM at a virtual address whose first-level entry is
 * empty, with the linear map's attributes; user addresses in the user
 * domain. Gone again with the object.
 */
struct ram_section {
	unsigned long virt = 0;
	u8 *alias = nullptr; // the same memory in the linear map
	struct page *pages = nullptr;

	bool map(unsigned long at)
	{
		struct proc_info_list *list = lookup_processor_type(processor_id);
		if (!list || swapper_pg_dir[at >> SECTION_SHIFT])
			return false;
		pages = alloc_pages(GFP_KERNEL, SECTION_SHIFT - PAGE_SHIFT);
		if (!pages)
			return false;
		alias = (u8 *)lowmem_page_address(pages);
		virt = at;
		u32 flags = (u32)list->__cpu_mm_mmu_flags;
		if (at < TASK_SIZE)
			flags |= DOMAIN_USER << 5;
		set_section(virt, (u32)__pa(alias) | flags);
		return true;
	}
	~ram_section()
	{
		if (!pages)
			return;
		set_section(virt, 0);
		__free_pages(pages, SECTION_SHIFT - PAGE_SHIFT);
	}
};

// Kernel stacks above low memory for the tests, in the same place: the one
// starting at kstack_base is 16 KiB aligned, as such stacks are.
unsigned long high_section() { return unmapped_area() + 4 * SECTION_SIZE; }
constexpr unsigned long kstack_base = 0x8000, kstack_top = kstack_base + THREAD_SIZE;
constexpr unsigned long irq_stack_top = 0x12000;

// User mode: code at the start of its section, the stack at its end, a
// flag word (and the spin budget after it) between.
constexpr unsigned long user_section = 0x00800000, user_unmapped = 0x00900000;
constexpr unsigned long user_flag_off = 0x1000, user_stack_top = SECTION_SIZE - 64;

struct {
	int hits;
	unsigned long tpidruro;
	struct pt_regs regs;
	unsigned long fault_addr;
	struct ktest_jmp_buf jb;
	struct fsr_info dabt_row, pabt_row; // the rows the hooks stand in for
} user_trap;

// A user-mode exception reached its handler: note what the entry left
// and go back to run_user.
__noreturn void back_from_user(struct pt_regs *regs, unsigned long addr)
{
	user_trap.tpidruro = read_tpidruro();
	user_trap.regs = *regs;
	user_trap.fault_addr = addr;
	user_trap.hits++;
	ktest_longjmp(&user_trap.jb, 1);
}

int user_und_hook(struct pt_regs *regs, unsigned int instr) { back_from_user(regs, 0); }

int user_dabt_hook(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	if (!user_mode(regs))
		return user_trap.dabt_row.fn(addr, fsr, regs);
	back_from_user(regs, addr);
}

int user_pabt_hook(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	if (!user_mode(regs))
		return user_trap.pabt_row.fn(addr, fsr, regs);
	back_from_user(regs, addr);
}

constexpr unsigned int alignment_row = 1, section_translation_row = 5;

/*
 * User code of ktest_user_code in a user section, with the hooks that
 * bring the test back: the undefined instruction that ends every piece,
 * an alignment abort and a section translation prefetch abort.
 */
struct user_space {
	ram_section sec;
	struct undef_hook hook = {};

	bool setup()
	{
		if (!sec.map(user_section) || swapper_pg_dir[user_unmapped >> SECTION_SHIFT])
			return false;
		size_t len = (size_t)(ktest_user_code_end - ktest_user_code);
		memcpy(sec.alias, ktest_user_code, len);
		flush_icache_range((unsigned long)sec.alias, (unsigned long)sec.alias + len);
		// The instruction cache may hold lines of an earlier test's code at
		// the user address.
		__asm__ volatile("mcr p15, 0, %0, c7, c5, 0\n\tdsb\n\tisb" : : "r"(0) : "memory");

		hook.instr_mask = 0xffffffff;
		hook.instr_val = user_und_insn;
		hook.cpsr_mask = MODE_MASK | PSR_T_BIT;
		hook.cpsr_val = USR_MODE;
		hook.fn = user_und_hook;
		register_undef_hook(&hook);
		user_trap.dabt_row = fsr_info[alignment_row];
		user_trap.pabt_row = ifsr_info[section_translation_row];
		fsr_info[alignment_row].fn = user_dabt_hook;
		ifsr_info[section_translation_row].fn = user_pabt_hook;
		return true;
	}
	~user_space()
	{
		if (!hook.fn)
			return;
		fsr_info[alignment_row] = user_trap.dabt_row;
		ifsr_info[section_translation_row] = user_trap.pabt_row;
		unregister_undef_hook(&hook);
	}
	unsigned long user_addr(const char *code) const { return user_section + (unsigned long)(code - ktest_user_code); }

	// Runs one piece of the user code with r0 = arg; true when it came
	// back through exactly one hook.
	bool run(const char *code, unsigned long arg)
	{
		const volatile unsigned long tpidruro = read_tpidruro();
		user_trap.hits = 0;
		if (ktest_setjmp(&user_trap.jb) == 0)
			ktest_enter_user(user_addr(code), user_section + user_stack_top, 0x7e57715, arg);
		// Back in the kernel, as the hook left it: the user domain closed,
		// the thread register as the entry loaded it; keep going with the
		// real current task whatever the entry did.
		__asm__ volatile("mcr p15, 0, %0, c13, c0, 3" : : "r"(tpidruro));
		__asm__ volatile("mcr p15, 0, %0, c3, c0, 0\n\tisb" : : "r"(DACR_UACCESS_DISABLE) : "memory");
		return user_trap.hits == 1;
	}
};

struct irq_stack_window {
	unsigned long top;
	// Whether sp lies on the 8 KiB interrupt stack below top.
	bool holds(unsigned long sp) const { return sp < top && sp >= top - THREAD_SIZE; }
};

/*
 * For the object's lifetime: the test SGI goes to the test root handler,
 * and this CPU's interrupt stack lies in a section above low memory, which
 * also holds a kernel stack for the interrupted code.
 */
struct irq_on_test_stack {
	unsigned int cpu = smp_processor_id();
	ram_section k;
	struct gic_saved saved = {};
	unsigned long saved_stack = 0;
	unsigned long flags = 0;
	bool masked = false, taken = false;
	irq_stack_window irq = {};

	// The section is allocated (which may sleep) before interrupts are
	// masked; they stay masked while the test owns the interrupt controller.
	bool setup()
	{
		if (!k.map(high_section()))
			return false;
		local_irq_save(flags);
		masked = true;
		if (!gic_take_test_sgi(&saved))
			return false;
		taken = true;
		saved_stack = per_cpu(irq_stack_ptr, cpu);
		irq.top = k.virt + irq_stack_top;
		per_cpu(irq_stack_ptr, cpu) = irq.top;
		return true;
	}
	~irq_on_test_stack()
	{
		if (taken) {
			per_cpu(irq_stack_ptr, cpu) = saved_stack;
			gic_restore(&saved);
		}
		if (masked)
			local_irq_restore(flags);
	}
};

int wait_for_sgi(void *out)
{
	ktest_irq_probe((u32 *)out, &irq_test.flag, 100000000);
	return 0;
}
} // namespace

KTEST(entry, irq_in_kernel_mode_runs_on_this_cpus_irq_stack)
{
	irq_on_test_stack t;
	KASSERT_TRUE(t.setup());
	const irq_stack_window &irq = t.irq;

	// Interrupted on a stack above low memory: the handler moves to the
	// interrupt stack.
	u32 out[15];
	raise_sgi();
	call_with_stack(wait_for_sgi, out, (void *)(t.k.virt + kstack_top));
	KEXPECT_EQ(irq_test.calls, 1);
	KEXPECT_TRUE(irq.holds(irq_test.sp));
	KEXPECT_EQ(irq_test.frame.ARM_sp, (unsigned long)out[14]);
	KEXPECT_TRUE(out[14] > t.k.virt + kstack_base && out[14] < t.k.virt + kstack_top);
	KEXPECT_EQ(out[11], pattern(11));

	// Interrupted on the interrupt stack itself: it stays there, below the
	// interrupted frame.
	unsigned long inner = irq.top - 1024;
	raise_sgi();
	call_with_stack(wait_for_sgi, out, (void *)inner);
	KEXPECT_EQ(irq_test.calls, 1);
	KEXPECT_TRUE(irq_test.sp < out[14] && irq.holds(irq_test.sp));
}

KTEST(entry, user_mode_entries_reload_the_current_task)
{
	unsigned int cpu = smp_processor_id();
	unsigned long task = (unsigned long)per_cpu(__entry_task, cpu);
	KASSERT_EQ(task, (unsigned long)current);
	user_space u;
	KASSERT_TRUE(u.setup());

	// Undefined instruction: the thread register held the user TLS value.
	KASSERT_TRUE(u.run(ktest_user_und, 0));
	KEXPECT_EQ(user_trap.tpidruro, task);
	KEXPECT_EQ(user_trap.regs.ARM_pc, u.user_addr(ktest_user_und));
	KEXPECT_EQ(user_trap.regs.ARM_cpsr & MODE_MASK, (unsigned long)USR_MODE);
	KEXPECT_EQ(user_trap.regs.ARM_sp, user_section + user_stack_top);

	// Data abort: an exclusive load from a misaligned address.
	KASSERT_TRUE(u.run(ktest_user_dabt, user_section + user_flag_off + 1));
	KEXPECT_EQ(user_trap.tpidruro, task);
	KEXPECT_EQ(user_trap.fault_addr, user_section + user_flag_off + 1);
	KEXPECT_EQ(user_trap.regs.ARM_pc, u.user_addr(ktest_user_dabt));

	// Prefetch abort: a jump to an unmapped address.
	KASSERT_TRUE(u.run(ktest_user_pabt, user_unmapped));
	KEXPECT_EQ(user_trap.tpidruro, task);
	KEXPECT_EQ(user_trap.fault_addr, user_unmapped);
	KEXPECT_EQ(user_trap.regs.ARM_pc, user_unmapped);

	// System call: the ARM-private TLS call works on the current task, which
	// the return to user mode then reads its TLS value from.
	struct thread_info *ti = current_thread_info();
	unsigned long saved_tls = ti->tp_value[0];
	u32 saved_abi = ti->abi_syscall;
	ti->abi_syscall = 0;
	KASSERT_TRUE(u.run(ktest_user_swi, 0x5eed7157));
	unsigned long tls = ti->tp_value[0];
	u32 abi = ti->abi_syscall;
	ti->tp_value[0] = saved_tls;
	ti->abi_syscall = saved_abi;
	KEXPECT_EQ(tls, 0x5eed7157UL);
	KEXPECT_EQ(abi, 0xf0005u);
	KEXPECT_EQ(user_trap.regs.ARM_r1, 0x5eed7157UL);
	KEXPECT_EQ(user_trap.tpidruro, task);

	// Interrupt: handled on this CPU's interrupt stack, always.
	irq_on_test_stack t;
	KASSERT_TRUE(t.setup());
	volatile u32 *flag = (volatile u32 *)(u.sec.alias + user_flag_off);
	flag[0] = 0;
	flag[1] = 100000000; // spin budget
	irq_test.user_flag = flag;
	raise_sgi();
	bool back = u.run(ktest_user_wait, user_section + user_flag_off);
	irq_test.user_flag = nullptr;
	KASSERT_TRUE(back);
	KEXPECT_EQ(irq_test.calls, 1);
	KEXPECT_EQ(irq_test.frame.ARM_cpsr & MODE_MASK, (unsigned long)USR_MODE);
	KEXPECT_EQ(irq_test.tpidruro, task);
	KEXPECT_TRUE(t.irq.holds(irq_test.sp));
	KEXPECT_NE(user_trap.regs.ARM_r1, 0UL); // user mode saw the flag
}

namespace {
void overflow_at(void *sp) { ktest_undef_on_stack((unsigned long)sp); }
} // namespace

KTEST(entry, stack_overflow_moves_to_this_cpus_overflow_stack)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		KEXPECT_NE(per_cpu(overflow_stack_ptr, cpu), 0UL);
	cpu = smp_processor_id();
	unsigned long ovf = per_cpu(overflow_stack_ptr, cpu);
	KASSERT_NE(ovf, 0UL);

	// An exception taken 32 bytes above the bottom of a 16 KiB-aligned
	// stack above low memory: its frame would cross into the guard below.
	ram_section k;
	KASSERT_TRUE(k.map(high_section()));
	unsigned long sp = k.virt + kstack_base + 32;
	u32 *ovf_stack = (u32 *)(ovf - PAGE_SIZE);
	for (unsigned int i = 0; i < PAGE_SIZE / 4; i++)
		ovf_stack[i] = 0x0ff57ac4;

	char buf[96];
	KASSERT_TRUE(expect_oops(overflow_at, (void *)sp));
	KEXPECT_TRUE(oops_log_has("Insufficient stack space to handle exception!"));
	unsigned long task_stack = (unsigned long)current->stack;
	snprintf(buf, sizeof(buf), "Task stack:     [0x%08lx..0x%08lx]", task_stack, task_stack + THREAD_SIZE);
	KEXPECT_TRUE(oops_log_has(buf));
	snprintf(buf, sizeof(buf), "Overflow stack: [0x%08lx..0x%08lx]", ovf - PAGE_SIZE, ovf);
	KEXPECT_TRUE(oops_log_has(buf));
	KEXPECT_TRUE(oops_log_has("Internal error: kernel stack overflow: 0 [#"));
	// The entry went to this CPU's overflow stack: a frame record at its
	// top with the overflowed stack pointer and the interrupted pc.
	KEXPECT_EQ(ovf_stack[PAGE_SIZE / 4 - 1], (u32)sp);
	KEXPECT_EQ(ovf_stack[PAGE_SIZE / 4 - 2], (u32)(unsigned long)ktest_undef_on_stack_insn + 4);
	// The report fitted on it.
	KEXPECT_EQ(ovf_stack[0], 0x0ff57ac4u);
}

/*
 * The system-call table from user mode: numbers without a call and the
 * range up to the ARM-private calls give -ENOSYS; a table call returns its
 * result; r4 and r5 come back as they went in.
 */
KTEST(entry, system_call_numbers_from_user_mode)
{
	user_space u;
	KASSERT_TRUE(u.setup());
	struct thread_info *ti = current_thread_info();
	u32 saved_abi = ti->abi_syscall;
	struct {
		unsigned long nr;
		long result;
	} cases[] = {
		{ 452, -ENOSYS },    // just past the table
		{ 0xeffff, -ENOSYS }, // just below the ARM-private calls
		{ 113, -ENOSYS },    // a hole of the table
		{ 7, -ENOSYS },
		{ 159, -EINVAL },     // sched_get_priority_max of policy 0x1111
	};
	for (const auto &c : cases) {
		KASSERT_TRUE(u.run(ktest_user_call, c.nr));
		KEXPECT_EQ((long)user_trap.regs.ARM_r0, c.result);
		KEXPECT_EQ(user_trap.regs.ARM_r7, c.nr);
		KEXPECT_EQ(user_trap.regs.ARM_r4, 0x4444ul);
		KEXPECT_EQ(user_trap.regs.ARM_r5, 0x5555ul);
		KEXPECT_EQ(ti->abi_syscall, (u32)c.nr);
	}
	ti->abi_syscall = saved_abi;
}
