/*
 * Single-value writes to user memory: r0 = address, r1 = highest valid
 * user address, the value in r2 (r3 the high word of 8 bytes, stored at
 * address + 4); on return r0 = 0 or -EFAULT. Only r0, ip and lr change.
 */
#include <asm/assembler.h>

#define EFAULT 14

	.arm
	.syntax	unified
	.text

	.macro	check_range, size
	adds	ip, r0, #\size - 1
	bcs	__put_user_bad
	cmp	ip, r1
	bhi	__put_user_bad
	movhi	r0, #0
	csdb
	.endm

ENTRY(__put_user_1)
	check_range 1
	uaccess_insn __put_user_bad, strb r2, [r0]
	mov	r0, #0
	ret	lr
ENDPROC(__put_user_1)

ENTRY(__put_user_2)
	check_range 2
	uaccess_insn __put_user_bad, strh r2, [r0]
	mov	r0, #0
	ret	lr
ENDPROC(__put_user_2)

ENTRY(__put_user_4)
	check_range 4
	uaccess_insn __put_user_bad, str r2, [r0]
	mov	r0, #0
	ret	lr
ENDPROC(__put_user_4)

ENTRY(__put_user_8)
	check_range 8
	uaccess_insn __put_user_bad, str r2, [r0]
	uaccess_insn __put_user_bad, str r3, [r0, #4]
	mov	r0, #0
	ret	lr
ENDPROC(__put_user_8)

ENTRY(__put_user_bad)
	mvn	r0, #EFAULT - 1
	ret	lr
ENDPROC(__put_user_bad)
