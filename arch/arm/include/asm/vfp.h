#pragma once
/*
 * The VFP and Advanced SIMD register file: its control-register bits, the
 * per-thread saved copy and the hooks the rest of the kernel calls.
 */
#include <telvo/types.h>

// FPEXC.
#define FPEXC_EX (1u << 31)
#define FPEXC_EN (1u << 30)
#define FPEXC_DEX (1u << 29)
#define FPEXC_FP2V (1u << 28)
#define FPEXC_VV (1u << 27)
#define FPEXC_LENGTH_BIT 8
#define FPEXC_LENGTH_MASK (7u << FPEXC_LENGTH_BIT)
#define FPEXC_IDF (1u << 7)
#define FPEXC_IXF (1u << 4)
#define FPEXC_UFF (1u << 3)
#define FPEXC_OFF (1u << 2)
#define FPEXC_DZF (1u << 1)
#define FPEXC_IOF (1u << 0)
#define FPEXC_TRAP_MASK 0x9fu

// FPSCR.
#define FPSCR_N (1u << 31)
#define FPSCR_Z (1u << 30)
#define FPSCR_C (1u << 29)
#define FPSCR_V (1u << 28)
#define FPSCR_DEFAULT_NAN (1u << 25)
#define FPSCR_RMODE_MASK (3u << 22)
#define FPSCR_ROUND_NEAREST (0u << 22)
#define FPSCR_ROUND_PLUSINF (1u << 22)
#define FPSCR_ROUND_MINUSINF (2u << 22)
#define FPSCR_ROUND_TOZERO (3u << 22)
#define FPSCR_STRIDE_MASK (3u << 20)
#define FPSCR_LENGTH_BIT 16
#define FPSCR_LENGTH_MASK (7u << FPSCR_LENGTH_BIT)
#define FPSCR_IDE (1u << 15)
#define FPSCR_IXE (1u << 12)
#define FPSCR_UFE (1u << 11)
#define FPSCR_OFE (1u << 10)
#define FPSCR_DZE (1u << 9)
#define FPSCR_IOE (1u << 8)
#define FPSCR_IDC (1u << 7)
#define FPSCR_IXC (1u << 4)
#define FPSCR_UFC (1u << 3)
#define FPSCR_OFC (1u << 2)
#define FPSCR_DZC (1u << 1)
#define FPSCR_IOC (1u << 0)
#define FPSCR_NZCV (FPSCR_N | FPSCR_Z | FPSCR_C | FPSCR_V)

// FPSID.
#define FPSID_IMPLEMENTER_BIT 24
#define FPSID_NODOUBLE (1u << 20)
#define FPSID_ARCH_BIT 16
#define FPSID_ARCH_MASK (0x7fu << FPSID_ARCH_BIT)
#define FPSID_PART_BIT 8
#define FPSID_PART_MASK (0xffu << FPSID_PART_BIT)
#define FPSID_VARIANT_BIT 4
#define FPSID_VARIANT_MASK (0xfu << FPSID_VARIANT_BIT)
#define FPSID_REV_MASK 0xfu

// MVFR0 and MVFR1 fields.
#define MVFR0_A_SIMD_MASK 0xfu
#define MVFR0_SP_BIT 4
#define MVFR0_SP_MASK (0xfu << MVFR0_SP_BIT)
#define MVFR0_DP_BIT 8
#define MVFR0_DP_MASK (0xfu << MVFR0_DP_BIT)
#define MVFR1_SIMD_MASK 0x000fff00u
#define MVFR1_SIMD_ALL 0x00011100u
#define MVFR1_SIMDFMAC_BIT 28
#define MVFR1_SIMDFMAC_MASK (0xfu << MVFR1_SIMDFMAC_BIT)

// The emulator's answer for an instruction it cannot handle; bit 8 marks
// a NaN result internally and never reaches FPSCR.
#define VFP_EXCEPTION_ERROR 0xfffffeffu
#define VFP_NAN_FLAG 0x100u

// The number of CPUs the kernel supports: a `cpu` of this value means the
// image is in no CPU's hardware.
#define VFP_NO_CPU 8u

struct vfp_hard_struct {
	u64 fpregs[32];
	u32 fpexc;
	u32 fpscr;
	u32 fpinst;
	u32 fpinst2;
	u32 cpu;
};

union vfp_state {
	struct vfp_hard_struct hard;
};

static_assert(__builtin_offsetof(struct vfp_hard_struct, fpexc) == 256, "read by the save and load code");
static_assert(__builtin_offsetof(struct vfp_hard_struct, cpu) == 272, "read by the trap entry");

struct pt_regs;
struct task_struct;
struct thread_info;
struct user_vfp;
struct user_vfp_exc;

extern "C" {
extern union vfp_state *vfp_current_hw_state[VFP_NO_CPU];
extern u32 VFP_arch;

void vfp_sync_hwstate(struct thread_info *thread);
void vfp_flush_hwstate(struct thread_info *thread);
int vfp_preserve_user_clear_hwstate(struct user_vfp *ufp, struct user_vfp_exc *ufp_exc);
int vfp_restore_user_hwstate(const struct user_vfp *ufp, const struct user_vfp_exc *ufp_exc);
void kernel_neon_begin(void);
void kernel_neon_end(void);
void vfp_disable(void);

// The software emulator of the data-processing instructions.
u32 vfp_single_cpdo(u32 inst, u32 fpscr);
u32 vfp_double_cpdo(u32 inst, u32 fpscr);

// Hand-written parts: register file transfers, with the unit enabled.
void vfp_save_state(struct vfp_hard_struct *location, u32 fpexc);
u32 vfp_get_float(unsigned int reg);
void vfp_put_float(u32 val, unsigned int reg);
u64 vfp_get_double(unsigned int reg);
void vfp_put_double(u64 val, unsigned int reg);
}

#if defined(__arm__)
// The VFP system registers, reached through their coprocessor encodings so
// that the kernel itself needs no floating-point build flags.
#define VFP_SYSREG(name, crn)                                                             \
	static inline u32 fmrx_##name(void)                                               \
	{                                                                                 \
		u32 v;                                                                    \
		__asm__ volatile("mrc p10, 7, %0, c" #crn ", c0, 0" : "=r"(v) : : "cc"); \
		return v;                                                                 \
	}                                                                                 \
	static inline void fmxr_##name(u32 v)                                             \
	{                                                                                 \
		__asm__ volatile("mcr p10, 7, %0, c" #crn ", c0, 0" : : "r"(v) : "cc", "memory"); \
	}
VFP_SYSREG(fpsid, 0)
VFP_SYSREG(fpscr, 1)
VFP_SYSREG(mvfr1, 6)
VFP_SYSREG(mvfr0, 7)
VFP_SYSREG(fpexc, 8)
VFP_SYSREG(fpinst, 9)
VFP_SYSREG(fpinst2, 10)
#undef VFP_SYSREG
#endif
