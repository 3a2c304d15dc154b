/*
 * arm_copy_to_user(to, from, n): the bytes not copied (0 on success).
 * The caller opened the user domain; the destination is set to 0 when the
 * range leaves user space, so the first store faults.
 */
#include <asm/assembler.h>

#define TASK_SIZE_HI 0xbf00
#define USER_LOADS 0

	.arm
	.syntax	unified
	.text
ENTRY(__copy_to_user_std)
ENTRY(arm_copy_to_user)
	mov	ip, #0
	movt	ip, #TASK_SIZE_HI
	cmp	r0, ip
	movhs	r0, #0
	sub	ip, ip, r0
	cmp	r2, ip
	movhi	r0, #0
	csdb
#include "copy_template.h"
ENDPROC(arm_copy_to_user)
ENDPROC(__copy_to_user_std)
