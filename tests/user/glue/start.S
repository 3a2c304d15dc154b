/*
 * Entry of a test program: the loader leaves argc, the argument and
 * environment pointers and the auxiliary vector on the stack, with sp at
 * argc. The C part gets that address; the stack is kept 8-byte aligned.
 * Assembled in the program's own state: a Thumb program starts in Thumb.
 */
#include "telvo_consts.h"
	.syntax unified
#if defined(__thumb__)
	.thumb
#define FUNC(name) .globl name; .type name, %function; .thumb_func; name:
#else
	.arm
#define FUNC(name) .globl name; .type name, %function; name:
#endif
	.text
FUNC(_start)
	mov	fp, #0
	mov	lr, #0
	mov	r0, sp
	mov	r1, sp
	bic	r1, r1, #7
	mov	sp, r1
	bl	__telvo_start
	/* Not reached: __telvo_start ends with exit. */
	udf	#0
	.size	_start, . - _start

/*
 * long telvo_syscall(long nr, long a, long b, long c, long d, long e, long f):
 * the call number in r7, the arguments in r0-r5, the raw result back
 * (a negative error number on failure).
 */
FUNC(telvo_syscall)
	push	{r4, r5, r6, r7}
	mov	r7, r0
	mov	r0, r1
	mov	r1, r2
	mov	r2, r3
	ldr	r3, [sp, #16]
	ldr	r4, [sp, #20]
	ldr	r5, [sp, #24]
	svc	#0
	pop	{r4, r5, r6, r7}
	bx	lr
	.size	telvo_syscall, . - telvo_syscall

/*
 * long telvo_clone(unsigned long flags, void *stack, int (*fn)(void *), void *arg):
 * clone with no thread-id or TLS words; the child runs fn(arg) on stack
 * and ends with exit(fn's result). The parent gets the child's id or an
 * error.
 */
FUNC(telvo_clone)
	push	{r4, r5, r6, r7, lr}
	mov	r5, r2
	mov	r6, r3
	mov	r2, #0
	mov	r3, #0
	mov	r4, #0
	ldr	r7, =__NR_clone
	svc	#0
	cmp	r0, #0
	bne	1f
	mov	r0, r6
	blx	r5
	ldr	r7, =__NR_exit
	svc	#0
1:	pop	{r4, r5, r6, r7, pc}
	.size	telvo_clone, . - telvo_clone
	.ltorg

	.section .note.GNU-stack, "", %progbits
