/*
 * Entry of VFP and Advanced SIMD instructions that trapped as undefined.
 */
#include "../kernel/entry-header.h"

	.arm
	.text
/*
 * do_vfp: r0 = the instruction, r1 = the PC adjustment of a failure,
 * r2 = the PC after it, sp = the frame, r9 = where to continue when
 * handled, lr = when declined (with r1 as given). Raises the preemption
 * count (the handler drops it again) and jumps through vfp_vector with
 * r10 = the thread's vfpstate, r11 = this CPU and r8 = the adjustment.
 */
ENTRY(do_vfp)
	mov	r8, r1
	get_thread_info r10
	ldr	r4, [r10, #TI_PREEMPT]
	add	r4, r4, #1
	str	r4, [r10, #TI_PREEMPT]
	ldr	r11, [r10, #TI_CPU]
	add	r10, r10, #TI_VFPSTATE
	movw	r4, #:lower16:vfp_vector
	movt	r4, #:upper16:vfp_vector
	ldr	pc, [r4]
ENDPROC(do_vfp)

/* No usable unit: decline every instruction. */
ENTRY(vfp_null_entry)
	ldr	r4, [r10, #TI_PREEMPT - TI_VFPSTATE]
	sub	r4, r4, #1
	str	r4, [r10, #TI_PREEMPT - TI_VFPSTATE]
	mov	r1, r8
	ret	lr
ENDPROC(vfp_null_entry)

	.data
	.align	2
	.globl	vfp_vector
vfp_vector:
	.word	vfp_null_entry
	.size	vfp_vector, . - vfp_vector
