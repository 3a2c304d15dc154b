/*
 * The work done on every return to user mode: rescheduling, signal
 * delivery with the restart of interrupted system calls, and the resume
 * work; the signal frames on the user stack, sigreturn, and the
 * signal-return page.
 */
#include <telvo/task_work.h>
#include <telvo/sched.h>
#include <telvo/signal.h>
#include <telvo/errno.h>
#include <telvo/init.h>
#include <asm/pgtable.h>
#include <telvo/irqflags.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/sigframe.h>
#include <asm/vfp.h>
#include <asm/processor.h>
#include <asm/uaccess.h>
#include <asm/cacheflush.h>
#include <asm/cputype.h>
#include <asm/procinfo.h>
#include <telvo/uaccess.h>
#include <telvo/string.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/random.h>
#include <telvo/errno.h>

extern "C" int do_work_pending(struct pt_regs *regs, unsigned int thread_flags, int syscall);

extern "C" {
const unsigned long sigreturn_codes[17] = {
	0xe3a07077, 0xef900077, 0xdf002777, // sigreturn: ARM, then Thumb
	0xe3a070ad, 0xef9000ad, 0xdf0027ad, // rt_sigreturn: ARM, then Thumb
	// Function-descriptor tasks do not exist here: their slots trap.
	0xe7fddef1, 0xe7fddef1, 0xe7fddef1, 0xe7fddef1, 0xe7fddef1,
	0xe7fddef1, 0xe7fddef1, 0xe7fddef1, 0xe7fddef1, 0xe7fddef1,
	0,
};
unsigned long signal_return_offset;
}

namespace {

constexpr u32 PSR_ISETSTATE = 0x20;
constexpr u32 PSR_IT_MASK = 0x0600fc00;
constexpr u32 PSR_f = 0xff000000;
constexpr u32 PSR_s = 0x00ff0000;
constexpr u32 PSR_x = 0x0000ff00;
constexpr u32 PSR_MODE32 = 0x10;

struct page *signal_page;

/*
 * A user cpsr must be user mode with IRQs on; FIQ and asynchronous-abort
 * masks are dropped. Anything else is forced back to user mode.
 */
bool valid_user_regs(struct pt_regs *regs)
{
	regs->ARM_cpsr &= ~(PSR_F_BIT | PSR_A_BIT);
	if ((regs->ARM_cpsr & PSR_I_BIT) == 0 && (regs->ARM_cpsr & MODE_MASK) == USR_MODE)
		return true;
	regs->ARM_cpsr &= PSR_f | PSR_s | PSR_x | PSR_T_BIT | PSR_MODE32;
	regs->ARM_cpsr |= USR_MODE;
	return false;
}

// The task's VFP registers; the handler starts with them in memory.
void preserve_vfp_context(struct vfp_sigframe *frame)
{
	memset(frame, 0, sizeof(*frame));
	frame->magic = VFP_MAGIC;
	frame->size = sizeof(*frame);
	(void)vfp_preserve_user_clear_hwstate(&frame->ufp, &frame->ufp_exc);
}

int restore_vfp_context(const struct vfp_sigframe *frame)
{
	if (frame->magic != VFP_MAGIC || frame->size != sizeof(*frame))
		return -EINVAL;
	return vfp_restore_user_hwstate(&frame->ufp, &frame->ufp_exc);
}

// No processor of this kernel has iWMMXt: the block is a placeholder.
void preserve_iwmmxt_context(struct iwmmxt_sigframe *frame)
{
	memset(frame, 0, sizeof(*frame));
	frame->magic = DUMMY_MAGIC;
	frame->size = sizeof(*frame);
}

// Advances *aux past the block it accepts.
int restore_iwmmxt_context(const u8 **aux)
{
	const auto *frame = (const struct iwmmxt_sigframe *)*aux;
	bool using_iwmmxt = test_thread_flag(TIF_USING_IWMMXT);

	if (!using_iwmmxt && frame->magic != DUMMY_MAGIC)
		return 0;
	if (frame->size != sizeof(*frame))
		return -1;
	if (using_iwmmxt && frame->magic != IWMMXT_MAGIC)
		return -1;
	*aux += sizeof(*frame);
	return 0;
}

void setup_sigframe(struct sigframe *sf, const struct pt_regs *regs, const sigset_t *set)
{
	struct sigcontext *sc = &sf->uc.uc_mcontext;
	struct thread_struct *t = &current->thread;

	*sc = {
		t->trap_no, t->error_code, set->sig[0],
		regs->ARM_r0, regs->ARM_r1, regs->ARM_r2, regs->ARM_r3, regs->ARM_r4, regs->ARM_r5, regs->ARM_r6,
		regs->ARM_r7, regs->ARM_r8, regs->ARM_r9, regs->ARM_r10,
		regs->ARM_fp, regs->ARM_ip, regs->ARM_sp, regs->ARM_lr, regs->ARM_pc, regs->ARM_cpsr,
		t->address,
	};
	sf->uc.uc_sigmask = *set;

	auto *aux = (struct aux_sigframe *)sf->uc.uc_regspace;
	preserve_iwmmxt_context(&aux->iwmmxt);
	preserve_vfp_context(&aux->vfp);
	aux->end_magic = 0;
}

// The frame's user address, or 0 when it does not fit below the user limit.
unsigned long get_sigframe(const struct ksignal *ksig, const struct pt_regs *regs, unsigned long framesize)
{
	unsigned long sp = regs->ARM_sp;
	struct task_struct *t = current;

	if ((ksig->ka.sa.sa_flags & SA_ONSTACK) && t->sas_ss_size &&
	    ((t->sas_ss_flags & SS_AUTODISARM) || sp - t->sas_ss_sp >= t->sas_ss_size))
		sp = t->sas_ss_sp + t->sas_ss_size;
	unsigned long frame = (sp - framesize) & ~7ul;
	if (frame > sp || frame + framesize > TASK_SIZE)
		return 0;
	return frame;
}

/*
 * Points the registers at the handler; the return goes through the
 * signal-return page, or the restorer when the action names one. 1 when
 * retcode could not be written.
 */
int setup_return(struct pt_regs *regs, const struct ksignal *ksig, unsigned long retcode_uaddr,
		 unsigned long frame)
{
	unsigned long handler = (unsigned long)ksig->ka.sa.sa_handler;
	unsigned long flags = ksig->ka.sa.sa_flags;
	u32 cpsr = regs->ARM_cpsr & ~(PSR_f | PSR_E_BIT);
	unsigned long retcode;
	unsigned int thumb = 0;

	if (flags & SA_THIRTYTWO)
		cpsr = (cpsr & ~MODE_MASK) | USR_MODE;
	if (elf_hwcap & HWCAP_THUMB) {
		thumb = handler & 1;
		cpsr &= ~PSR_IT_MASK;
		if (thumb)
			cpsr |= PSR_T_BIT;
		else
			cpsr &= ~PSR_T_BIT;
	}

	if (flags & SA_RESTORER) {
		retcode = (unsigned long)ksig->ka.sa.sa_restorer;
	} else {
		unsigned int idx = thumb << 1;
		if (flags & SA_SIGINFO)
			idx += 3;
		u32 code[2] = { (u32)sigreturn_codes[idx], (u32)sigreturn_codes[idx + 1] };
		if (copy_to_user((void __user *)retcode_uaddr, code, sizeof(code)))
			return 1;
		if (cpsr & PSR_MODE32) {
			retcode = current->mm->context.sigpage + signal_return_offset + (idx << 2) + thumb;
		} else {
			flush_icache_range(retcode_uaddr, retcode_uaddr + sizeof(code));
			retcode = retcode_uaddr + thumb;
		}
	}

	regs->ARM_r0 = (unsigned long)ksig->sig;
	regs->ARM_sp = frame;
	regs->ARM_lr = retcode;
	regs->ARM_pc = handler;
	regs->ARM_cpsr = cpsr;
	return 0;
}

// Reads the frame back into regs and the blocked mask; non-zero on failure.
int restore_sigframe(struct pt_regs *regs, const struct sigframe *sf)
{
	sigset_t set = sf->uc.uc_sigmask;
	set_current_blocked(&set);

	const struct sigcontext *sc = &sf->uc.uc_mcontext;
	const unsigned long *src = &sc->arm_r0;
	for (unsigned int i = 0; i < 17; i++)
		regs->uregs[i] = src[i];

	int err = valid_user_regs(regs) ? 0 : 1;
	if (err)
		return err;
	const u8 *aux = (const u8 *)sf->uc.uc_regspace;
	err = restore_iwmmxt_context(&aux);
	if (!err)
		err = restore_vfp_context((const struct vfp_sigframe *)aux);
	return err;
}

// Frames are built whole in the kernel and written in one copy.
union frame_buffer {
	struct sigframe plain;
	struct rt_sigframe rt;
};

long do_sigreturn(struct pt_regs *regs, bool rt)
{
	unsigned long size = rt ? sizeof(struct rt_sigframe) : sizeof(struct sigframe);
	unsigned long frame = regs->ARM_sp;
	union frame_buffer buf;

	// A restart pending from before the signal is dropped.
	current->restart_block.fn = do_no_restart_syscall;
	if ((frame & 7) || frame + size > TASK_SIZE || frame + size < frame)
		goto badframe;
	if (copy_from_user(&buf, (const void __user *)frame, size))
		goto badframe;
	if (restore_sigframe(regs, rt ? &buf.rt.sig : &buf.plain))
		goto badframe;
	if (rt && restore_altstack((const void __user *)(frame + __builtin_offsetof(struct rt_sigframe, sig.uc.uc_stack))))
		goto badframe;
	return (long)regs->ARM_r0;

badframe:
	force_sig(SIGSEGV);
	return 0;
}

// Builds the frame in buf and writes it below the stack: its user address, or 0.
unsigned long push_frame(const struct ksignal *ksig, const struct pt_regs *regs, const sigset_t *set,
			 union frame_buffer *buf, bool rt)
{
	unsigned long size = rt ? sizeof(buf->rt) : sizeof(buf->plain);
	struct sigframe *sf = rt ? &buf->rt.sig : &buf->plain;
	unsigned long frame = get_sigframe(ksig, regs, size);

	if (!frame)
		return 0;
	memset(buf, 0, sizeof(*buf));
	if (!rt)
		sf->uc.uc_flags = SIGFRAME_UC_FLAGS;
	setup_sigframe(sf, regs, set);
	if (copy_to_user((void __user *)frame, buf, size))
		return 0;
	return frame;
}

void handle_signal(struct ksignal *ksig, struct pt_regs *regs)
{
	sigset_t *oldset = test_thread_flag(TIF_RESTORE_SIGMASK) ? &current->saved_sigmask : &current->blocked;
	int ret;

	// TODO: tell restartable sequences about the signal.
	if (ksig->ka.sa.sa_flags & SA_SIGINFO)
		ret = setup_rt_frame(ksig, oldset, regs);
	else
		ret = setup_frame(ksig, oldset, regs);
	// The handler's registers must be a valid user state.
	if (!valid_user_regs(regs))
		ret = 1;
	signal_setup_done(ret, ksig, 0);
}

// Returns non-zero when the interrupted call is to be re-run in the kernel
// (negative: through sys_restart_syscall).
int do_signal(struct pt_regs *regs, int syscall)
{
	unsigned int retval = 0, continue_addr = 0, restart_addr = 0;
	bool restart = false;
	int restart_kind = 0;
	struct ksignal ksig;

	if (syscall) {
		continue_addr = regs->ARM_pc;
		restart_addr = continue_addr - (thumb_mode(regs) ? 2 : 4);
		retval = regs->ARM_r0;

		switch ((int)retval) {
		case -ERESTART_RESTARTBLOCK:
			restart_kind = -1;
			restart = true;
			break;
		case -ERESTARTNOHAND:
		case -ERESTARTSYS:
		case -ERESTARTNOINTR:
			restart_kind = 1;
			restart = true;
			break;
		}
		if (restart) {
			regs->ARM_r0 = regs->ARM_ORIG_r0;
			regs->ARM_pc = restart_addr;
		}
	}

	if (get_signal(&ksig)) {
		// A debugger may have moved the pc: then the call is not restarted.
		if (restart && regs->ARM_pc == restart_addr) {
			if ((int)retval == -ERESTARTNOHAND || (int)retval == -ERESTART_RESTARTBLOCK ||
			    ((int)retval == -ERESTARTSYS && !(ksig.ka.sa.sa_flags & SA_RESTART))) {
				regs->ARM_r0 = (unsigned long)-EINTR;
				regs->ARM_pc = continue_addr;
			}
		}
		handle_signal(&ksig, regs);
		return 0;
	}

	// No handler: the saved mask comes back, and the call runs again.
	if (test_thread_flag(TIF_RESTORE_SIGMASK)) {
		clear_thread_flag(TIF_RESTORE_SIGMASK);
		set_current_blocked(&current->saved_sigmask);
	}
	if (restart && regs->ARM_pc == restart_addr) {
		regs->ARM_pc = continue_addr;
		return restart_kind;
	}
	return 0;
}

/*
 * Task work queued for the return to user space (a closed file's last put).
 * TODO: the memory controller's over-high handling, block throttling and
 * restartable sequences; none of them is built yet.
 */
void resume_user_mode_work(struct pt_regs *regs)
{
	task_work_run();
}

} // namespace

extern "C" int do_work_pending(struct pt_regs *regs, unsigned int thread_flags, int syscall)
{
	do {
		if (thread_flags & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY)) {
			schedule();
		} else {
			if (!user_mode(regs))
				return 0;
			local_irq_enable();
			if (thread_flags & (_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL)) {
				int restart = do_signal(regs, syscall);
				if (restart)
					return restart;
				syscall = 0;
			} else if (thread_flags & _TIF_UPROBE) {
				// TODO: uprobe_notify_resume, with user-space probes.
				clear_thread_flag(TIF_UPROBE);
			} else {
				clear_thread_flag(TIF_NOTIFY_RESUME);
				resume_user_mode_work(regs);
			}
		}
		local_irq_disable();
		thread_flags = READ_ONCE(current_thread_info()->flags);
	} while (thread_flags & _TIF_WORK_MASK);
	return 0;
}

extern "C" int setup_frame(struct ksignal *ksig, sigset_t *set, struct pt_regs *regs)
{
	union frame_buffer buf;
	unsigned long frame = push_frame(ksig, regs, set, &buf, false);

	if (!frame)
		return 1;
	return setup_return(regs, ksig, frame + __builtin_offsetof(struct sigframe, retcode), frame);
}

extern "C" int setup_rt_frame(struct ksignal *ksig, sigset_t *set, struct pt_regs *regs)
{
	union frame_buffer buf;
	unsigned long frame = push_frame(ksig, regs, set, &buf, true);

	if (!frame)
		return 1;
	if (copy_siginfo_to_user((siginfo_t __user *)frame, &ksig->info))
		return 1;
	if (__save_altstack((void __user *)(frame + __builtin_offsetof(struct rt_sigframe, sig.uc.uc_stack)), regs->ARM_sp))
		return 1;
	int err = setup_return(regs, ksig, frame + __builtin_offsetof(struct rt_sigframe, sig.retcode), frame);
	if (!err) {
		regs->ARM_r1 = frame + __builtin_offsetof(struct rt_sigframe, info);
		regs->ARM_r2 = frame + __builtin_offsetof(struct rt_sigframe, sig.uc);
	}
	return err;
}

extern "C" long sys_sigreturn(struct pt_regs *regs) { return do_sigreturn(regs, false); }

extern "C" long sys_rt_sigreturn(struct pt_regs *regs) { return do_sigreturn(regs, true); }

/*
 * The page every process returns through: undefined instructions around
 * the return sequences, which sit at a random offset fixed for the life
 * of the system.
 */
extern "C" struct page *get_signal_page(void)
{
	if (signal_page)
		return signal_page;

	struct page *page = alloc_page(GFP_KERNEL);
	if (!page)
		return nullptr;
	auto *words = (u32 *)lowmem_page_address(page);
	for (unsigned int i = 0; i < PAGE_SIZE / 4; i++)
		words[i] = 0xe7fddef1;
	signal_return_offset = ((get_random_u32() & 0xffff) & 0x7fc) + 0x200;
	for (unsigned int i = 0; i < 17; i++)
		words[signal_return_offset / 4 + i] = (u32)sigreturn_codes[i];
	flush_icache_range((unsigned long)words, (unsigned long)words + PAGE_SIZE);
	__atomic_store_n(&signal_page, page, __ATOMIC_RELEASE);
	return page;
}

/*
 * The vector page as user space sees it: "[vectors]", readable and
 * executable, the same in every address space.
 */
extern "C" u32 pgprot_user;

namespace {
constexpr unsigned long GATE_START = 0xffff0000UL;
constexpr unsigned long GATE_END = 0xffff1000UL;
const struct vm_operations_struct gate_vma_ops = {};
struct vm_area_struct gate_vma;
} // namespace

extern "C" int gate_vma_init(void)
{
	gate_vma.vm_page_prot = pgprot_user | L_PTE_RDONLY | L_PTE_USER;
	gate_vma.vm_start = GATE_START;
	gate_vma.vm_end = GATE_END;
	gate_vma.vm_flags = VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYEXEC;
	gate_vma.vm_ops = &gate_vma_ops;
	return 0;
}
arch_initcall(gate_vma_init);

extern "C" struct vm_area_struct *get_gate_vma(struct mm_struct *mm) { return &gate_vma; }

extern "C" int in_gate_area_no_mm(unsigned long addr) { return addr >= GATE_START && addr < GATE_END; }

extern "C" int in_gate_area(struct mm_struct *mm, unsigned long addr) { return in_gate_area_no_mm(addr); }

extern "C" const char *arch_vma_name(struct vm_area_struct *vma)
{
	return vma == &gate_vma ? "[vectors]" : nullptr;
}

/*
 * Where "[sigpage]" goes: a random page between the stack start and the
 * top of user space, room left for the vDSO after it. 0 means no hint.
 */
extern "C" unsigned long sigpage_addr(unsigned long stack_start, unsigned int npages)
{
	unsigned long first = PAGE_ALIGN(stack_start);
	unsigned long last = TASK_SIZE - ((unsigned long)npages << PAGE_SHIFT);

	if (first > last)
		return 0;
	if (first == last)
		return first;
	unsigned long slots = ((last - first) >> PAGE_SHIFT) + 1;
	return first + ((unsigned long)get_random_u32_below((u32)slots) << PAGE_SHIFT);
}
