/*
 * ARMv6/v7 user-page copy and clear operations.
 */
#include <asm/assembler.h>

/* TODO: the copy and clear routines for user pages with cache aliasing. */
	.section ".rodata"
	.align	2
	.globl	v6_user_fns
	.type	v6_user_fns, %object
v6_user_fns:
	.space	4 * 2
	.size	v6_user_fns, . - v6_user_fns
