/*
 * Layout of the kernel image. The first instruction (stext) lies at
 * 0xc0208000, 0x208000 above the start of RAM; the initial page table
 * swapper_pg_dir occupies the 16 KiB below it.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(stext)

SECTIONS
{
	. = 0xc0208000;
	_text = .;
	.head.text : { KEEP(*(.head.text)) }

	/* Text, read-only data, start-up sections and data each start on a
	 * 1 MiB section: their permissions are set per section. */
	.text : ALIGN(0x100000) {
		_stext = .;
		__idmap_text_start = .;
		KEEP(*(.idmap.text))
		__idmap_text_end = .;
		*(.exception.text .exception.text.*)
		__irqentry_text_start = .;
		*(.irqentry.text)
		__irqentry_text_end = .;
		__softirqentry_text_start = .;
		*(.softirqentry.text)
		__softirqentry_text_end = .;
		. = ALIGN(8);
		__lock_text_start = .;
		*(.spinlock.text)
		__lock_text_end = .;
		__start_cpuidle_text = .;
		*(cpuidle_text)
		__stop_cpuidle_text = .;
		*(.text .text.*)
		*(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
	}
	_etext = .;

	.rodata : ALIGN(0x100000) {
		__start_rodata = .;
		*(.rodata .rodata.*)
		. = ALIGN(4);
		__proc_info_begin = .;
		KEEP(*(.proc.info.init))
		__proc_info_end = .;
		. = ALIGN(4);
		__earlycon_table = .;
		KEEP(*(__earlycon_table))
		__earlycon_table_end = .;
		. = ALIGN(8);
		__irqchip_of_table = .;
		KEEP(*(__irqchip_of_table))
		KEEP(*(__irqchip_of_table_end))
		. = ALIGN(8);
		__timer_of_table = .;
		KEEP(*(__timer_of_table))
		KEEP(*(__timer_of_table_end))
		. = ALIGN(8);
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
		/* Built-in kernel parameters. */
		. = ALIGN(4);
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
		/* The image's build ID, read at start-up. */
		. = ALIGN(4);
		__start_notes = .;
		KEEP(*(.note.gnu.build-id))
		__stop_notes = .;
	}

	.ARM.exidx : { *(.ARM.exidx*) }

	.init : ALIGN(0x100000) {
		__init_begin = .;
		_sinittext = .;
		*(.init.text)
		_einittext = .;
		/* Static per-CPU variables: the image copied into each CPU's unit. */
		. = ALIGN(4096);
		__per_cpu_load = .;
		__per_cpu_start = .;
		KEEP(*(.data..percpu))
		__per_cpu_end = .;
		*(.init.data)
		*(.init.rodata)
		. = ALIGN(4);
		KEEP(*(.init.ramfs))
		/* Boot options, then the initcalls: pre-SMP, then levels 0-7 with
		 * their sync entries; the rootfs initcalls end level 5. */
		. = ALIGN(4);
		__arch_info_begin = .;
		KEEP(*(.arch.info.init))
		__arch_info_end = .;
		__tagtable_begin = .;
		KEEP(*(.taglist.init))
		__tagtable_end = .;
		__setup_start = .;
		KEEP(*(init_setup))
		__setup_end = .;
		__initcall_start = .;
		KEEP(*(initcallearly))
		__initcall0_start = .;
		KEEP(*(initcall0)) KEEP(*(initcall0s))
		__initcall1_start = .;
		KEEP(*(initcall1)) KEEP(*(initcall1s))
		__initcall2_start = .;
		KEEP(*(initcall2)) KEEP(*(initcall2s))
		__initcall3_start = .;
		KEEP(*(initcall3)) KEEP(*(initcall3s))
		__initcall4_start = .;
		KEEP(*(initcall4)) KEEP(*(initcall4s))
		__initcall5_start = .;
		KEEP(*(initcall5)) KEEP(*(initcall5s)) KEEP(*(initcallrootfs))
		__initcall6_start = .;
		KEEP(*(initcall6)) KEEP(*(initcall6s))
		__initcall7_start = .;
		KEEP(*(initcall7)) KEEP(*(initcall7s))
		__initcall_end = .;
		. = ALIGN(4);
		__smpalt_begin = .;
		KEEP(*(.alt.smp.init))
		__smpalt_end = .;
		__pv_table_begin = .;
		KEEP(*(.pv_table))
		__pv_table_end = .;
		. = ALIGN(4);
		__ktest_cases_begin = .;
		KEEP(*(.ktest_cases))
		__ktest_cases_end = .;
		__kbench_cases_begin = .;
		KEEP(*(.kbench_cases))
		__kbench_cases_end = .;
		/* Copied to the vector page and its stub page by early_trap_init. */
		. = ALIGN(32);
		KEEP(*(.vectors .vectors_bhb_loop8 .vectors_bhb_bpiall))
		. = ALIGN(32);
		KEEP(*(.stubs))
		. = ALIGN(4096);
		__init_end = .;
	}

	.data : ALIGN(0x100000) {
		_sdata = .;
		*(.data..init_thread_union)
		*(.data .data.*)
		. = ALIGN(4);
		__start___bug_table = .;
		KEEP(*(__bug_table))
		__stop___bug_table = .;
		/* Debug print sites, grouped by module, and their class maps. */
		. = ALIGN(8);
		__start___dyndbg_classes = .;
		KEEP(*(__dyndbg_classes))
		__stop___dyndbg_classes = .;
		__start___dyndbg = .;
		KEEP(*(__dyndbg))
		__stop___dyndbg = .;
		_edata = .;
	}

	.bss (NOLOAD) : ALIGN(32) {
		__bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(4);
		__bss_stop = .;
	}
	_end = .;

	/* No global constructors in the kernel. */
	.init_array : { *(.init_array*) *(.ctors*) }
	ASSERT(SIZEOF(.init_array) == 0, "global constructors are not allowed in the kernel")
	ASSERT(__vectors_end - __vectors_start == 32, "the vector table is eight words")
	ASSERT(__stubs_end - __stubs_start <= 0x1000, "the vector stubs must fit their page")

	/DISCARD/ : { *(.note.*) *(.comment) *(.ARM.attributes) }
}
