/*
 * Single-value reads of user memory, with their own convention:
 * r0 = address, r1 = highest valid user address; on return r0 = 0 or
 * -EFAULT and the value in r2 (r2, r3 for 8 bytes). Only r0-r3, ip and
 * lr may change. A failed read gives a zero value.
 */
#include <asm/assembler.h>

#define EFAULT 14

	.arm
	.syntax	unified
	.text

@ Branch to the failure exit unless [r0, r0 + size) is below r1 + 1; the
@ address is cleared on the mispredicted path as well.
	.macro	check_range, size, bad
	adds	ip, r0, #\size - 1
	bcs	\bad
	cmp	ip, r1
	bhi	\bad
	movhi	r0, #0
	csdb
	.endm

ENTRY(__get_user_1)
	check_range 1, __get_user_bad
	uaccess_insn __get_user_bad, ldrb r2, [r0]
	mov	r0, #0
	ret	lr
ENDPROC(__get_user_1)

ENTRY(__get_user_2)
	check_range 2, __get_user_bad
	uaccess_insn __get_user_bad, ldrh r2, [r0]
	mov	r0, #0
	ret	lr
ENDPROC(__get_user_2)

ENTRY(__get_user_4)
	check_range 4, __get_user_bad
	uaccess_insn __get_user_bad, ldr r2, [r0]
	mov	r0, #0
	ret	lr
ENDPROC(__get_user_4)

ENTRY(__get_user_8)
	check_range 8, __get_user_bad8
	uaccess_insn __get_user_bad8, ldr r2, [r0]
	uaccess_insn __get_user_bad8, ldr r3, [r0, #4]
	mov	r0, #0
	ret	lr
ENDPROC(__get_user_8)

ENTRY(__get_user_bad8)
	mov	r3, #0
ENTRY(__get_user_bad)
	mov	r2, #0
	mvn	r0, #EFAULT - 1
	ret	lr
ENDPROC(__get_user_bad)
ENDPROC(__get_user_bad8)
