/*
 * VFP context switching and exception handling. Each thread keeps a copy of
 * the register file; the hardware is loaded lazily, on the first VFP
 * instruction after a switch (the unit is off until then). The same trap
 * reports the exceptions the hardware hands to software.
 */
#include <asm/vfp.h>
#include <asm/sigframe.h>
#include <asm/thread_info.h>
#include <asm/thread_notify.h>
#include <asm/traps.h>
#include <asm/ptrace.h>
#include <asm/procinfo.h>
#include <asm/setup.h>
#include <asm/cputype.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/init.h>
#include <telvo/smp.h>
#include <telvo/cpumask.h>
#include <telvo/cpuhotplug.h>
#include <telvo/cpu_pm.h>
#include <telvo/notifier.h>
#include <telvo/signal.h>
#include <telvo/string.h>
#include <telvo/bottom_half.h>

extern "C" {
// Whose state each CPU's registers hold (the `cpu` field confirms it).
union vfp_state *vfp_current_hw_state[VFP_NO_CPU];
u32 VFP_arch;
// The trap handler do_vfp jumps to (entry.S).
extern void (*vfp_vector)(void);
void vfp_null_entry(void);
void vfp_support_entry(void);
void VFP_bounce(u32 trigger, u32 fpexc, struct pt_regs *regs);
}

namespace {

bool vfp_state_in_hw(unsigned int cpu, struct thread_info *thread)
{
	if (thread->vfpstate.hard.cpu != cpu)
		return false;
	return vfp_current_hw_state[cpu] == &thread->vfpstate;
}

// Makes the next trap of this thread reload its state from memory.
void vfp_force_reload(unsigned int cpu, struct thread_info *thread)
{
	if (vfp_state_in_hw(cpu, thread)) {
		fmxr_fpexc(fmrx_fpexc() & ~FPEXC_EN);
		vfp_current_hw_state[cpu] = nullptr;
	}
	thread->vfpstate.hard.cpu = VFP_NO_CPU;
}

// At exec: the reset image, round to nearest, no traps, no vectors.
void vfp_thread_flush(struct thread_info *thread)
{
	union vfp_state *vfp = &thread->vfpstate;

	preempt_disable();
	unsigned int cpu = smp_processor_id();
	if (vfp_current_hw_state[cpu] == vfp)
		vfp_current_hw_state[cpu] = nullptr;
	fmxr_fpexc(fmrx_fpexc() & ~FPEXC_EN);
	preempt_enable();

	memset(vfp, 0, sizeof(*vfp));
	vfp->hard.fpexc = FPEXC_EN;
	vfp->hard.fpscr = FPSCR_ROUND_NEAREST;
	vfp->hard.cpu = VFP_NO_CPU;
}

void vfp_thread_exit(struct thread_info *thread)
{
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	if (vfp_current_hw_state[cpu] == &thread->vfpstate)
		vfp_current_hw_state[cpu] = nullptr;
	preempt_enable();
}

// At fork: the child starts from the parent's live registers.
void vfp_thread_copy(struct thread_info *thread)
{
	struct thread_info *parent = current_thread_info();

	vfp_sync_hwstate(parent);
	thread->vfpstate = parent->vfpstate;
	thread->vfpstate.hard.cpu = VFP_NO_CPU;
}

/*
 * Switch: save the outgoing thread's registers if it enabled the unit, and
 * turn the unit off so the incoming thread's first VFP instruction traps.
 * The owner pointer stays: a thread that comes back to this CPU with
 * nobody else having used the unit needs no reload.
 */
int vfp_notifier_call(struct notifier_block *, unsigned long cmd, void *v)
{
	auto *thread = static_cast<struct thread_info *>(v);

	switch (cmd) {
	case THREAD_NOTIFY_SWITCH: {
		u32 fpexc = fmrx_fpexc();
		unsigned int cpu = thread->cpu;
		if ((fpexc & FPEXC_EN) && vfp_current_hw_state[cpu])
			vfp_save_state(&vfp_current_hw_state[cpu]->hard, fpexc);
		fmxr_fpexc(fpexc & ~FPEXC_EN);
		break;
	}
	case THREAD_NOTIFY_FLUSH:
		vfp_thread_flush(thread);
		break;
	case THREAD_NOTIFY_EXIT:
		vfp_thread_exit(thread);
		break;
	case THREAD_NOTIFY_COPY:
		vfp_thread_copy(thread);
		break;
	}
	return NOTIFY_DONE;
}

struct notifier_block vfp_notifier_block = { .notifier_call = vfp_notifier_call };

void vfp_raise_sigfpe(int sicode, struct pt_regs *regs)
{
	current->thread.error_code = 0;
	current->thread.trap_no = 6;
	send_sig_fault(SIGFPE, sicode, (void __user *)(instruction_pointer(regs) - 4), current);
}

void vfp_panic(const char *reason, u32 inst)
{
	pr_err("VFP: Error: %s\n", reason);
	pr_err("VFP: EXC 0x%08x SCR 0x%08x INST 0x%08x\n", fmrx_fpexc(), fmrx_fpscr(), inst);
	for (unsigned int i = 0; i < 32; i += 2)
		pr_err("VFP: s%2u: 0x%08x s%2u: 0x%08x\n", i, vfp_get_float(i), i + 1, vfp_get_float(i + 1));
}

// Folds the emulator's flags into FPSCR and signals the enabled ones.
void vfp_raise_exceptions(u32 exceptions, u32 inst, u32 fpscr, struct pt_regs *regs)
{
	pr_debug("VFP: raising exceptions %08x\n", exceptions);

	if (exceptions == VFP_EXCEPTION_ERROR) {
		vfp_panic("unhandled bounce", inst);
		vfp_raise_sigfpe(FPE_FLTINV, regs);
		return;
	}
	if (exceptions & FPSCR_NZCV)
		fpscr &= ~FPSCR_NZCV;
	fpscr |= exceptions;
	fmxr_fpscr(fpscr);

	// Later rows win.
	static constexpr struct {
		u32 flag, enable;
		int code;
	} codes[] = {
		{ FPSCR_DZC, FPSCR_DZE, FPE_FLTDIV }, { FPSCR_IXC, FPSCR_IXE, FPE_FLTRES },
		{ FPSCR_UFC, FPSCR_UFE, FPE_FLTUND }, { FPSCR_OFC, FPSCR_OFE, FPE_FLTOVF },
		{ FPSCR_IOC, FPSCR_IOE, FPE_FLTINV },
	};
	int si_code = 0;
	for (const auto &c : codes)
		if ((exceptions & c.flag) && (fpscr & c.enable))
			si_code = c.code;
	if (si_code)
		vfp_raise_sigfpe(si_code, regs);
}

// Loads, stores and register transfers cannot raise exceptions, so only
// data processing comes here.
u32 vfp_emulate_instruction(u32 inst, u32 fpscr)
{
	u32 exceptions = VFP_EXCEPTION_ERROR;

	pr_debug("VFP: emulate: INST=0x%08x SCR=0x%08x\n", inst, fpscr);
	if ((inst & 0x0f000000) == 0x0e000000 && !(inst & 0x10)) {
		if ((inst & 0xf00) == 0xa00)
			exceptions = vfp_single_cpdo(inst, fpscr);
		else
			exceptions = vfp_double_cpdo(inst, fpscr);
	}
	return exceptions & ~VFP_NAN_FLAG;
}

void vfp_enable(void)
{
	BUG_ON(preemptible());
	u32 access;
	__asm__ volatile("mrc p15, 0, %0, c1, c0, 2" : "=r"(access));
	access |= 0xfu << 20; // full access to coprocessors 10 and 11
	__asm__ volatile("mcr p15, 0, %0, c1, c0, 2\n\tisb" : : "r"(access) : "memory");
}

void vfp_enable_on(void *) { vfp_enable(); }

int vfp_starting_cpu(unsigned int)
{
	vfp_enable();
	return 0;
}

int vfp_dying_cpu(unsigned int cpu)
{
	vfp_current_hw_state[cpu] = nullptr;
	return 0;
}

void vfp_pm_suspend(void)
{
	struct thread_info *ti = current_thread_info();
	u32 fpexc = fmrx_fpexc();

	if (fpexc & FPEXC_EN) {
		pr_debug("%s: saving vfp state\n", __func__);
		vfp_save_state(&ti->vfpstate.hard, fpexc);
		fmxr_fpexc(fpexc & ~FPEXC_EN);
	}
	vfp_current_hw_state[ti->cpu] = nullptr;
}

void vfp_pm_resume(void)
{
	vfp_enable();
	fmxr_fpexc(fmrx_fpexc() & ~FPEXC_EN);
}

int vfp_cpu_pm_notifier_call(struct notifier_block *, unsigned long cmd, void *)
{
	switch (cmd) {
	case CPU_PM_ENTER:
		vfp_pm_suspend();
		break;
	case CPU_PM_ENTER_FAILED:
	case CPU_PM_EXIT:
		vfp_pm_resume();
		break;
	}
	return NOTIFY_OK;
}

struct notifier_block vfp_cpu_pm_notifier = { .notifier_call = vfp_cpu_pm_notifier_call };

int vfp_kmode_exception(struct pt_regs *, unsigned int)
{
	// A kernel VFP instruction outside a NEON section, or one that would
	// need the support code: the undefined-instruction report follows.
	if (fmrx_fpexc() & FPEXC_EN)
		pr_crit("BUG: unsupported FP instruction in kernel mode\n");
	else
		pr_crit("BUG: FP instruction issued in kernel mode with FP unit disabled\n");
	pr_crit("FPEXC == 0x%08x\n", fmrx_fpexc());
	return 1;
}

constexpr u32 SVC_MODE_BITS = 0x13, THUMB_SVC_BITS = 0x33;

struct undef_hook vfp_kmode_exception_hook[] = {
	{ {}, 0xfe000000, 0xf2000000, 0x3f, SVC_MODE_BITS, vfp_kmode_exception },
	{ {}, 0xff100000, 0xf4000000, 0x3f, SVC_MODE_BITS, vfp_kmode_exception },
	{ {}, 0xef000000, 0xef000000, 0x3f, THUMB_SVC_BITS, vfp_kmode_exception },
	{ {}, 0xff100000, 0xf9000000, 0x3f, THUMB_SVC_BITS, vfp_kmode_exception },
	{ {}, 0x0c000e00, 0x0c000a00, 0x1f, SVC_MODE_BITS, vfp_kmode_exception },
};

// The FPSID read trapped: there is no unit.
int vfp_detect(struct pt_regs *regs, unsigned int)
{
	VFP_arch = 0xffffffffu;
	regs->ARM_pc += 4;
	return 0;
}

struct undef_hook vfp_detect_hook = { {}, 0x0c000e00, 0x0c000a00, 0x1f, SVC_MODE_BITS, vfp_detect };

bool always(int, void *) { return true; }

} // namespace

extern "C" {

/*
 * A bounce: the hardware left an instruction (or two) for software, or the
 * instruction runs in short-vector mode. Entered with the preemption count
 * raised by do_vfp.
 */
void VFP_bounce(u32 trigger, u32 fpexc, struct pt_regs *regs)
{
	pr_debug("VFP: bounce: trigger %08x fpexc %08x\n", trigger, fpexc);

	fmxr_fpexc(fpexc & ~(FPEXC_EX | FPEXC_DEX | FPEXC_FP2V | FPEXC_VV | FPEXC_TRAP_MASK));
	u32 fpsid = fmrx_fpsid();
	u32 orig_fpscr = fmrx_fpscr();
	u32 fpscr = orig_fpscr;
	u32 exceptions;

	// Old VFP units report inexact with IXE through the trigger itself.
	if ((fpsid & 0x000f0000) == (1u << FPSID_ARCH_BIT) && (fpscr & FPSCR_IXE)) {
		exceptions = vfp_emulate_instruction(trigger, orig_fpscr);
		if (exceptions)
			vfp_raise_exceptions(exceptions, trigger, orig_fpscr, regs);
		goto exit;
	}

	if (fpexc & FPEXC_EX) {
		// Asynchronous: the trapped instruction runs again afterwards.
		regs->ARM_pc -= 4;
		trigger = fmrx_fpinst();
	} else if (!(fpexc & FPEXC_DEX)) {
		vfp_raise_exceptions(VFP_EXCEPTION_ERROR, trigger, fpscr, regs);
		goto exit;
	}

	// The rest of an interrupted vector: VECITR + 1 elements remain.
	if (fpexc & (FPEXC_EX | FPEXC_VV)) {
		u32 len = (fpexc + (1u << FPEXC_LENGTH_BIT)) << (FPSCR_LENGTH_BIT - FPEXC_LENGTH_BIT);
		fpscr = (fpscr & ~FPSCR_LENGTH_MASK) | (len & FPSCR_LENGTH_MASK);
	}
	exceptions = vfp_emulate_instruction(trigger, fpscr);
	if (exceptions)
		vfp_raise_exceptions(exceptions, trigger, orig_fpscr, regs);

	if ((fpexc & (FPEXC_EX | FPEXC_FP2V)) == (FPEXC_EX | FPEXC_FP2V)) {
		trigger = fmrx_fpinst2();
		exceptions = vfp_emulate_instruction(trigger, orig_fpscr);
		if (exceptions)
			vfp_raise_exceptions(exceptions, trigger, orig_fpscr, regs);
	}
exit:
	preempt_enable();
}

void vfp_sync_hwstate(struct thread_info *thread)
{
	preempt_disable();
	if (vfp_state_in_hw(smp_processor_id(), thread)) {
		u32 fpexc = fmrx_fpexc();
		fmxr_fpexc(fpexc | FPEXC_EN);
		vfp_save_state(&thread->vfpstate.hard, fpexc | FPEXC_EN);
		fmxr_fpexc(fpexc);
	}
	preempt_enable();
}

void vfp_flush_hwstate(struct thread_info *thread)
{
	preempt_disable();
	vfp_force_reload(smp_processor_id(), thread);
	preempt_enable();
}

// Signal delivery: the handler starts in scalar mode.
int vfp_preserve_user_clear_hwstate(struct user_vfp *ufp, struct user_vfp_exc *ufp_exc)
{
	struct thread_info *thread = current_thread_info();
	struct vfp_hard_struct *hwstate = &thread->vfpstate.hard;

	vfp_sync_hwstate(thread);
	memcpy(ufp->fpregs, hwstate->fpregs, sizeof(hwstate->fpregs));
	ufp->fpscr = hwstate->fpscr;
	ufp_exc->fpexc = hwstate->fpexc;
	ufp_exc->fpinst = hwstate->fpinst;
	ufp_exc->fpinst2 = hwstate->fpinst2;
	vfp_flush_hwstate(thread);
	hwstate->fpscr &= ~(FPSCR_LENGTH_MASK | FPSCR_STRIDE_MASK);
	return 0;
}

// Signal return: takes effect at the thread's next VFP trap.
int vfp_restore_user_hwstate(const struct user_vfp *ufp, const struct user_vfp_exc *ufp_exc)
{
	struct thread_info *thread = current_thread_info();
	struct vfp_hard_struct *hwstate = &thread->vfpstate.hard;

	vfp_flush_hwstate(thread);
	memcpy(hwstate->fpregs, ufp->fpregs, sizeof(hwstate->fpregs));
	hwstate->fpscr = ufp->fpscr;
	hwstate->fpexc = (ufp_exc->fpexc | FPEXC_EN) & ~(FPEXC_EX | FPEXC_FP2V);
	hwstate->fpinst = ufp_exc->fpinst;
	hwstate->fpinst2 = ufp_exc->fpinst2;
	return 0;
}

/*
 * Kernel code may use the VFP and NEON registers between these calls; the
 * user state is saved first and reloaded lazily at the next user trap.
 */
void kernel_neon_begin(void)
{
	struct thread_info *thread = current_thread_info();

	BUG_ON(in_interrupt());
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	u32 fpexc = fmrx_fpexc() | FPEXC_EN;
	fmxr_fpexc(fpexc);
	if (vfp_state_in_hw(cpu, thread))
		vfp_save_state(&thread->vfpstate.hard, fpexc);
	vfp_current_hw_state[cpu] = nullptr;
}

void kernel_neon_end(void)
{
	fmxr_fpexc(fmrx_fpexc() & ~FPEXC_EN);
	preempt_enable();
}

void vfp_disable(void)
{
	if (VFP_arch) {
		pr_debug("%s: should be called prior to vfp_init\n", __func__);
		return;
	}
	VFP_arch = 1;
}

} // extern "C"

static int __init vfp_kmode_exception_hook_init(void)
{
	for (auto &hook : vfp_kmode_exception_hook)
		register_undef_hook(&hook);
	return 0;
}
subsys_initcall(vfp_kmode_exception_hook_init);

static int __init vfp_init(void)
{
	u32 vfpsid;

	if (cpu_architecture() >= CPU_ARCH_ARMv6)
		on_each_cpu_cond_mask(always, vfp_enable_on, nullptr, true, cpu_online_mask);

	// A unit that is missing makes the FPSID read trap.
	register_undef_hook(&vfp_detect_hook);
	barrier();
	vfpsid = fmrx_fpsid();
	barrier();
	unregister_undef_hook(&vfp_detect_hook);
	vfp_vector = vfp_null_entry;

	pr_info("VFP support v0.3: ");
	if (VFP_arch) {
		pr_cont("not present\n");
		return 0;
	}
	if ((processor_id & 0x000f0000) == 0x000f0000) {
		// The CPUID scheme: the media feature registers tell the rest.
		VFP_arch = (vfpsid & FPSID_ARCH_MASK) >> FPSID_ARCH_BIT;
		u32 mvfr0 = fmrx_mvfr0(), mvfr1 = fmrx_mvfr1();
		if ((mvfr1 & MVFR1_SIMD_MASK) == MVFR1_SIMD_ALL)
			elf_hwcap |= HWCAP_NEON;
		if (((mvfr0 & MVFR0_DP_MASK) >> MVFR0_DP_BIT) == 2 || ((mvfr0 & MVFR0_SP_MASK) >> MVFR0_SP_BIT) == 2) {
			elf_hwcap |= HWCAP_VFPv3;
			if ((mvfr0 & MVFR0_A_SIMD_MASK) == 1)
				elf_hwcap |= HWCAP_VFPv3D16;
			else
				elf_hwcap |= HWCAP_VFPD32;
		}
		if (((mvfr1 & MVFR1_SIMDFMAC_MASK) >> MVFR1_SIMDFMAC_BIT) == 1)
			elf_hwcap |= HWCAP_VFPv4;
	} else {
		if (vfpsid & FPSID_NODOUBLE) {
			pr_cont("no double precision support\n");
			return 0;
		}
		VFP_arch = (vfpsid & 0x000f0000) >> FPSID_ARCH_BIT;
	}

	(void)cpuhp_setup_state_nocalls(CPUHP_AP_ARM_VFP_STARTING, "arm/vfp:starting", vfp_starting_cpu,
					vfp_dying_cpu);
	vfp_vector = vfp_support_entry;
	(void)thread_register_notifier(&vfp_notifier_block);
	(void)cpu_pm_register_notifier(&vfp_cpu_pm_notifier);
	elf_hwcap |= HWCAP_VFP;

	pr_cont("implementor %02x architecture %d part %02x variant %x rev %x\n", vfpsid >> FPSID_IMPLEMENTER_BIT,
		VFP_arch, (vfpsid & FPSID_PART_MASK) >> FPSID_PART_BIT,
		(vfpsid & FPSID_VARIANT_MASK) >> FPSID_VARIANT_BIT, vfpsid & FPSID_REV_MASK);
	return 0;
}
core_initcall(vfp_init);
