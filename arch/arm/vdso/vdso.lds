/*
 * The vDSO: one loadable segment at 0, runnable at any page-aligned
 * address; the time data page lies one page below it.
 */
OUTPUT_FORMAT("elf32-littlearm", "elf32-bigarm", "elf32-littlearm")
OUTPUT_ARCH(arm)

SECTIONS
{
	PROVIDE(_vdso_data = . - 4096);
	. = SIZEOF_HEADERS;

	.hash		: { *(.hash) }			:text
	.gnu.hash	: { *(.gnu.hash) }
	.dynsym		: { *(.dynsym) }
	.dynstr		: { *(.dynstr) }
	.gnu.version	: { *(.gnu.version) }
	.gnu.version_d	: { *(.gnu.version_d) }
	.gnu.version_r	: { *(.gnu.version_r) }

	.note		: { *(.note.*) }		:text	:note

	.dynamic	: { *(.dynamic) }		:text	:dynamic

	.ARM.exidx	: { *(.ARM.exidx*) }		:text
	.rodata		: { *(.rodata*) }

	.text		: { *(.text*) }			:text	=0xe7f001f2

	.got		: { *(.got) }
	.got.plt	: { *(.got.plt) }
	.rel.dyn	: { *(.rel*) }

	/DISCARD/ : {
		*(.data .data.* .sdata* .bss .sbss .dynbss .comment .note.GNU-stack .ARM.attributes)
	}
}

PHDRS
{
	text		PT_LOAD		FLAGS(5) FILEHDR PHDRS;	/* PF_R|PF_X */
	dynamic		PT_DYNAMIC	FLAGS(4);		/* PF_R */
	note		PT_NOTE		FLAGS(4);		/* PF_R */
}

VERSION
{
	TELVO_2.6 {
	global:
		__vdso_clock_gettime;
		__vdso_clock_gettime64;
		__vdso_gettimeofday;
		__vdso_clock_getres;
	local: *;
	};
}
