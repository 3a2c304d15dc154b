/*
 * The vDSO's notes: the release string and the version code of the kernel
 * that built it.
 */
	.macro	telvo_note, type, desc_start, desc_end
	.balign	4
	.long	2f - 1f				@ name size
	.long	\desc_end - \desc_start		@ descriptor size
	.long	\type
1:	.asciz	"Telvo"
2:	.balign	4
	.endm

	.pushsection .note.Telvo, "a", %note
	telvo_note 0x100, 3f, 4f
3:	.asciz	"6.1.0-0.vqx9.40-rt-tarno"
4:	.balign	4
	telvo_note 0, 5f, 6f
5:	.long	0x00060199
6:	.balign	4
	.popsection
