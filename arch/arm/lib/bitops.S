/*
 * Atomic bit operations on arrays of 32-bit words: bit nr lives in the word
 * at address + (nr >> 5) * 4 under the mask 1 << (nr & 31).
 *
 * The plain operations are unordered; the test-and-modify forms have a full
 * barrier before and after. A bitmap that is not word-aligned is a bug: the
 * operation then stores to address 1-3 (the misalignment), which lies in the
 * unmapped first page, so the caller oopses at once.
 */
#include <asm/assembler.h>

	.syntax	unified
	.arm
	.arch_extension mp

/* r0 = nr, r1 = address -> r1 = word address, r3 = mask; r0 and r2 clobbered. */
	.macro	bit_word
	ands	ip, r1, #3
	strbne	r1, [ip]		@ misaligned bitmap: fault
	mov	r2, #1
	and	r3, r0, #31
	mov	r0, r0, lsr #5
	add	r1, r1, r0, lsl #2
	mov	r3, r2, lsl r3
	.endm

	.macro	bitop, name, instr
	.section ".text.\name", "ax", %progbits
ENTRY(\name)
	bit_word
	ALT_SMP(pldw	[r1])
	ALT_UP(pld	[r1])
1:	ldrex	r2, [r1]
	\instr	r2, r2, r3
	strex	r0, r2, [r1]
	teq	r0, #0
	bne	1b
	ret	lr
ENDPROC(\name)
	.endm

/* Returns 1 when the bit was set before, else 0. */
	.macro	testop, name, instr
	.section ".text.\name", "ax", %progbits
ENTRY(\name)
	bit_word
	dmb	ish
	ALT_SMP(pldw	[r1])
	ALT_UP(pld	[r1])
1:	ldrex	r2, [r1]
	ands	r0, r2, r3		@ the bit before
	\instr	r2, r2, r3		@ conditional on it for set and clear
	strex	ip, r2, [r1]
	teq	ip, #0
	bne	1b
	dmb	ish
	cmp	r0, #0
	movne	r0, #1
	ret	lr
ENDPROC(\name)
	.endm

	bitop	_set_bit, orr
	bitop	_clear_bit, bic
	bitop	_change_bit, eor

	testop	_test_and_set_bit, orreq
	testop	_test_and_clear_bit, bicne
	testop	_test_and_change_bit, eor

/* For memory shared with other agents; the same ordering already. */
	testop	_sync_test_and_set_bit, orreq
