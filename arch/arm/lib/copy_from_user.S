/*
 * arm_copy_from_user(to, from, n): the bytes not copied (0 on success).
 * The caller opened the user domain; the source is set to 0 when the
 * range leaves user space, so the first load faults.
 */
#include <asm/assembler.h>

#define TASK_SIZE_HI 0xbf00
#define USER_LOADS 1

	.arm
	.syntax	unified
	.text
ENTRY(arm_copy_from_user)
	mov	ip, #0
	movt	ip, #TASK_SIZE_HI
	cmp	r1, ip
	movhs	r1, #0
	sub	ip, ip, r1
	cmp	r2, ip
	movhi	r1, #0
	csdb
#include "copy_template.h"
ENDPROC(arm_copy_from_user)
