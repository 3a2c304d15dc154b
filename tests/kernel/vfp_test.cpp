// Lazy VFP switching: the first VFP instruction of a thread enables the
// unit, the registers follow their thread across switches, and kernel
// sections and kernel instructions keep away from user state.
#include "ktest.h"
#include "ktest_oops.h"
#include "ktest_user.h"
#include <telvo/string.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/err.h>
#include <telvo/jiffies.h>
#include <telvo/delay.h>
#include <telvo/pid.h>
#include <telvo/sched/task.h>
#include <asm/traps.h>
#include <asm/ptrace.h>
#include <asm/vfp.h>
#include <asm/sigframe.h>
#include <asm/cputype.h>
#include <asm/procinfo.h>

namespace {

// The block of the VFP pieces (one per thread, on its own page).
struct vfp_block {
	u64 in[32];
	u32 fpscr_in;
	u32 yields;
	u64 out[32];
	u32 fpscr_out;
};
static_assert(__builtin_offsetof(vfp_block, fpscr_in) == 256);
static_assert(__builtin_offsetof(vfp_block, yields) == 260);
static_assert(__builtin_offsetof(vfp_block, out) == 264);
static_assert(__builtin_offsetof(vfp_block, fpscr_out) == 520);

u64 double_bits(unsigned int n)
{
	if (!n)
		return 0;
	unsigned int e = 31 - __builtin_clz(n);
	return ((u64)(1023 + e) << 52) | (((u64)n << (52 - e)) & ((1ull << 52) - 1));
}

struct vfp_user : user_code {
	vfp_block *block(unsigned int i) { return (vfp_block *)user_code::block(i); }
};

void fill_block(vfp_block *b, unsigned int seed, u32 fpscr)
{
	for (unsigned int i = 0; i < 32; i++)
		b->in[i] = 0x0123456789abcdefull * (seed + 1) + i * 0x1000100010001ull;
	b->fpscr_in = fpscr;
	b->yields = 0;
	memset(b->out, 0, sizeof(b->out));
	b->fpscr_out = 0;
}

bool have_vfp() { return elf_hwcap & HWCAP_VFP; }

} // namespace

KTEST(vfp, capabilities_and_fresh_thread_state)
{
	if (!have_vfp())
		return;
	// Every processor of this build has 32 double registers and NEON.
	KEXPECT_TRUE(elf_hwcap & HWCAP_NEON);
	KEXPECT_TRUE(elf_hwcap & HWCAP_VFPv3);
	KEXPECT_TRUE(elf_hwcap & HWCAP_VFPD32);
	KEXPECT_FALSE(elf_hwcap & HWCAP_VFPv3D16);
	// A thread switched in finds the unit off.
	struct probe {
		struct completion done;
		u32 fpexc;
	} p;
	init_completion(&p.done);
	p.fpexc = ~0u;
	struct task_struct *t = kthread_run(
		[](void *arg) {
			auto *pp = static_cast<probe *>(arg);
			preempt_disable();
			pp->fpexc = fmrx_fpexc();
			preempt_enable();
			complete(&pp->done);
			return 0;
		},
		&p, "ktest-vfp-probe");
	KASSERT_TRUE(!IS_ERR(t));
	KASSERT_TRUE(wait_for_completion_timeout(&p.done, 30 * HZ) != 0);
	KEXPECT_EQ(p.fpexc & FPEXC_EN, 0u);
}

KTEST(vfp, first_instruction_loads_the_thread_state_lazily)
{
	if (!have_vfp())
		return;
	vfp_user u;
	KASSERT_TRUE(u.setup());
	vfp_block *b = u.block(0);
	fill_block(b, 1, FPSCR_ROUND_TOZERO | FPSCR_Z | FPSCR_IOC);

	user_run r = {};
	KASSERT_TRUE(u.run(ktest_vfp_user_load, 0, &r));
	KEXPECT_TRUE(r.owner_was_self);
	// The registers stay with the thread: a later piece reads them back.
	KASSERT_TRUE(u.run(ktest_vfp_user_store, 0, &r));
	KEXPECT_EQ(memcmp(b->in, b->out, sizeof(b->in)), 0);
	KEXPECT_EQ(b->fpscr_out, b->fpscr_in);

	// Saved to memory on request, then reloaded from a changed image.
	struct thread_info *ti = current_thread_info();
	vfp_sync_hwstate(ti);
	KEXPECT_EQ(memcmp(ti->vfpstate.hard.fpregs, b->in, sizeof(b->in)), 0);
	KEXPECT_EQ(ti->vfpstate.hard.fpscr, b->fpscr_in);
	vfp_flush_hwstate(ti);
	KEXPECT_EQ(ti->vfpstate.hard.cpu, VFP_NO_CPU);
	ti->vfpstate.hard.fpregs[7] = 0x7777;
	ti->vfpstate.hard.fpscr = FPSCR_ROUND_PLUSINF;
	KASSERT_TRUE(u.run(ktest_vfp_user_store, 0, &r));
	KEXPECT_EQ(b->out[7], 0x7777ull);
	KEXPECT_EQ(b->out[8], b->in[8]);
	KEXPECT_EQ(b->fpscr_out, FPSCR_ROUND_PLUSINF);
}

KTEST(vfp, signal_frame_state_clears_vector_mode_for_the_handler)
{
	if (!have_vfp())
		return;
	vfp_user u;
	KASSERT_TRUE(u.setup());
	vfp_block *b = u.block(0);
	fill_block(b, 2, FPSCR_ROUND_MINUSINF | FPSCR_N);
	user_run r = {};
	KASSERT_TRUE(u.run(ktest_vfp_user_load, 0, &r));

	// The frame gets the live registers; the handler's image is scalar.
	struct thread_info *ti = current_thread_info();
	struct user_vfp ufp = {};
	struct user_vfp_exc ufp_exc = {};
	ti->vfpstate.hard.fpscr = 0; // overwritten by the live value
	KEXPECT_EQ(vfp_preserve_user_clear_hwstate(&ufp, &ufp_exc), 0);
	KEXPECT_EQ(memcmp(ufp.fpregs, b->in, sizeof(b->in)), 0);
	KEXPECT_EQ((u32)ufp.fpscr, b->fpscr_in);
	KEXPECT_TRUE(ufp_exc.fpexc & FPEXC_EN);
	KEXPECT_EQ(ti->vfpstate.hard.cpu, VFP_NO_CPU);

	// A frame in vector mode: the handler image drops LEN and STRIDE.
	ti->vfpstate.hard.fpscr = FPSCR_ROUND_TOZERO | (3u << 16) | (1u << 20);
	KEXPECT_EQ(vfp_preserve_user_clear_hwstate(&ufp, &ufp_exc), 0);
	KEXPECT_EQ((u32)ufp.fpscr, FPSCR_ROUND_TOZERO | (3u << 16) | (1u << 20));
	KEXPECT_EQ(ti->vfpstate.hard.fpscr, FPSCR_ROUND_TOZERO);

	// Sigreturn: EN forced on, EX and FP2V from user ignored.
	ufp.fpregs[3] = 0x3333;
	ufp.fpscr = FPSCR_ROUND_PLUSINF | FPSCR_C;
	ufp_exc.fpexc = FPEXC_EX | FPEXC_FP2V | FPEXC_DEX;
	KEXPECT_EQ(vfp_restore_user_hwstate(&ufp, &ufp_exc), 0);
	KEXPECT_EQ(ti->vfpstate.hard.fpexc, FPEXC_EN | FPEXC_DEX);
	KASSERT_TRUE(u.run(ktest_vfp_user_store, 0, &r));
	KEXPECT_EQ(b->out[3], 0x3333ull);
	KEXPECT_EQ(b->out[4], b->in[4]);
	KEXPECT_EQ(b->fpscr_out, FPSCR_ROUND_PLUSINF | FPSCR_C);
}

KTEST(vfp, kernel_neon_section_leaves_live_user_state_intact)
{
	if (!have_vfp())
		return;
	vfp_user u;
	KASSERT_TRUE(u.setup());
	vfp_block *b = u.block(0);
	fill_block(b, 3, FPSCR_ROUND_TOZERO | FPSCR_V);
	user_run r = {};
	KASSERT_TRUE(u.run(ktest_vfp_user_load, 0, &r));

	kernel_neon_begin();
	KEXPECT_TRUE(fmrx_fpexc() & FPEXC_EN);
	for (unsigned int i = 0; i < 32; i++)
		vfp_put_double(~0ull - i, i);
	fmxr_fpscr(FPSCR_ROUND_PLUSINF);
	KEXPECT_EQ(vfp_get_double(5), ~0ull - 5);
	KEXPECT_EQ(vfp_get_double(32), 0ull);
	vfp_put_float(0x3f800000, 31);
	KEXPECT_EQ(vfp_get_float(31), 0x3f800000u);
	kernel_neon_end();
	preempt_disable();
	KEXPECT_EQ(fmrx_fpexc() & FPEXC_EN, 0u);
	preempt_enable();

	KASSERT_TRUE(u.run(ktest_vfp_user_store, 0, &r));
	KEXPECT_EQ(memcmp(b->in, b->out, sizeof(b->in)), 0);
	KEXPECT_EQ(b->fpscr_out, b->fpscr_in);
}

namespace {

struct series_thread {
	vfp_user *u;
	unsigned int idx;
	struct completion done;
	bool ok;
	unsigned long switches;
};

int series_fn(void *arg)
{
	auto *s = static_cast<series_thread *>(arg);
	user_run r = {};
	s->ok = s->u->run(ktest_vfp_user_series, s->idx, &r);
	s->switches = current->nvcsw + current->nivcsw;
	complete(&s->done);
	return 0;
}

// Two threads run different series with yields between the steps, on one
// CPU or free to move; each ends with its own registers.
void run_series_pair(struct ktest *test, vfp_user &u, int cpu)
{
	constexpr unsigned int yields = 40;
	static constexpr u32 fpscr[2] = { 0x61c00009, 0x92400016 };
	series_thread s[2];

	for (unsigned int i = 0; i < 2; i++) {
		vfp_block *b = u.block(i);
		fill_block(b, 10 + i, fpscr[i]);
		b->in[0] = double_bits(1000 * (i + 1));
		b->in[1] = double_bits(2 * i + 1);
		b->yields = yields;
		s[i].u = &u;
		s[i].idx = i;
		s[i].ok = false;
		init_completion(&s[i].done);
	}
	struct task_struct *t[2];
	for (unsigned int i = 0; i < 2; i++) {
		t[i] = kthread_create(series_fn, &s[i], "ktest-vfp%u", i);
		KASSERT_TRUE(!IS_ERR(t[i]));
		if (cpu >= 0) {
			// Round-robin of equals: each yield hands over the CPU.
			kthread_bind(t[i], (unsigned int)cpu);
			sched_set_fifo_low(t[i]);
		}
	}
	// Both runnable before either starts.
	preempt_disable();
	for (auto *task : t)
		wake_up_process(task);
	preempt_enable();
	unsigned long switches = 0;
	for (unsigned int i = 0; i < 2; i++) {
		KASSERT_TRUE(wait_for_completion_timeout(&s[i].done, 30 * HZ) != 0);
		switches += s[i].switches;
		KEXPECT_TRUE(s[i].ok);
		vfp_block *b = u.block(i);
		KEXPECT_EQ(b->out[0], double_bits(1000 * (i + 1) + yields * (2 * i + 1)));
		KEXPECT_EQ(memcmp(&b->out[1], &b->in[1], 31 * sizeof(u64)), 0);
		KEXPECT_EQ(b->fpscr_out, fpscr[i]);
	}
	// On one CPU the yields hand the CPU between the two series.
	if (cpu >= 0)
		KEXPECT_GE(switches, (unsigned long)yields);
}

} // namespace

KTEST(vfp, registers_follow_their_thread_across_switches)
{
	if (!have_vfp())
		return;
	vfp_user u;
	KASSERT_TRUE(u.setup());
	run_series_pair(test, u, (int)raw_smp_processor_id());
	run_series_pair(test, u, -1);
}

namespace {
void vfp_in_kernel_mode(void *)
{
	u32 v;
	// vmrs r, fpscr with the unit off: nothing may claim it.
	__asm__ volatile("mrc p10, 7, %0, c1, c0, 0" : "=r"(v));
	(void)v;
}
} // namespace

KTEST(vfp, kernel_instruction_outside_a_section_oopses)
{
	if (!have_vfp())
		return;
	KASSERT_TRUE(expect_oops(vfp_in_kernel_mode, nullptr));
	KEXPECT_TRUE(oops_log_has("BUG: FP instruction issued in kernel mode with FP unit disabled"));
	KEXPECT_TRUE(oops_log_has("FPEXC == 0x"));
	KEXPECT_TRUE(oops_log_has("Oops - undefined instruction"));
}

namespace {
struct fork_probe {
	struct completion ran;
	struct vfp_hard_struct child;
};
fork_probe *fork_seen;

int fork_child(void *)
{
	fork_seen->child = current_thread_info()->vfpstate.hard;
	complete(&fork_seen->ran);
	do_exit(0);
}
} // namespace

KTEST(vfp, fork_copies_the_live_registers)
{
	if (!have_vfp())
		return;
	vfp_user u;
	KASSERT_TRUE(u.setup());
	vfp_block *b = u.block(0);
	fill_block(b, 4, FPSCR_ROUND_PLUSINF | FPSCR_Z);
	user_run r = {};
	KASSERT_TRUE(u.run(ktest_vfp_user_load, 0, &r));
	// The memory image is stale: only the registers hold the new values.
	memset(current_thread_info()->vfpstate.hard.fpregs, 0, sizeof(b->in));

	fork_probe probe;
	init_completion(&probe.ran);
	fork_seen = &probe;
	int pid = kernel_thread(fork_child, nullptr, SIGCHLD);
	KASSERT_TRUE(pid > 0);
	KASSERT_TRUE(wait_for_completion_timeout(&probe.ran, 30 * HZ) != 0);
	KEXPECT_EQ(memcmp(probe.child.fpregs, b->in, sizeof(b->in)), 0);
	KEXPECT_EQ(probe.child.fpscr, b->fpscr_in);
	KEXPECT_EQ(probe.child.cpu, VFP_NO_CPU);
	struct task_struct *child = find_get_task_by_vpid(pid);
	if (child) {
		for (int i = 0; i < 30000 && READ_ONCE(child->__state) != TASK_STATE_DEAD; i++)
			msleep(1);
		KEXPECT_EQ(READ_ONCE(child->__state), (unsigned int)TASK_STATE_DEAD);
		put_task_struct(child);
	}
	fork_seen = nullptr;
}

KTEST(vfp, declined_instruction_is_reported_at_its_address)
{
	if (!have_vfp())
		return;
	vfp_user u;
	KASSERT_TRUE(u.setup());
	// The FPEXC read from user mode traps with the unit on; the VFP code
	// declines it and the undefined-instruction report names it.
	struct undef_hook hook = {};
	hook.instr_mask = 0xffffffff;
	hook.instr_val = 0xeef81a10; // vmrs r1, fpexc
	hook.cpsr_mask = MODE_MASK | PSR_T_BIT;
	hook.cpsr_val = USR_MODE;
	hook.fn = user_piece_hook;
	register_undef_hook(&hook);
	user_run r = {};
	bool back = u.run(ktest_vfp_user_privileged, 0, &r);
	unregister_undef_hook(&hook);
	KASSERT_TRUE(back);
	KEXPECT_EQ(r.pc, user_code::uaddr(ktest_vfp_user_privileged_insn));
}
