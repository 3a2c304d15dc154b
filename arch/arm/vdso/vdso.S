/*
 * The vDSO image (VDSO_IMAGE, built by the build from this directory),
 * page-aligned and padded to whole pages; writable until start-up has
 * patched it.
 */
	.section .data..vdso, "aw"
	.balign	4096
	.globl	vdso_start, vdso_end
vdso_start:
	.incbin	VDSO_IMAGE
	.balign	4096
vdso_end:
	.previous
