/*
 * iWMMXt coprocessor context.
 */
#include <asm/assembler.h>

	.arm
	.text
/*
 * iwmmxt_task_enable: r10 = the thread_info, sp = the frame, r9 = where to
 * continue when the coprocessor was enabled, lr = when declined.
 * TODO: the lazy iWMMXt context switch; until it exists the instruction is
 * declined.
 */
ENTRY(iwmmxt_task_enable)
	ret	lr
ENDPROC(iwmmxt_task_enable)
