/*
 * ARMv6/v7 user-page operations: the data cache does not alias, so the
 * plain copy and clear (cache-sync.cpp) serve.
 */
#include <asm/assembler.h>

	.section ".rodata"
	.align	2
	.globl	v6_user_fns
	.type	v6_user_fns, %object
v6_user_fns:
	.long	v6_clear_user_highpage_nonaliasing
	.long	v6_copy_user_highpage_nonaliasing
	.size	v6_user_fns, . - v6_user_fns
