// Threads: context switch, idle and restart.
#include <telvo/percpu.h>
#include <telvo/sched.h>
#include <asm/traps.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <telvo/string.h>
#include <telvo/sched/task.h>
#include <telvo/errno.h>
#include <telvo/notifier.h>
#include <telvo/irqflags.h>
#include <asm/memory.h>
#include <asm/proc-fns.h>
#include <asm/thread_notify.h>
#include <telvo/sched/idle.h>
#include <telvo/binfmts.h>
#include <telvo/mm.h>
#include <telvo/random.h>
#include <asm/elf.h>
#include <asm/procinfo.h>
#include <asm/cputype.h>
#include <asm/sigframe.h>
#include <asm/vdso.h>
#include <telvo/rwsem.h>
#include <telvo/err.h>
#include <telvo/mman.h>

/*
 * The task running on each CPU, reloaded into the thread register on every
 * entry from user mode; __switch_to stores the next task here.
 */
DEFINE_PER_CPU(struct task_struct *, __entry_task);

extern "C" {
struct atomic_notifier_head thread_notify_head = ATOMIC_NOTIFIER_INIT(thread_notify_head);
}

namespace {

struct pt_regs *thread_regs(struct task_struct *p) { return task_pt_regs(p); }

unsigned long read_tpidrurw(void)
{
	unsigned long v;
	__asm__ volatile("mrc p15, 0, %0, c13, c0, 2" : "=r"(v));
	return v;
}

void write_tpidrurw(unsigned long v)
{
	__asm__ volatile("mcr p15, 0, %0, c13, c0, 2" : : "r"(v));
}

void thread_notify(unsigned long event, struct thread_info *ti)
{
	if (!atomic_notifier_call_chain_is_empty(&thread_notify_head))
		atomic_notifier_call_chain(&thread_notify_head, event, ti);
}

} // namespace

/*
 * A kernel thread enters fn(arg) from ret_from_fork; a user thread returns
 * to user mode with its parent's registers, r0 = 0 and, when given, its own
 * stack. The child keeps the parent's TLS unless CLONE_SETTLS is passed.
 */
extern "C" int copy_thread(struct task_struct *p, const struct kernel_clone_args *args)
{
	struct thread_info *ti = &p->thread_info;
	struct pt_regs *childregs = thread_regs(p);

	memset(&ti->cpu_context, 0, sizeof(ti->cpu_context));
	if (!args->fn) {
		*childregs = *thread_regs(current);
		childregs->ARM_r0 = 0;
		if (args->stack)
			childregs->ARM_sp = args->stack;
	} else {
		memset(childregs, 0, sizeof(*childregs));
		ti->cpu_context.r4 = (u32)(uintptr_t)args->fn_arg;
		ti->cpu_context.r5 = (u32)(uintptr_t)args->fn;
		childregs->ARM_cpsr = SVC_MODE;
	}
	ti->cpu_context.sp = (u32)(uintptr_t)childregs;
	ti->cpu_context.pc = (u32)(uintptr_t)ret_from_fork;

	// TODO: clear the child's hardware breakpoints with ptrace support.
	if (args->flags & CLONE_SETTLS)
		ti->tp_value[0] = args->tls;
	ti->tp_value[1] = read_tpidrurw();

	thread_notify(THREAD_NOTIFY_COPY, ti);
	return 0;
}

// At exec: the new program starts without TLS or coprocessor history.
extern "C" void flush_thread(void)
{
	struct thread_info *ti = current_thread_info();

	// TODO: flush ptrace hardware breakpoints and the debug state.
	memset(ti->used_cp, 0, sizeof(ti->used_cp));
	ti->tp_value[0] = 0;
	write_tpidrurw(0);
	thread_notify(THREAD_NOTIFY_FLUSH, ti);
}

extern "C" void exit_thread(struct task_struct *tsk)
{
	thread_notify(THREAD_NOTIFY_EXIT, &tsk->thread_info);
}

// Called from __switch_to with IRQs masked.
extern "C" void __switch_to_notify(struct thread_info *next)
{
	thread_notify(THREAD_NOTIFY_SWITCH, next);
}

extern "C" {
// A platform idle routine, set by machine code.
void (*arm_pm_idle)(void);
}

extern "C" void arch_cpu_idle(void)
{
	if (arm_pm_idle)
		arm_pm_idle();
	else
		cpu_do_idle();
	local_irq_enable();
}

extern "C" void arch_cpu_idle_prepare(void)
{
	__asm__ volatile("cpsie f" : : : "memory", "cc");
}

extern "C" void arch_cpu_idle_enter(void)
{
	// TODO: the outer cache's sync with the level-2 cache controller.
	__asm__ volatile("dsb st" : : : "memory");
}

extern "C" void arch_cpu_idle_exit(void) {}

// TODO: unwind from the task's saved context past the scheduler's own
// functions, with the stack unwinder; until then the wait channel is unknown.
extern "C" unsigned long __get_wchan(struct task_struct *p)
{
	(void)p;
	return 0;
}

/*
 * The first user registers of a new program: all clear, user mode (26-bit
 * for the old ABI's personality), Thumb state for an odd entry when the
 * processor has it.
 */
#define USR26_MODE 0x00000000

extern "C" void start_thread(struct pt_regs *regs, unsigned long pc, unsigned long sp)
{
	memset(regs->uregs, 0, sizeof(regs->uregs));
	regs->ARM_cpsr = (current->personality & ADDR_LIMIT_32BIT) ? USR_MODE : USR26_MODE;
	if ((elf_hwcap & HWCAP_THUMB) && (pc & 1))
		regs->ARM_cpsr |= PSR_T_BIT;
	regs->ARM_pc = pc & ~1UL;
	regs->ARM_sp = sp;
}

// The heap starts at a random page within 32 MiB above the program's end.
extern "C" unsigned long arch_randomize_brk(struct mm_struct *mm)
{
	const unsigned long range = 0x02000000UL;
	unsigned long start = PAGE_ALIGN(mm->brk);

	if (start + range < start)
		return mm->brk;
	return start + ((unsigned long)get_random_u32_below((u32)(range >> PAGE_SHIFT)) << PAGE_SHIFT);
}

namespace {
// "[sigpage]": the signal-return page, the same page in every process.
struct page *sigpage_pages[2];
const struct vm_special_mapping sigpage_mapping = {
	.name = "[sigpage]",
	.pages = sigpage_pages,
	.fault = nullptr,
	.mremap = nullptr,
};
} // namespace

/*
 * Every program gets the signal-return page at a random place above its
 * stack, with the vDSO's data and text pages right after it.
 */
extern "C" int arch_setup_additional_pages(struct telvo_binprm *bprm, int uses_interp)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned int npages = 1 + vdso_total_pages;
	unsigned long addr, hint;
	int ret = 0;

	(void)bprm;
	(void)uses_interp;
	sigpage_pages[0] = get_signal_page();
	if (!sigpage_pages[0])
		return -ENOMEM;
	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;
	hint = sigpage_addr(mm->start_stack, npages);
	addr = get_unmapped_area(nullptr, hint, (unsigned long)npages << PAGE_SHIFT, 0, 0);
	if (IS_ERR_VALUE(addr)) {
		ret = (int)addr;
		goto up_fail;
	}
	vma = _install_special_mapping(mm, addr, PAGE_SIZE, VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC,
				       &sigpage_mapping);
	if (IS_ERR(vma)) {
		ret = (int)PTR_ERR(vma);
		goto up_fail;
	}
	mm->context.sigpage = addr;
	// A program without a vDSO still runs: it makes the system calls.
	arm_install_vdso(mm, addr + PAGE_SIZE);
up_fail:
	up_write(&mm->mmap_lock);
	return ret;
}
