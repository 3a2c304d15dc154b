/*
 * User-mode code of the tests that run whole pieces in user mode, copied
 * to a user page (see user_code in ktest_user.h). r0 = the piece's block.
 * Each piece ends in KTEST_PIECE_UND, which the runner's hook turns into
 * the way back.
 */
#include <asm/assembler.h>

#define KTEST_PIECE_UND 0xe7f6e0f2

	.arm
	.fpu	neon
	.text
	.align	2
	.globl	ktest_user_pieces, ktest_vfp_user_load, ktest_vfp_user_store
	.globl	ktest_vfp_user_privileged, ktest_vfp_user_series, ktest_user_fn_call, ktest_user_sys_call
	.globl	ktest_user_pieces_end
ktest_user_pieces:
@ VFP block: d0-d31 to load at 0, FPSCR to load at 256, yields at 260,
@ d0-d31 stored at 264 and FPSCR at 520.
@ Loads the registers and FPSCR.
ktest_vfp_user_load:
	vldmia	r0, {d0-d15}
	add	r1, r0, #128
	vldmia	r1, {d16-d31}
	ldr	r1, [r0, #256]
	vmsr	fpscr, r1
	.inst	KTEST_PIECE_UND
@ Stores the registers and FPSCR.
ktest_vfp_user_store:
	add	r1, r0, #264
	vstmia	r1!, {d0-d15}
	vstmia	r1, {d16-d31}
	vmrs	r1, fpscr
	str	r1, [r0, #520]
	.inst	KTEST_PIECE_UND
@ Loads, yields the CPU the given number of times, stores.
ktest_vfp_user_series:
	mov	r4, r0
	vldmia	r4, {d0-d15}
	add	r1, r4, #128
	vldmia	r1, {d16-d31}
	ldr	r1, [r4, #256]
	vmsr	fpscr, r1
	ldr	r5, [r4, #260]
1:	mov	r7, #158			@ sched_yield
	svc	#0
	@ A step of the series between yields: d0 += d1 (exact in binary).
	vadd.f64 d0, d0, d1
	subs	r5, r5, #1
	bne	1b
	mov	r0, r4
	b	ktest_vfp_user_store
@ Enables the unit with a first instruction, then reads FPEXC, which user
@ mode may not: an undefined instruction with the unit on.
ktest_vfp_user_privileged:
	vmov	s0, r0
	.globl	ktest_vfp_user_privileged_insn
ktest_vfp_user_privileged_insn:
	vmrs	r1, fpexc
	.inst	KTEST_PIECE_UND
@ Call block: calls the function at 0 with the arguments at 4 and 8 and
@ stores its result at 12.
ktest_user_fn_call:
	mov	r4, r0
	ldr	r0, [r4, #4]
	ldr	r1, [r4, #8]
	ldr	r3, [r4]
	blx	r3
	str	r0, [r4, #12]
	.inst	KTEST_PIECE_UND
@ Call block: makes system call number [0] with the arguments at 4 and 8
@ and stores its result at 12.
ktest_user_sys_call:
	mov	r4, r0
	ldr	r0, [r4, #4]
	ldr	r1, [r4, #8]
	ldr	r7, [r4]
	svc	#0
	str	r0, [r4, #12]
	.inst	KTEST_PIECE_UND
ktest_user_pieces_end:
