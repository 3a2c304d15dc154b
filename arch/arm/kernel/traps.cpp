/*
 * Traps: undefined instructions and their hooks, the ARM-private system
 * calls, bad exception modes, and the oops report (die).
 */
#include <telvo/init.h>
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/kernel.h>
#include <telvo/list.h>
#include <telvo/spinlock.h>
#include <telvo/irqflags.h>
#include <telvo/preempt.h>
#include <telvo/percpu.h>
#include <telvo/slab.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/panic.h>
#include <telvo/bug.h>
#include <telvo/kdebug.h>
#include <telvo/mm.h>
#include <telvo/errno.h>
#include <telvo/uaccess.h>
#include <telvo/irq_regs.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/vectors.h>
#include <asm/memory.h>
#include <asm/cacheflush.h>
#include <asm/unwind.h>
#include <telvo/dump_stack.h>
#include <telvo/module.h>
#include <telvo/context_tracking.h>

// The kernel's writable alias of the vector page, set by early_trap_init.
void *vectors_page;

// Top of each CPU's overflow stack (the entry code switches to it).
DEFINE_PER_CPU(unsigned long, overflow_stack_ptr);

static const char *const handler[] = {
	"prefetch abort", "data abort", "address exception", "interrupt", "undefined instruction",
};

static const char *const processor_modes[] = {
	"USER_26", "FIQ_26", "IRQ_26", "SVC_26", "UK4_26", "UK5_26", "UK6_26", "UK7_26",
	"UK8_26", "UK9_26", "UK10_26", "UK11_26", "UK12_26", "UK13_26", "UK14_26", "UK15_26",
	"USER_32", "FIQ_32", "IRQ_32", "SVC_32", "UK4_32", "UK5_32", "MON_32", "ABT_32",
	"UK8_32", "UK9_32", "HYP_32", "UND_32", "UK12_32", "UK13_32", "UK14_32", "SYS_32",
};

static const char *const isa_modes[] = { "ARM", "Thumb", "Jazelle", "ThumbEE" };

#define __ARM_NR_BASE 0x0f0000
#define PER_DEFAULT 0 // the default personality

static inline bool in_interrupt_context(void)
{
	return preempt_count() & (HARDIRQ_MASK | NMI_MASK | SOFTIRQ_MASK);
}

/*
 * Reads of user memory for the trap paths: 0, or -EFAULT when the address
 * is not readable from user mode.
 * TODO: get_user of the user-access primitives, once they exist.
 */
template <typename T> static int read_user(T *val, const void __user *addr)
{
	static_assert(sizeof(T) == 2 || sizeof(T) == 4);
	unsigned long v, dacr;
	int err = 0;

	__asm__ volatile("mrc p15, 0, %0, c3, c0, 0" : "=r"(dacr));
	__asm__ volatile("mcr p15, 0, %0, c3, c0, 0\n\tisb" : : "r"(DACR_UACCESS_ENABLE) : "memory");
#define READ_USER(insn)                                                           \
	__asm__ volatile("1:	" insn "	%1, [%2]\n"                          \
			 "2:\n"                                                   \
			 "	.pushsection .text.fixup, \"ax\"\n"                 \
			 "	.align	2\n"                                        \
			 "3:	mov	%0, %3\n"                                   \
			 "	mov	%1, #0\n"                                   \
			 "	b	2b\n"                                       \
			 "	.popsection\n"                                      \
			 "	.pushsection __ex_table, \"a\"\n"                   \
			 "	.align	3\n"                                        \
			 "	.long	1b, 3b\n"                                   \
			 "	.popsection"                                        \
			 : "+r"(err), "=&r"(v)                                    \
			 : "r"(addr), "i"(-EFAULT)                                \
			 : "memory")
	if constexpr (sizeof(T) == 2)
		READ_USER("ldrht");
	else
		READ_USER("ldrt");
#undef READ_USER
	__asm__ volatile("mcr p15, 0, %0, c3, c0, 0\n\tisb" : : "r"(dacr) : "memory");
	*val = (T)v;
	return err;
}

/* Undefined-instruction hooks, newest first. */
static LIST_HEAD(undef_hook);
static DEFINE_RAW_SPINLOCK(undef_lock);

extern "C" void register_undef_hook(struct undef_hook *hook)
{
	Guard<raw_spinlock_t, IrqSave> guard(&undef_lock);

	list_add(&hook->node, &undef_hook);
}

extern "C" void unregister_undef_hook(struct undef_hook *hook)
{
	Guard<raw_spinlock_t, IrqSave> guard(&undef_lock);

	list_del(&hook->node);
}

// Of several matching hooks the earliest registered (last in the list) wins.
static int call_undef_hook(struct pt_regs *regs, unsigned int instr)
{
	int (*fn)(struct pt_regs *regs, unsigned int instr) = nullptr;
	struct undef_hook *hook;
	Guard<raw_spinlock_t, IrqSave> guard(&undef_lock);

	list_for_each_entry(hook, &undef_hook, node)
		if ((instr & hook->instr_mask) == hook->instr_val &&
		    (regs->ARM_cpsr & hook->cpsr_mask) == hook->cpsr_val)
			fn = hook->fn;
	guard.unlock();

	return fn ? fn(regs, instr) : 1;

}

extern "C" void do_undefinstr(struct pt_regs *regs)
{
	void __user *pc = (void __user *)instruction_pointer(regs);
	unsigned int instr;

	if (processor_mode(regs) == SVC_MODE) {
		instr = *(const u32 *)pc;
	} else if (thumb_mode(regs)) {
		u16 first, second;
		if (read_user(&first, pc))
			goto die_sig;
		instr = first;
		if (first >= 0xe800) {
			if (read_user(&second, (const char __user *)pc + 2))
				goto die_sig;
			instr = (instr << 16) | second;
		}
	} else {
		u32 word;
		if (read_user(&word, pc))
			goto die_sig;
		instr = word;
	}

	if (call_undef_hook(regs, instr) == 0)
		return;

die_sig:
	arm_notify_die("Oops - undefined instruction", regs, SIGILL, ILL_ILLOPC, pc, 0, 6);
}

extern "C" void ptrace_break(struct pt_regs *regs)
{
	force_sig_fault(SIGTRAP, TRAP_BRKPT, (void __user *)instruction_pointer(regs));
}

static int break_trap(struct pt_regs *regs, unsigned int instr)
{
	ptrace_break(regs);
	return 0;
}

static struct undef_hook arm_break_hook = {
	.node = {},
	.instr_mask = 0x0fffffff,
	.instr_val = 0x07f001f0,
	.cpsr_mask = PSR_T_BIT,
	.cpsr_val = 0,
	.fn = break_trap,
};

static struct undef_hook thumb_break_hook = {
	.node = {},
	.instr_mask = 0xffffffff,
	.instr_val = 0x0000de01,
	.cpsr_mask = PSR_T_BIT,
	.cpsr_val = PSR_T_BIT,
	.fn = break_trap,
};

static struct undef_hook thumb2_break_hook = {
	.node = {},
	.instr_mask = 0xffffffff,
	.instr_val = 0xf7f0a000,
	.cpsr_mask = PSR_T_BIT,
	.cpsr_val = PSR_T_BIT,
	.fn = break_trap,
};

// The breakpoint instructions of debuggers.
extern "C" int ptrace_break_init(void)
{
	register_undef_hook(&arm_break_hook);
	register_undef_hook(&thumb_break_hook);
	register_undef_hook(&thumb2_break_hook);
	return 0;
}
core_initcall(ptrace_break_init);

/*
 * The oops report.
 */
extern "C" int is_valid_bugaddr(unsigned long pc)
{
	u32 insn;

	if (get_kernel_nofault(insn, (const u32 *)pc))
		return 0;
	return insn == BUG_INSTR_VALUE;
}

extern "C" void dump_mem(const char *lvl, const char *str, unsigned long bottom, unsigned long top)
{
	printk("%s%s(0x%08lx to 0x%08lx)\n", lvl, str, bottom, top);

	for (unsigned long first = bottom & ~31UL; first < top; first += 32) {
		char line[sizeof(" 12345678") * 8 + 1];
		unsigned long p = first;

		memset(line, ' ', sizeof(line));
		line[sizeof(line) - 1] = '\0';
		for (int i = 0; i < 8 && p < top; i++, p += 4) {
			if (p >= bottom) {
				u32 val;
				if (!get_kernel_nofault(val, (const u32 *)p))
					snprintf(line + i * 9, 10, " %08lx", (unsigned long)val);
				else
					snprintf(line + i * 9, 10, " ????????");
			}
		}
		printk("%s%04lx:%s\n", lvl, first & 0xffff, line);
	}
}

static void dump_instr(const char *lvl, struct pt_regs *regs)
{
	unsigned long addr = instruction_pointer(regs);
	const bool thumb = thumb_mode(regs);
	const int width = thumb ? 4 : 8;
	char str[sizeof("00000000 ") * 5 + 2 + sizeof("bad PC value")];
	char *p = str;
	char *end = str + sizeof(str);

	str[0] = 0;
	for (int i = -4; i < 1 + !!thumb; i++) {
		unsigned int val;
		int bad;

		if (thumb) {
			u16 tmp;
			const u16 *where = (const u16 *)addr + i;
			bad = user_mode(regs) ? read_user(&tmp, where) : get_kernel_nofault(tmp, where);
			val = tmp;
		} else {
			u32 tmp;
			const u32 *where = (const u32 *)addr + i;
			bad = user_mode(regs) ? read_user(&tmp, where) : get_kernel_nofault(tmp, where);
			val = tmp;
		}
		if (bad) {
			p += snprintf(p, end - p, "bad PC value");
			break;
		}
		p += snprintf(p, end - p, i == 0 ? "(%0*x) " : "%0*x ", width, val);
	}
	printk("%sCode: %s\n", lvl, str);
}

extern "C" void dump_backtrace_entry(unsigned long where, unsigned long from, unsigned long frame,
				     const char *loglvl)
{
	unsigned long end = frame + 4 + sizeof(struct pt_regs);

	printk("%s %ps from %pS\n", loglvl, (void *)where, (void *)from);
	// An exception frame follows the entry code's own frame record.
	if (in_entry_text(from) && end <= ALIGN_DOWN(frame, THREAD_SIZE) + THREAD_SIZE)
		dump_mem(loglvl, "Exception stack", frame + 4, end);
}

extern "C" void dump_backtrace(struct pt_regs *regs, struct task_struct *tsk, const char *loglvl)
{
	unwind_backtrace(regs, tsk, loglvl);
}

extern "C" void show_stack(struct task_struct *tsk, unsigned long *sp, const char *loglvl)
{
	dump_backtrace(nullptr, tsk, loglvl);
}

static unsigned int read_sctlr(void)
{
	unsigned int v;
	__asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
	return v;
}

extern "C" void __show_regs(struct pt_regs *regs)
{
	unsigned long flags = regs->ARM_cpsr;
	char buf[64];

	show_regs_print_info(KERN_DEFAULT);

	printk("PC is at %pS\n", (void *)instruction_pointer(regs));
	printk("LR is at %pS\n", (void *)regs->ARM_lr);
	printk("pc : [<%08lx>]    lr : [<%08lx>]    psr: %08lx\n", regs->ARM_pc, regs->ARM_lr, regs->ARM_cpsr);
	printk("sp : %08lx  ip : %08lx  fp : %08lx\n", regs->ARM_sp, regs->ARM_ip, regs->ARM_fp);
	printk("r10: %08lx  r9 : %08lx  r8 : %08lx\n", regs->ARM_r10, regs->ARM_r9, regs->ARM_r8);
	printk("r7 : %08lx  r6 : %08lx  r5 : %08lx  r4 : %08lx\n", regs->ARM_r7, regs->ARM_r6, regs->ARM_r5,
	       regs->ARM_r4);
	printk("r3 : %08lx  r2 : %08lx  r1 : %08lx  r0 : %08lx\n", regs->ARM_r3, regs->ARM_r2, regs->ARM_r1,
	       regs->ARM_r0);

	buf[0] = flags & PSR_N_BIT ? 'N' : 'n';
	buf[1] = flags & PSR_Z_BIT ? 'Z' : 'z';
	buf[2] = flags & PSR_C_BIT ? 'C' : 'c';
	buf[3] = flags & PSR_V_BIT ? 'V' : 'v';
	buf[4] = '\0';

	unsigned int domain = user_mode(regs) ? DACR_UACCESS_ENABLE : to_svc_pt_regs(regs)->dacr;
	const char *segment = ((domain >> 2) & 3) ? "user" : "none";

	printk("Flags: %s  IRQs o%s  FIQs o%s  Mode %s  ISA %s  Segment %s\n", buf,
	       interrupts_enabled(regs) ? "n" : "ff", fast_interrupts_enabled(regs) ? "n" : "ff",
	       processor_modes[processor_mode(regs)], isa_modes[isa_mode(regs)], segment);

	unsigned int transbase;
	__asm__ volatile("mrc p15, 0, %0, c2, c0, 0" : "=r"(transbase));
	snprintf(buf, sizeof(buf), "  Table: %08x  DAC: %08x", transbase, domain);
	printk("Control: %08x%s\n", read_sctlr(), buf);
}

extern "C" void __show_regs_alloc_free(struct pt_regs *regs)
{
	for (int i = 0; i < 13; i++) {
		pr_alert("Register r%d information:", i);
		mem_dump_obj((void *)regs->uregs[i]);
	}
}

extern "C" void show_regs(struct pt_regs *regs)
{
	__show_regs(regs);
	dump_backtrace(regs, nullptr, KERN_DEFAULT);
}

static int die_counter;

static int __die(const char *str, int err, struct pt_regs *regs)
{
	struct task_struct *tsk = current;

	printk(KERN_EMERG "Internal error: %s: %x [#%d] PREEMPT_RT SMP ARM\n", str, err, ++die_counter);

	// A debugger or probe may take the oops over.
	if (notify_die(DIE_OOPS, str, regs, err, tsk->thread.trap_no, SIGSEGV) == NOTIFY_STOP)
		return 1;

	print_modules();
	__show_regs(regs);
	__show_regs_alloc_free(regs);
	printk(KERN_EMERG "Process %.*s (pid: %d, stack limit = 0x%p)\n", (int)sizeof(tsk->comm), tsk->comm,
	       task_pid_nr(tsk), tsk->stack);

	if (!user_mode(regs) || in_interrupt_context()) {
		// The top of the 8 KiB stack that holds sp (sp may be its top).
		unsigned long top = ALIGN_DOWN(regs->ARM_sp - 1, THREAD_SIZE) + THREAD_SIZE;
		dump_mem(KERN_EMERG, "Stack: ", regs->ARM_sp, top);
		dump_backtrace(regs, tsk, KERN_EMERG);
		dump_instr(KERN_EMERG, regs);
	}
	return 0;
}

// Serialises oops reports; a nested oops on the owning CPU goes through.
static DEFINE_RAW_SPINLOCK(die_lock);
static int die_owner = -1;
static unsigned int die_nest_count;

static unsigned long oops_begin(void)
{
	unsigned long flags;
	int cpu;

	oops_enter();
	local_irq_save(flags);
	cpu = smp_processor_id();
	if (!raw_spin_trylock(&die_lock)) {
		if (cpu != READ_ONCE(die_owner))
			raw_spin_lock(&die_lock);
	}
	die_nest_count++;
	die_owner = cpu;
	console_verbose();
	bust_spinlocks(1);
	return flags;
}

static void oops_end(unsigned long flags, struct pt_regs *regs, int signr)
{
	// TODO: start a crash kernel when one is loaded for this oops.
	bust_spinlocks(0);
	die_owner = -1;
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	die_nest_count--;
	if (!die_nest_count)
		raw_spin_unlock(&die_lock);
	local_irq_restore(flags);
	oops_exit();

	if (in_interrupt_context())
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");
	if (signr)
		make_task_dead(signr);
}

extern "C" void die(const char *str, struct pt_regs *regs, int err)
{
	enum bug_trap_type bug_type = BUG_TRAP_TYPE_NONE;
	unsigned long flags = oops_begin();
	int sig = SIGSEGV;

	if (!user_mode(regs))
		bug_type = report_bug(regs->ARM_pc, regs);
	if (bug_type != BUG_TRAP_TYPE_NONE)
		str = "Oops - BUG";

	if (__die(str, err, regs))
		sig = 0;

	oops_end(flags, regs, sig);
}

extern "C" void arm_notify_die(const char *str, struct pt_regs *regs, int signo, int si_code, void __user *addr,
			       unsigned long err, unsigned long trap)
{
	if (user_mode(regs)) {
		current->thread.error_code = err;
		current->thread.trap_no = trap;
		force_sig_fault(signo, si_code, addr);
	} else {
		die(str, regs, err);
	}
}

extern "C" __noreturn void bad_mode(struct pt_regs *regs, int reason)
{
	console_verbose();
	pr_crit("Bad mode in %s handler detected\n", handler[reason]);
	die("Oops - bad mode", regs, 0);
	local_irq_disable();
	panic("bad mode");
}

/*
 * The ARM-private system calls.
 */
static long bad_syscall(int n, struct pt_regs *regs)
{
	if (current->personality != PER_DEFAULT) {
		send_sig(SIGSEGV, current, 1);
		return regs->ARM_r0;
	}
	arm_notify_die("Oops - bad syscall", regs, SIGILL, ILL_ILLTRP,
		       (void __user *)(instruction_pointer(regs) - (thumb_mode(regs) ? 2 : 4)), n, 0);
	return regs->ARM_r0;
}

/*
 * TODO: the user-range cache maintenance of the cache operations (with its
 * fault fix-ups). No user address space exists yet, so no user range is
 * mapped and there is nothing to make coherent.
 */
static int flush_icache_user_range(unsigned long start, unsigned long end)
{
	(void)start;
	(void)end;
	return 0;
}

static long do_cache_op(unsigned long start, unsigned long end, int flags)
{
	if (end < start || flags)
		return -EINVAL;
	if (end - start > TASK_SIZE || end > TASK_SIZE)
		return -EFAULT;

	while (start < end) {
		unsigned long chunk = min(end - start, PAGE_SIZE);

		if (fatal_signal_pending(current))
			return 0;
		int ret = flush_icache_user_range(start, start + chunk);
		if (ret)
			return ret;
		start += chunk;
	}
	return 0;
}

extern "C" long arm_syscall(int no, struct pt_regs *regs)
{
	if ((no >> 16) != (__ARM_NR_BASE >> 16))
		return bad_syscall(no, regs);

	switch (no & 0xffff) {
	case 0: // branch through zero
		arm_notify_die("branch through zero", regs, SIGSEGV, SEGV_MAPERR, nullptr, 0, 0);
		return 0;

	case 1: // breakpoint
		regs->ARM_pc -= thumb_mode(regs) ? 2 : 4;
		ptrace_break(regs);
		return regs->ARM_r0;

	case 2: // cacheflush (start, end, flags)
		return do_cache_op(regs->ARM_r0, regs->ARM_r1, regs->ARM_r2);

	case 3: // usr26: no 26-bit mode on these processors
	case 4: // usr32
		break;

	case 5: // set_tls: the user thread register gets it on return to user mode
		current_thread_info()->tp_value[0] = regs->ARM_r0;
		return 0;

	case 6: // get_tls
		return current_thread_info()->tp_value[0];

	default:
		if ((no & 0xffff) <= 0x7ff)
			return -ENOSYS;
		break;
	}

	arm_notify_die("Oops - bad syscall(2)", regs, SIGILL, ILL_ILLTRP,
		       (void __user *)(instruction_pointer(regs) - (thumb_mode(regs) ? 2 : 4)), no, 0);
	return 0;
}

/*
 * Small reports.
 */
// Called by the division routines (arch/arm/lib) when the divisor is 0;
// they return 0 afterwards.
extern "C" void __div0(void)
{
	pr_err("Division by zero in kernel.\n");
	dump_stack();
}

extern "C" __noreturn void __readwrite_bug(const char *fn)
{
	pr_err("%s called, but not implemented\n", fn);
	BUG();
}

extern "C" void __pmd_error(const char *file, int line, unsigned long long pmd)
{
	pr_err("%s:%d: bad pmd %08llx.\n", file, line, pmd);
}

extern "C" void __pgd_error(const char *file, int line, unsigned long long pgd)
{
	pr_err("%s:%d: bad pgd %08llx.\n", file, line, pgd);
}

extern "C" __noreturn void abort(void)
{
	BUG();
}

/*
 * FIQs are handled as non-maskable interrupts: no device handler runs here.
 * TODO: the hardware-latency and OS-noise tracer callbacks.
 */
extern "C" void handle_fiq_as_nmi(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	BUG_ON(in_nmi() == NMI_MASK);
	preempt_count_add(NMI_OFFSET + HARDIRQ_OFFSET);
	ct_nmi_enter();

	ct_nmi_exit();
	BUG_ON(!in_nmi());
	preempt_count_sub(NMI_OFFSET + HARDIRQ_OFFSET);
	set_irq_regs(old_regs);
}

extern "C" __noreturn void handle_bad_stack(struct pt_regs *regs)
{
	unsigned long tsk_stk = (unsigned long)current->stack;
	unsigned long irq_stk = this_cpu_read(irq_stack_ptr);
	unsigned long ovf_stk = this_cpu_read(overflow_stack_ptr);

	console_verbose();
	pr_emerg("Insufficient stack space to handle exception!");
	pr_emerg("Task stack:     [0x%08lx..0x%08lx]\n", tsk_stk, tsk_stk + THREAD_SIZE);
	pr_emerg("IRQ stack:      [0x%08lx..0x%08lx]\n", irq_stk - THREAD_SIZE, irq_stk);
	pr_emerg("Overflow stack: [0x%08lx..0x%08lx]\n", ovf_stk - PAGE_SIZE, ovf_stk);

	die("kernel stack overflow", regs, 0);
	panic("kernel stack overflow");
}

// Gives every possible CPU its overflow stack.
extern "C" int allocate_overflow_stacks(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		void *stack = kmalloc(PAGE_SIZE, GFP_KERNEL);
		if (WARN_ON(!stack))
			return -ENOMEM;
		per_cpu(overflow_stack_ptr, cpu) = (unsigned long)stack + PAGE_SIZE;
	}
	return 0;
}
early_initcall(allocate_overflow_stacks);

/*
 * Installs the vector page (the vectors, the undefined-instruction fill and
 * the kuser helpers at its top) and the stub page behind it. vectors_base
 * is the kernel's alias of the two zeroed pages mapped at 0xffff0000.
 */
extern "C" void early_trap_init(void *vectors_base)
{
	u32 *vectors = (u32 *)vectors_base;
	u8 *base = (u8 *)vectors_base;
	size_t kuser_size = (size_t)((const u8 *)__kuser_helper_end - (const u8 *)__kuser_helper_start);

	vectors_page = vectors_base;
	for (unsigned int i = 0; i < PAGE_SIZE / sizeof(u32); i++)
		vectors[i] = VECTORS_FILL_INSTR;
	memcpy(base, __vectors_start, (const u8 *)__vectors_end - (const u8 *)__vectors_start);
	memcpy(base + PAGE_SIZE, __stubs_start, (const u8 *)__stubs_end - (const u8 *)__stubs_start);
	memcpy(base + PAGE_SIZE - kuser_size, __kuser_helper_start, kuser_size);

	// __kuser_get_tls reads the hardware register, which these processors have.
	u32 *get_tls = (u32 *)(base + 0xfe0);
	get_tls[0] = get_tls[2];

	flush_icache_range((unsigned long)base, (unsigned long)base + 2 * PAGE_SIZE);
}
