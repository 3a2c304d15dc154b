// Signal frames on a user stack built by hand: layout, handler registers,
// the return path, and sigreturn of good and bad frames.
#include "ktest.h"
#include "ktest_user.h"
#include <telvo/string.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/signal.h>
#include <telvo/sched/signal.h>
#include <telvo/spinlock.h>
#include <asm/sigframe.h>
#include <asm/ptrace.h>
#include <asm/uaccess.h>
#include <asm/mmu_context.h>
#include <telvo/mm.h>
#include <telvo/mm_types.h>

namespace {

constexpr unsigned long SIGPAGE = 0x00400000;
constexpr unsigned long HANDLER = 0x00010000;
constexpr unsigned long RESTORER = 0x00020000;

struct pt_regs interrupted_regs(unsigned long sp)
{
	struct pt_regs r = {};
	for (unsigned int i = 0; i < 13; i++)
		r.uregs[i] = 0x1000 + i;
	r.ARM_sp = sp;
	r.ARM_lr = 0x8888;
	r.ARM_pc = 0x9990;
	r.ARM_cpsr = 0xf0000010 | PSR_T_BIT; // flags set, Thumb, user mode
	r.ARM_ORIG_r0 = 0x1000;
	return r;
}

/*
 * Runs fn with current->mm pointing at an address space whose sigpage is
 * SIGPAGE, preemption off so that the user pages of the kernel table stay
 * the ones in use.
 */
template <typename Fn> void with_test_mm(Fn fn)
{
	struct mm_struct mm = {};
	mm.pgd = init_mm.pgd;
	mm.context.sigpage = SIGPAGE;
	sigset_t blocked = current->blocked;

	preempt_disable();
	current->mm = &mm;
	fn();
	current->mm = nullptr;
	current->blocked = blocked;
	preempt_enable();
}

} // namespace

KTEST(signal_frame, handler_registers_and_frame_contents)
{
	user_pages u;
	KASSERT_EQ(u.map(0xf), true);
	const unsigned long top = user_pages::base + 4 * PAGE_SIZE - 4; // misaligned on purpose
	struct {
		unsigned long flags;
		unsigned long handler;
	} cases[] = {
		{ 0, HANDLER },
		{ 0, HANDLER | 1 },
		{ SA_SIGINFO, HANDLER },
		{ SA_SIGINFO, HANDLER | 1 },
		{ SA_RESTORER, HANDLER },
		{ SA_SIGINFO | SA_RESTORER, HANDLER | 1 },
	};

	for (auto &c : cases) {
		bool rt = c.flags & SA_SIGINFO;
		unsigned long size = rt ? sizeof(struct rt_sigframe) : sizeof(struct sigframe);
		struct ksignal ksig = {};
		ksig.sig = 10;
		ksig.info.si_signo = 10;
		ksig.ka.sa.sa_handler = (void __user *)c.handler;
		ksig.ka.sa.sa_flags = c.flags;
		ksig.ka.sa.sa_restorer = (void __user *)RESTORER;
		struct pt_regs regs = interrupted_regs(top);
		sigset_t set = { { 0x12345678, 0x9abcdef0 } };
		int ret = -1;

		with_test_mm([&] { ret = rt ? setup_rt_frame(&ksig, &set, &regs) : setup_frame(&ksig, &set, &regs); });
		KEXPECT_EQ(ret, 0);

		unsigned long frame = (top - size) & ~7ul;
		unsigned int thumb = c.handler & 1;
		unsigned int idx = thumb * 2 + (rt ? 3 : 0);
		KEXPECT_EQ(regs.ARM_sp, frame);
		KEXPECT_EQ(regs.ARM_r0, 10ul);
		KEXPECT_EQ(regs.ARM_pc, c.handler);
		KEXPECT_EQ(!!(regs.ARM_cpsr & PSR_T_BIT), !!thumb);
		KEXPECT_EQ(regs.ARM_cpsr & 0xff00001f, 0x10ul);
		if (c.flags & SA_RESTORER)
			KEXPECT_EQ(regs.ARM_lr, RESTORER);
		else
			KEXPECT_EQ(regs.ARM_lr, SIGPAGE + signal_return_offset + idx * 4 + thumb);

		const u8 *f = u.alias(frame);
		const auto *sf = (const struct sigframe *)(rt ? f + 128 : f);
		if (rt) {
			KEXPECT_EQ(regs.ARM_r1, frame);
			KEXPECT_EQ(regs.ARM_r2, frame + 128);
			KEXPECT_EQ(*(const int *)f, 10);
		}
		KEXPECT_EQ(sf->uc.uc_flags, rt ? 0ul : (unsigned long)SIGFRAME_UC_FLAGS);
		KEXPECT_EQ(sf->uc.uc_mcontext.oldmask, 0x12345678ul);
		KEXPECT_EQ(sf->uc.uc_sigmask.sig[1], 0x9abcdef0u);
		KEXPECT_EQ(sf->uc.uc_mcontext.arm_r0, 0x1000ul);
		KEXPECT_EQ(sf->uc.uc_mcontext.arm_ip, 0x100cul);
		KEXPECT_EQ(sf->uc.uc_mcontext.arm_sp, top);
		KEXPECT_EQ(sf->uc.uc_mcontext.arm_pc, 0x9990ul);
		const auto *aux = (const struct aux_sigframe *)sf->uc.uc_regspace;
		KEXPECT_EQ(aux->iwmmxt.magic, (unsigned long)DUMMY_MAGIC);
		KEXPECT_EQ(aux->iwmmxt.size, 160ul);
		KEXPECT_EQ(aux->vfp.magic, (unsigned long)VFP_MAGIC);
		KEXPECT_EQ(aux->vfp.size, 288ul);
		KEXPECT_EQ(aux->end_magic, 0ul);
		if (!(c.flags & SA_RESTORER)) {
			KEXPECT_EQ(sf->retcode[0], sigreturn_codes[idx]);
			KEXPECT_EQ(sf->retcode[1], sigreturn_codes[idx + 1]);
		} else {
			KEXPECT_EQ(sf->retcode[0], 0ul);
		}
	}
}

KTEST(signal_frame, frame_above_the_user_limit_fails)
{
	struct ksignal ksig = {};
	ksig.sig = 10;
	ksig.ka.sa.sa_handler = (void __user *)HANDLER;
	struct pt_regs regs = interrupted_regs(TASK_SIZE + 0x1000);
	sigset_t set = {};
	int ret = 0;

	with_test_mm([&] { ret = setup_frame(&ksig, &set, &regs); });
	KEXPECT_NE(ret, 0);
	KEXPECT_EQ(regs.ARM_pc, 0x9990ul);
}

// sigreturn gives back the interrupted registers; bad frames give 0, never
// a privileged cpsr, and a forced SIGSEGV. The frame is built with the test
// address space; sigreturn runs as a task would, preemptible (it takes the
// signal lock).
KTEST(signal_frame, sigreturn_restores_or_refuses)
{
	user_pages u;
	KASSERT_EQ(u.map(0xf), true);
	const unsigned long top = user_pages::base + 4 * PAGE_SIZE;
	enum { GOOD, MISALIGNED, PRIVILEGED, BAD_VFP };
	struct {
		int kind;
		bool rt;
	} cases[] = {
		{ GOOD, false }, { GOOD, true }, { MISALIGNED, false }, { PRIVILEGED, true }, { BAD_VFP, false },
	};
	// A forced SIGSEGV resets its action and the group's unkillable mark:
	// they are the suite thread's, put back after each case.
	const sigset_t blocked = current->blocked;
	const struct k_sigaction segv_action = current->sighand->action[SIGSEGV - 1];
	const unsigned int signal_flags = current->signal->flags;

	for (auto &c : cases) {
		struct ksignal ksig = {};
		ksig.sig = 12;
		ksig.ka.sa.sa_handler = (void __user *)HANDLER;
		ksig.ka.sa.sa_flags = SA_RESTORER | (c.rt ? SA_SIGINFO : 0);
		ksig.ka.sa.sa_restorer = (void __user *)RESTORER;
		const struct pt_regs before = interrupted_regs(top - 64);
		struct pt_regs regs = before;
		sigset_t set = { { 0x200, 0 } }; // SIGUSR1 blocked in the frame
		int err = 0;

		with_test_mm([&] { err = c.rt ? setup_rt_frame(&ksig, &set, &regs) : setup_frame(&ksig, &set, &regs); });
		KASSERT_EQ(err, 0);
		unsigned long frame = regs.ARM_sp;
		auto *sf = (struct sigframe *)(u.alias(frame) + (c.rt ? 128 : 0));
		if (c.kind == PRIVILEGED)
			sf->uc.uc_mcontext.arm_cpsr = 0x13; // supervisor
		if (c.kind == BAD_VFP)
			((struct aux_sigframe *)sf->uc.uc_regspace)->vfp.magic = 0x1234;
		if (c.kind == MISALIGNED)
			regs.ARM_sp += 4;
		long ret = c.rt ? sys_rt_sigreturn(&regs) : sys_sigreturn(&regs);
		// The frame's mask comes back unless the frame could not be read.
		KEXPECT_EQ(current->blocked.sig[0], c.kind == MISALIGNED ? blocked.sig[0] : 0x200u);
		KEXPECT_EQ(sigismember(&current->pending.signal, SIGSEGV), c.kind != GOOD);

		if (c.kind == GOOD) {
			KEXPECT_EQ(ret, 0x1000l);
			KEXPECT_EQ(memcmp(regs.uregs, before.uregs, 17 * sizeof(unsigned long)), 0);
		} else {
			KEXPECT_EQ(ret, 0l);
			KEXPECT_EQ(regs.ARM_cpsr & 0x1f, 0x10ul);
		}
		flush_signals(current);
		spin_lock(&current->sighand->siglock);
		current->sighand->action[SIGSEGV - 1] = segv_action;
		current->signal->flags = signal_flags;
		spin_unlock(&current->sighand->siglock);
		sigset_t back = blocked;
		set_current_blocked(&back);
	}
}

// The shared return page: undefined instructions around the 17 return
// words at a random, word-aligned offset.
KTEST(signal_frame, signal_return_page)
{
	struct page *page = get_signal_page();
	KASSERT_TRUE(page != nullptr);
	KEXPECT_TRUE(get_signal_page() == page);
	KEXPECT_GE(signal_return_offset, 0x200ul);
	KEXPECT_LE(signal_return_offset, 0x9fcul);
	KEXPECT_EQ(signal_return_offset & 3, 0ul);
	const u32 *words = (const u32 *)lowmem_page_address(page);
	unsigned int first = signal_return_offset / 4, wrong = 0;
	for (unsigned int i = 0; i < PAGE_SIZE / 4; i++) {
		u32 want = (i >= first && i < first + 17) ? (u32)sigreturn_codes[i - first] : 0xe7fddef1;
		wrong += words[i] != want;
	}
	KEXPECT_EQ(wrong, 0u);
	KEXPECT_EQ(words[first + 1], 0xef900077u);
	KEXPECT_EQ(words[first + 5], 0xdf0027adu);
}

KTEST(signal_frame, gate_area_and_sigpage_placement)
{
	KEXPECT_TRUE(in_gate_area_no_mm(0xffff0000));
	KEXPECT_TRUE(in_gate_area_no_mm(0xffff0fff));
	KEXPECT_FALSE(in_gate_area_no_mm(0xffff1000));
	KEXPECT_EQ(strcmp(arch_vma_name(get_gate_vma(nullptr)), "[vectors]"), 0);
	KEXPECT_EQ(get_gate_vma(nullptr)->vm_flags, 0x55ul);

	// No room: no hint; exactly one page of room: that page.
	KEXPECT_EQ(sigpage_addr(TASK_SIZE, 1), 0ul);
	KEXPECT_EQ(sigpage_addr(TASK_SIZE - 2 * PAGE_SIZE - 100, 2), TASK_SIZE - 2 * PAGE_SIZE);
	for (int i = 0; i < 64; i++) {
		unsigned long a = sigpage_addr(0xbe000123, 3);
		KEXPECT_EQ(a & (PAGE_SIZE - 1), 0ul);
		KEXPECT_GE(a, 0xbe001000ul);
		KEXPECT_LE(a, TASK_SIZE - 3 * PAGE_SIZE);
	}
}
