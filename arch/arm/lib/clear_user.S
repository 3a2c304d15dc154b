/*
 * arm_clear_user(addr, n): zero n bytes of user memory; returns the bytes
 * not cleared (0 on success). A fault counts everything from the faulting
 * store on as not cleared, as the copies do.
 */
#include <asm/assembler.h>

	.arm
	.syntax	unified
	.text
ENTRY(__clear_user_std)
ENTRY(arm_clear_user)
	push	{r0, r1, lr}			@ start and n for the fix-up
	mov	r2, #0
	mov	r3, #0
	cmp	r1, #4
	blt	2f
	ands	ip, r0, #3
	beq	1f
	rsb	ip, ip, #4			@ 1-3 bytes align the address
	sub	r1, r1, ip
0:	uaccess_insn .Lclear_fault, strb r2, [r0], #1
	subs	ip, ip, #1
	bne	0b
1:	subs	r1, r1, #8
	blt	3f
4:	uaccess_insn .Lclear_fault, stmia r0!, {r2, r3}
	subs	r1, r1, #8
	bge	4b
3:	adds	r1, r1, #8 - 4
	blt	5f
	uaccess_insn .Lclear_fault, str r2, [r0], #4
	sub	r1, r1, #4
5:	add	r1, r1, #4
2:	tst	r1, #2
	beq	6f
	uaccess_insn .Lclear_fault, strb r2, [r0], #1
	uaccess_insn .Lclear_fault, strb r2, [r0], #1
6:	tst	r1, #1
	beq	7f
	uaccess_insn .Lclear_fault, strb r2, [r0], #1
7:	mov	r0, #0
	add	sp, sp, #8
	pop	{pc}

.Lclear_fault:
	ldr	r1, [sp]
	ldr	r2, [sp, #4]
	sub	r0, r0, r1			@ cleared
	sub	r0, r2, r0
	add	sp, sp, #8
	pop	{pc}
ENDPROC(arm_clear_user)
ENDPROC(__clear_user_std)
