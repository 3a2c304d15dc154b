/*
 * Data and prefetch aborts: the fault status selects a row of a table,
 * whose handler fixes the fault up, signals the user task or oopses.
 */
#include <telvo/oom.h>
#include <telvo/init.h>
#include <telvo/printk.h>
#include <telvo/signal.h>
#include <telvo/sched.h>
#include <telvo/extable.h>
#include <telvo/irqflags.h>
#include <telvo/panic.h>
#include <telvo/bug.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/spectre.h>
#include <asm/fault.h>
#include <asm/memory.h>
#include <telvo/kernel.h>
#include <telvo/uaccess.h>
#include <asm/pgtable.h>
#include <telvo/mm.h>
#include <telvo/preempt.h>

#define FSR_WRITE (1 << 11)
#define FSR_CM (1 << 13)
#define FSR_LNX_PF (1u << 31)

namespace {
int do_bad(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
int do_translation_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
int do_page_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
int do_sect_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
} // namespace

extern "C" {
struct fsr_info fsr_info[32] = {
	{ do_bad, SIGSEGV, 0, "vector exception" },
	{ do_bad, SIGBUS, BUS_ADRALN, "alignment exception" },
	{ do_bad, SIGKILL, 0, "terminal exception" },
	{ do_bad, SIGBUS, BUS_ADRALN, "alignment exception" },
	{ do_bad, SIGBUS, 0, "external abort on linefetch" },
	{ do_translation_fault, SIGSEGV, SEGV_MAPERR, "section translation fault" },
	{ do_bad, SIGBUS, 0, "external abort on linefetch" },
	{ do_page_fault, SIGSEGV, SEGV_MAPERR, "page translation fault" },
	{ do_bad, SIGBUS, 0, "external abort on non-linefetch" },
	{ do_bad, SIGSEGV, SEGV_ACCERR, "section domain fault" },
	{ do_bad, SIGBUS, 0, "external abort on non-linefetch" },
	{ do_bad, SIGSEGV, SEGV_ACCERR, "page domain fault" },
	{ do_bad, SIGBUS, 0, "external abort on translation" },
	{ do_sect_fault, SIGSEGV, SEGV_ACCERR, "section permission fault" },
	{ do_bad, SIGBUS, 0, "external abort on translation" },
	{ do_page_fault, SIGSEGV, SEGV_ACCERR, "page permission fault" },
	{ do_bad, SIGBUS, 0, "unknown 16" },
	{ do_bad, SIGBUS, 0, "unknown 17" },
	{ do_bad, SIGBUS, 0, "unknown 18" },
	{ do_bad, SIGBUS, 0, "unknown 19" },
	{ do_bad, SIGBUS, 0, "lock abort" },
	{ do_bad, SIGBUS, 0, "unknown 21" },
	{ do_bad, SIGBUS, BUS_OBJERR, "imprecise external abort" },
	{ do_bad, SIGBUS, 0, "unknown 23" },
	{ do_bad, SIGBUS, 0, "dcache parity error" },
	{ do_bad, SIGBUS, 0, "unknown 25" },
	{ do_bad, SIGBUS, 0, "unknown 26" },
	{ do_bad, SIGBUS, 0, "unknown 27" },
	{ do_bad, SIGBUS, 0, "unknown 28" },
	{ do_bad, SIGBUS, 0, "unknown 29" },
	{ do_bad, SIGBUS, 0, "unknown 30" },
	{ do_bad, SIGBUS, 0, "unknown 31" },
};

struct fsr_info ifsr_info[32] = {
	{ do_bad, SIGBUS, 0, "unknown 0" },
	{ do_bad, SIGBUS, 0, "unknown 1" },
	{ do_bad, SIGBUS, 0, "debug event" },
	{ do_bad, SIGSEGV, SEGV_ACCERR, "section access flag fault" },
	{ do_bad, SIGBUS, 0, "unknown 4" },
	{ do_translation_fault, SIGSEGV, SEGV_MAPERR, "section translation fault" },
	{ do_bad, SIGSEGV, SEGV_ACCERR, "page access flag fault" },
	{ do_page_fault, SIGSEGV, SEGV_MAPERR, "page translation fault" },
	{ do_bad, SIGBUS, 0, "external abort on non-linefetch" },
	{ do_bad, SIGSEGV, SEGV_ACCERR, "section domain fault" },
	{ do_bad, SIGBUS, 0, "unknown 10" },
	{ do_bad, SIGSEGV, SEGV_ACCERR, "page domain fault" },
	{ do_bad, SIGBUS, 0, "external abort on translation" },
	{ do_sect_fault, SIGSEGV, SEGV_ACCERR, "section permission fault" },
	{ do_bad, SIGBUS, 0, "external abort on translation" },
	{ do_page_fault, SIGSEGV, SEGV_ACCERR, "page permission fault" },
	{ do_bad, SIGBUS, 0, "unknown 16" },
	{ do_bad, SIGBUS, 0, "unknown 17" },
	{ do_bad, SIGBUS, 0, "unknown 18" },
	{ do_bad, SIGBUS, 0, "unknown 19" },
	{ do_bad, SIGBUS, 0, "unknown 20" },
	{ do_bad, SIGBUS, 0, "unknown 21" },
	{ do_bad, SIGBUS, 0, "unknown 22" },
	{ do_bad, SIGBUS, 0, "unknown 23" },
	{ do_bad, SIGBUS, 0, "unknown 24" },
	{ do_bad, SIGBUS, 0, "unknown 25" },
	{ do_bad, SIGBUS, 0, "unknown 26" },
	{ do_bad, SIGBUS, 0, "unknown 27" },
	{ do_bad, SIGBUS, 0, "unknown 28" },
	{ do_bad, SIGBUS, 0, "unknown 29" },
	{ do_bad, SIGBUS, 0, "unknown 30" },
	{ do_bad, SIGBUS, 0, "unknown 31" },
};
}

static inline unsigned int fsr_fs(unsigned int fsr)
{
	return ((fsr >> 6) & 0x10) | (fsr & 0xf);
}

extern "C" void hook_fault_code(int nr, fsr_fn_t fn, int sig, int code, const char *name)
{
	if (nr < 0 || nr >= (int)ARRAY_SIZE(fsr_info))
		BUG();
	fsr_info[nr].fn = fn;
	fsr_info[nr].sig = sig;
	fsr_info[nr].code = code;
	fsr_info[nr].name = name;
}

extern "C" void hook_ifault_code(int nr, fsr_fn_t fn, int sig, int code, const char *name)
{
	if (nr < 0 || nr >= (int)ARRAY_SIZE(ifsr_info))
		BUG();
	ifsr_info[nr].fn = fn;
	ifsr_info[nr].sig = sig;
	ifsr_info[nr].code = code;
	ifsr_info[nr].name = name;
}

// The rows that differ on ARMv6 and later (all processors of this system).
extern "C" int exceptions_init(void)
{
	hook_fault_code(4, do_translation_fault, SIGSEGV, SEGV_MAPERR, "I-cache maintenance fault");
	hook_fault_code(3, do_bad, SIGSEGV, SEGV_MAPERR, "section access flag fault");
	hook_fault_code(6, do_bad, SIGSEGV, SEGV_MAPERR, "page access flag fault");
	return 0;
}
arch_initcall(exceptions_init);

extern "C" bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size)
{
	unsigned long addr = (unsigned long)unsafe_src;
	return addr >= TASK_SIZE && ULONG_MAX - addr >= size;
}

extern "C" int fixup_exception(struct pt_regs *regs)
{
	const struct exception_table_entry *fixup = search_exception_tables(instruction_pointer(regs));
	if (!fixup)
		return 0;
	regs->ARM_pc = fixup->fixup;
	return 1;
}

/*
 * The page-table walk for addr. TODO: process address spaces; until they
 * exist every walk is of the kernel's table.
 */
extern "C" void show_pte(const char *lvl, struct mm_struct *mm, unsigned long addr)
{
	(void)mm;
	u32 *pgd = swapper_pg_dir;
	u32 pmd = pgd[(addr >> 21) * 2];

	printk("%s[%08lx] *pgd=%08llx", lvl, addr, (unsigned long long)pmd);
	do {
		if (!pmd)
			break;
		if (pmd & 2) {
			pr_cont("(bad)");
			break;
		}
		// Second-level tables come from the linear map (no high memory yet).
		u32 *pte = (u32 *)__va(pmd & ~0xfffu) + ((addr >> 12) & 0x1ff);
		pr_cont(", *pte=%08llx", (unsigned long long)pte[0]);
		pr_cont(", *ppte=%08llx", (unsigned long long)pte[512]);
	} while (0);
	pr_cont("\n");
}

extern "C" __noreturn void die_kernel_fault(const char *msg, struct mm_struct *mm, unsigned long addr,
					    unsigned int fsr, struct pt_regs *regs)
{
	bust_spinlocks(1);
	pr_alert("8<--- cut here ---\n");
	pr_alert("Unable to handle kernel %s at virtual address %08lx\n", msg, addr);
	show_pte(KERN_ALERT, mm, addr);
	die("Oops", regs, fsr);
	bust_spinlocks(0);
	make_task_dead(SIGKILL);
}

static void __do_kernel_fault(struct mm_struct *mm, unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	if (fixup_exception(regs))
		return;
	die_kernel_fault(addr < 4096 ? "NULL pointer dereference" : "paging request", mm, addr, fsr, regs);
}

static void __do_user_fault(unsigned long addr, unsigned int fsr, unsigned int sig, int code, struct pt_regs *regs)
{
	struct task_struct *tsk = current;

	if (addr > TASK_SIZE)
		harden_branch_predictor();
	tsk->thread.address = addr;
	tsk->thread.error_code = fsr;
	tsk->thread.trap_no = 14;
	force_sig_fault(sig, code, (void __user *)addr);
}

extern "C" void do_bad_area(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	if (user_mode(regs))
		__do_user_fault(addr, fsr, SIGSEGV, SEGV_MAPERR, regs);
	else
		__do_kernel_fault(current->active_mm, addr, fsr, regs);
}

namespace {
int do_bad(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	return 1;
}

// Results private to this file: no mapping, or one that forbids the access.
#define VM_FAULT_BADMAP ((vm_fault_t)0x010000)
#define VM_FAULT_BADACCESS ((vm_fault_t)0x020000)

/*
 * A fault where sleeping is not allowed never reaches the mmap lock.
 * TODO: the task's page-fault-disable count; until it exists only the
 * preemption count says so.
 */
inline bool faulthandler_disabled(void)
{
	return preempt_count() != 0;
}

int do_page_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	vm_fault_t fault;
	unsigned int flags = FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE | FAULT_FLAG_INTERRUPTIBLE;
	unsigned long vm_flags = VM_ACCESS_FLAGS;

	// TODO: the kprobe fault hook, once kernel probes exist.
	if (interrupts_enabled(regs))
		local_irq_enable();

	if (faulthandler_disabled() || !mm)
		goto no_context;

	if (user_mode(regs))
		flags |= FAULT_FLAG_USER;

	// A cache-maintenance operation on a read-only page is not a write.
	if ((fsr & FSR_WRITE) && !(fsr & FSR_CM)) {
		vm_flags = VM_WRITE;
		flags |= FAULT_FLAG_WRITE;
	}

	if (fsr & FSR_LNX_PF) {
		vm_flags = VM_EXEC;
		if ((fsr_fs(fsr) & 0x1d) == 0xd && !user_mode(regs))
			die_kernel_fault("execution of memory", mm, addr, fsr, regs);
	}
	// TODO: the software page-fault perf event.

retry:
	vma = lock_mm_and_find_vma(mm, addr, regs);
	if (!vma) {
		fault = VM_FAULT_BADMAP;
		goto bad_area;
	}
	if (!(vma->vm_flags & vm_flags))
		fault = VM_FAULT_BADACCESS;
	else
		fault = handle_mm_fault(vma, addr & PAGE_MASK, flags, regs);

	// The lock is released when the fault handler retries or completed.
	if (fault & VM_FAULT_RETRY) {
		if (fatal_signal_pending(current) ||
		    (user_mode(regs) && (current_thread_info()->flags & (_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL)))) {
			if (!user_mode(regs))
				goto no_context;
			return 0;
		}
	}
	if (fault & VM_FAULT_COMPLETED)
		return 0;
	if (!(fault & VM_FAULT_ERROR) && (fault & VM_FAULT_RETRY)) {
		flags |= FAULT_FLAG_TRIED;
		goto retry;
	}

	mmap_read_unlock(mm);
	if (!(fault & (VM_FAULT_ERROR | VM_FAULT_BADMAP | VM_FAULT_BADACCESS)))
		return 0;

bad_area:
	if (!user_mode(regs))
		goto no_context;
	if (fault & VM_FAULT_OOM) {
		pagefault_out_of_memory();
		return 0;
	}
	if (fault & VM_FAULT_SIGBUS)
		__do_user_fault(addr, fsr, SIGBUS, BUS_ADRERR, regs);
	else
		__do_user_fault(addr, fsr, SIGSEGV, fault == VM_FAULT_BADACCESS ? SEGV_ACCERR : SEGV_MAPERR, regs);
	return 0;

no_context:
	__do_kernel_fault(mm, addr, fsr, regs);
	return 0;
}

/*
 * A kernel address missing from the table in use is copied from the
 * kernel's own table (vmalloc, module and I/O mappings made after the
 * table was created).
 */
int do_translation_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	if (addr < TASK_SIZE)
		return do_page_fault(addr, fsr, regs);
	if (interrupts_enabled(regs))
		local_irq_enable();
	if (user_mode(regs)) {
		do_bad_area(addr, fsr, regs);
		return 0;
	}

	unsigned long ttbr0;
	__asm__("mrc p15, 0, %0, c2, c0, 0" : "=r"(ttbr0));
	u32 *pgd = (u32 *)__va(ttbr0 & ~0x3fffUL);
	u32 *pgd_k = swapper_pg_dir;
	unsigned int index = (addr >> 21) * 2;

	if (!pgd_k[index + ((addr >> 20) & 1)]) {
		do_bad_area(addr, fsr, regs);
		return 0;
	}
	pgd[index] = pgd_k[index];
	pgd[index + 1] = pgd_k[index + 1];
	// The table walker does not snoop the data cache on a uniprocessor.
	__asm__ volatile("mcr p15, 0, %0, c7, c10, 1\n\tdsb ishst" : : "r"(&pgd[index]) : "memory");
	return 0;
}

int do_sect_fault(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	if (interrupts_enabled(regs))
		local_irq_enable();
	do_bad_area(addr, fsr, regs);
	return 0;
}

int early_abort_handler(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	pr_warn("Hit pending asynchronous external abort (FSR=0x%08x) during first unmask, this is most likely caused by a firmware/bootloader bug.\n",
		fsr);
	return 0;
}
} // namespace

extern "C" void do_DataAbort(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	const struct fsr_info *inf = fsr_info + fsr_fs(fsr);

	if (!inf->fn(addr, fsr & ~FSR_LNX_PF, regs))
		return;
	pr_alert("8<--- cut here ---\n");
	pr_alert("Unhandled fault: %s (0x%03x) at 0x%08lx\n", inf->name, fsr, addr);
	show_pte(KERN_ALERT, current->mm, addr);
	arm_notify_die("", regs, inf->sig, inf->code, (void __user *)addr, fsr, 0);
}

extern "C" void do_PrefetchAbort(unsigned long addr, unsigned int ifsr, struct pt_regs *regs)
{
	const struct fsr_info *inf = ifsr_info + fsr_fs(ifsr);

	if (!inf->fn(addr, ifsr | FSR_LNX_PF, regs))
		return;
	pr_alert("8<--- cut here ---\n");
	pr_alert("Unhandled prefetch abort: %s (0x%03x) at 0x%08lx\n", inf->name, ifsr, addr);
	arm_notify_die("", regs, inf->sig, inf->code, (void __user *)addr, ifsr, 0);
}

// An abort left pending by the boot loader is reported once and ignored.
extern "C" void early_abt_enable(void)
{
	fsr_info[22].fn = early_abort_handler;
	__asm__ volatile("cpsie a" ::: "memory");
	fsr_info[22].fn = do_bad;
}
