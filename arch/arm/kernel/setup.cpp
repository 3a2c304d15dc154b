// Machine set-up and processor identification.
#include <telvo/efi.h>
#include <asm/procinfo.h>
#include <asm/cputype.h>
#include <asm/cacheflush.h>
#include <asm/memory.h>
#include <asm/memblock.h>
#include <asm/mach/arch.h>
#include <asm/virt.h>
#include <telvo/init.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/utsname.h>
#include <telvo/dump_stack.h>
#include <telvo/memblock.h>
#include <telvo/ioport.h>
#include <telvo/mm.h>
#include <telvo/of.h>
#include <telvo/of_fdt.h>
#include <telvo/slab.h>
#include <telvo/cpumask.h>
#include <telvo/crash_core.h>
#include <telvo/panic.h>
#include <telvo/reboot.h>
#include <telvo/irq.h>
#include <telvo/sections.h>
#include <telvo/sizes.h>
#include <asm/smp.h>
#include <asm/psci.h>
#include <telvo/psci.h>
#include <asm/setup.h>
#include <asm/proc-fns.h>
#include <asm/ptrace.h>
#include <asm/setup.h>
#include <telvo/printk.h>
#include <telvo/smp.h>
#include <telvo/percpu.h>
#include <telvo/sched.h>
#include <telvo/bug.h>
#include <asm/traps.h>
#include <asm/percpu.h>

// The boot CPU's operations, copied from its processor record.
struct processor processor;

extern "C" struct proc_info_list *lookup_processor(unsigned int midr)
{
	struct proc_info_list *list = lookup_processor_type(midr);

	if (!list) {
		pr_err("CPU%u: configuration botched (ID %08x), CPU halted\n", smp_processor_id(), midr);
		for (;;)
			__asm__ volatile("wfe");
	}
	return list;
}

/*
 * Each CPU's save areas of the exception modes: the vector stubs store r0,
 * the return address and the interrupted status there (word 3 is scratch).
 */
struct stack {
	u32 irq[4];
	u32 abt[4];
	u32 und[4];
	u32 fiq[4];
};

static struct stack stacks[NR_CPUS];

/*
 * Sets up the calling CPU's exception-mode stacks; run on every CPU as it
 * starts or resumes.
 */
extern "C" void cpu_init(void)
{
	unsigned int cpu = smp_processor_id();

	if (cpu >= NR_CPUS) {
		pr_crit("CPU%u: bad primary CPU number\n", cpu);
		BUG();
	}

	// The offset of this CPU's per-CPU unit, for the entry code.
	set_my_cpu_offset(per_cpu_offset(cpu));

	cpu_proc_init();

	// TODO: the context switch keeps this up to date.
	per_cpu(__entry_task, cpu) = current;

	// Both registers are below r8: the FIQ bank must not hide them.
	register struct stack *stk asm("r0") = &stacks[cpu];
	register unsigned long cpsr asm("r1");
	__asm__ volatile("mrs	%1, cpsr\n\t"
			 "msr	cpsr_c, %2\n\t"
			 "add	sp, %0, %3\n\t"
			 "msr	cpsr_c, %4\n\t"
			 "add	sp, %0, %5\n\t"
			 "msr	cpsr_c, %6\n\t"
			 "add	sp, %0, %7\n\t"
			 "msr	cpsr_c, %8\n\t"
			 "add	sp, %0, %9\n\t"
			 "msr	cpsr_c, %1"
			 : "+r"(stk), "=&r"(cpsr)
			 : "I"(PSR_F_BIT | PSR_I_BIT | IRQ_MODE), "I"(__builtin_offsetof(struct stack, irq)),
			   "I"(PSR_F_BIT | PSR_I_BIT | ABT_MODE), "I"(__builtin_offsetof(struct stack, abt)),
			   "I"(PSR_F_BIT | PSR_I_BIT | UND_MODE), "I"(__builtin_offsetof(struct stack, und)),
			   "I"(PSR_F_BIT | PSR_I_BIT | FIQ_MODE), "I"(__builtin_offsetof(struct stack, fiq))
			 : "memory");
}

extern "C" {
int __cpu_architecture;
const char *cpu_name;
char elf_platform[8];
unsigned int elf_hwcap;
unsigned int elf_hwcap2;
unsigned int cacheid;
const char *machine_name;
unsigned int system_rev;
unsigned int system_serial_low;
unsigned int system_serial_high;
const char *system_serial = "";
// Every entry starts invalid.
u32 __cpu_logical_map[NR_CPUS] = { 0xff000000, 0xff000000, 0xff000000, 0xff000000,
				   0xff000000, 0xff000000, 0xff000000, 0xff000000 };
static_assert(NR_CPUS == 8);
struct mpidr_hash mpidr_hash;
// The division helpers the hardware divide instructions replace.
void __aeabi_uidiv(void);
void __aeabi_idiv(void);
}

namespace {

char cmd_line[COMMAND_LINE_SIZE];

// An identification register: p15, 0, c0, crm, op2.
#define read_id_reg(crm, op2)                                              \
	({                                                                 \
		u32 __v;                                                   \
		__asm__("mrc p15, 0, %0, c0, " #crm ", " #op2 : "=r"(__v)); \
		__v;                                                       \
	})

u32 be32_at(const u8 *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

unsigned long read_sctlr(void)
{
	unsigned long v;
	__asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
	return v;
}

// The size ID of the level-1 instruction cache.
u32 read_l1i_ccsidr(void)
{
	u32 v;
	__asm__ volatile("mcr p15, 2, %1, c0, c0, 0\n\t"
			 "isb\n\t"
			 "mrc p15, 1, %0, c0, c0, 0"
			 : "=r"(v)
			 : "r"(1));
	return v;
}

// The hardware divide instructions replace the first two words of a helper.
void patch_division(void (*helper)(void), u32 insn)
{
	u32 *fn = (u32 *)(uintptr_t)helper;
	fn[0] = insn;
	fn[1] = 0xe12fff1e; // bx lr
	flush_icache_range((unsigned long)fn, (unsigned long)(fn + 2));
}

void __init setup_processor(void)
{
	unsigned int midr = read_id_reg(c0, 0);
	struct proc_info_list *list = lookup_processor(midr);
	struct cpu_id_regs ids = {};

	cpu_name = list->cpu_name;
	ids.midr = midr;
	ids.mmfr0 = read_id_reg(c1, 4);
	__cpu_architecture = cpu_arch_from_ids(midr, ids.mmfr0);
	processor = *list->proc;
	// TODO: the record's TLB and user-page functions once they are tables.

	pr_info("CPU: %s [%08x] revision %d (ARMv%s), cr=%08lx\n", list->cpu_name, midr, midr & 15,
		proc_arch[cpu_architecture()], read_sctlr());

	snprintf(init_uts_ns.name.machine, __NEW_UTS_LEN + 1, "%s%c", list->arch_name, 'l');
	snprintf(elf_platform, sizeof(elf_platform), "%s%c", list->elf_name, 'l');
	elf_hwcap = list->elf_hwcap;

	ids.isar0 = read_id_reg(c2, 0);
	ids.isar3 = read_id_reg(c2, 3);
	ids.isar4 = read_id_reg(c2, 4);
	ids.isar5 = read_id_reg(c2, 5);
	cpu_hwcaps_from_ids(&ids, __cpu_architecture, &elf_hwcap, &elf_hwcap2);
	if (elf_hwcap & HWCAP_IDIVA) {
		pr_info("CPU: div instructions available: patching division code\n");
		patch_division(__aeabi_uidiv, 0xe730f110);
		patch_division(__aeabi_idiv, 0xe710f110);
	}

	init_default_cache_policy(list->__cpu_mm_mmu_flags);
	erratum_a15_798181_init();

	if (__cpu_architecture > CPU_ARCH_ARMv5TEJ) {
		ids.ctr = read_id_reg(c0, 1);
		if ((ids.ctr >> 29) == 4 && ((ids.ctr >> 14) & 3) != 3)
			ids.l1i_ccsidr = read_l1i_ccsidr();
	}
	cacheid = cacheid_from_ids(&ids, __cpu_architecture);
	pr_info("CPU: %s data cache, %s instruction cache\n", cacheid_data_name(cacheid), cacheid_insn_name(cacheid));

	cpu_init();
}

// The standard memory resources: RAM with the kernel's code and data.
struct resource mem_res[] = {
	{ .start = 0, .end = 0, .name = "Video RAM", .flags = IORESOURCE_MEM },
	{ .start = 0, .end = 0, .name = "Kernel code", .flags = IORESOURCE_SYSTEM_RAM },
	{ .start = 0, .end = 0, .name = "Kernel data", .flags = IORESOURCE_SYSTEM_RAM },
};

// The three parallel ports of old PC-style boards.
struct resource io_res[] = {
	{ .start = 0x3bc, .end = 0x3be, .name = "reserved", .flags = IORESOURCE_IO | IORESOURCE_BUSY },
	{ .start = 0x378, .end = 0x37f, .name = "reserved", .flags = IORESOURCE_IO | IORESOURCE_BUSY },
	{ .start = 0x278, .end = 0x27f, .name = "reserved", .flags = IORESOURCE_IO | IORESOURCE_BUSY },
};

struct resource *alloc_resource_record(void)
{
	auto *res = (struct resource *)memblock_alloc(sizeof(struct resource), SMP_CACHE_BYTES);
	if (!res)
		panic("%s: Failed to allocate %zu bytes\n", "request_standard_resources", sizeof(struct resource));
	return res;
}

void __init request_standard_resources(const struct machine_desc *mdesc)
{
	struct memblock_region *region;
	struct resource *res;

	mem_res[1].start = __pa(_text);
	mem_res[1].end = __pa(__init_begin) - 1;
	mem_res[2].start = __pa(_sdata);
	mem_res[2].end = __pa(_end) - 1;

	// TODO: the "System RAM (boot alias)" records when the identity map
	// is offset from RAM; it never is on the supported machines.
	for_each_mem_region(region) {
		if (memblock_is_nomap(region))
			continue;
		phys_addr_t start = region->base, end = region->base + region->size - 1;

		res = alloc_resource_record();
		res->name = "System RAM";
		res->start = start;
		res->end = end;
		res->flags = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
		(void)request_resource(&iomem_resource, res);
		if (mem_res[1].start >= res->start && mem_res[1].end <= res->end)
			(void)request_resource(res, &mem_res[1]);
		if (mem_res[2].start >= res->start && mem_res[2].end <= res->end)
			(void)request_resource(res, &mem_res[2]);
	}

	if (mdesc->video_start) {
		mem_res[0].start = mdesc->video_start;
		mem_res[0].end = mdesc->video_end;
		(void)request_resource(&iomem_resource, &mem_res[0]);
	}
	if (mdesc->reserve_lp0)
		(void)request_resource(&ioport_resource, &io_res[0]);
	if (mdesc->reserve_lp1)
		(void)request_resource(&ioport_resource, &io_res[1]);
	if (mdesc->reserve_lp2)
		(void)request_resource(&ioport_resource, &io_res[2]);
}

void __init reserve_crashkernel(void)
{
	unsigned long long crash_size, crash_base;
	unsigned long long total_mem = (unsigned long long)(max_low_pfn - min_low_pfn) << PAGE_SHIFT;

	int ret = parse_crashkernel(boot_command_line, total_mem, &crash_size, &crash_base);
	if (ret || !crash_size)
		return;

	if (crash_base == 0) {
		unsigned long long limit = 0xffffffffULL;
		unsigned long long lowmem_end = (unsigned long long)__pa(high_memory - 1) + 1;
		if (lowmem_end < limit)
			limit = lowmem_end;
		crash_base = memblock_phys_alloc_range(crash_size, 128 * SZ_1M, 128 * SZ_1M, limit);
		if (!crash_base) {
			pr_err("crashkernel reservation failed - No suitable area found.\n");
			return;
		}
	} else {
		unsigned long long start =
			memblock_phys_alloc_range(crash_size, SZ_1M, crash_base, crash_base + crash_size);
		if (start != crash_base) {
			pr_err("crashkernel reservation failed - memory is in use.\n");
			return;
		}
	}

	pr_info("Reserving %ldMB of memory at %ldMB for crashkernel (System RAM: %ldMB)\n",
		(long)(crash_size >> 20), (long)(crash_base >> 20), (long)(total_mem >> 20));
	crashk_res.start = crash_base;
	crashk_res.end = crash_base + crash_size - 1;
	(void)insert_resource(&iomem_resource, &crashk_res);
}

void __init smp_build_mpidr_hash(void)
{
	u32 map[NR_CPUS];
	unsigned int nr = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		if (cpumask_test_cpu(cpu, cpu_possible_mask))
			map[nr++] = __cpu_logical_map[cpu];
	mpidr_hash_compute(map, nr, &mpidr_hash);
	pr_debug("mask of set bits 0x%x\n", mpidr_hash.mask);
	pr_debug("MPIDR hash: aff0[%u] aff1[%u] aff2[%u] mask[0x%x] bits[%u]\n", mpidr_hash.shift_aff[0],
		 mpidr_hash.shift_aff[1], mpidr_hash.shift_aff[2], mpidr_hash.mask, mpidr_hash.bits);
	if ((1u << mpidr_hash.bits) > 4 * cpumask_weight(cpu_possible_mask))
		pr_warn("Large number of MPIDR hash buckets detected\n");
	// Read with the caches off on resume.
	v7_flush_kern_dcache_area(&mpidr_hash, sizeof(mpidr_hash));
}

} // namespace

extern "C" {

u32 read_cpuid_mpidr(void)
{
	u32 v;
	__asm__("mrc p15, 0, %0, c0, c0, 5" : "=r"(v));
	return v;
}

int cpu_architecture(void)
{
	BUG_ON(__cpu_architecture == CPU_ARCH_UNKNOWN);
	return __cpu_architecture;
}

void early_print(const char *str, ...)
{
	char buf[256];
	va_list ap;

	va_start(ap, str);
	vsnprintf(buf, sizeof(buf), str, ap);
	va_end(ap);
	printk("%s", buf);
}

void __init smp_setup_processor_id(void)
{
	u32 mpidr = smp_on_up ? read_cpuid_mpidr() & 0xffffff : 0;
	u32 cpu = mpidr & 0xff;

	__cpu_logical_map[0] = cpu;
	for (u32 i = 1; i < nr_cpu_ids; i++)
		__cpu_logical_map[i] = i == cpu ? 0 : i;
	__asm__ volatile("mcr p15, 0, %0, c13, c0, 4" : : "r"(0));
	pr_info("Booting Telvo on physical CPU 0x%x\n", mpidr);
}

void hyp_mode_check(void)
{
	// Other CPUs wrote it with their caches off.
	v7_flush_kern_dcache_area(&__boot_cpu_mode, sizeof(__boot_cpu_mode));
	if (is_hyp_mode_available()) {
		pr_info("CPU: All CPU(s) started in HYP mode.\n");
		pr_info("CPU: Virtualization extensions available.\n");
	} else if (__boot_cpu_mode & BOOT_CPU_MODE_MISMATCH) {
		pr_warn("CPU: WARNING: CPU(s) started in wrong/inconsistent modes (primary CPU mode 0x%x)\n",
			__boot_cpu_mode & MODE_MASK);
		pr_warn("CPU: This may indicate a broken bootloader or firmware.\n");
	} else {
		pr_info("CPU: All CPU(s) started in SVC mode.\n");
	}
}

void __noreturn dump_machine_table(void)
{
	early_print("Available machine support:\n\nID (hex)\tNAME\n");
	for (const struct machine_desc *p = __arch_info_begin; p < __arch_info_end; p++)
		early_print("%08x\t%s\n", p->nr, p->name);
	early_print("\nPlease check your kernel config and/or bootloader.\n");
	for (;;)
		__asm__ volatile("wfe");
}

void __init setup_arch(char **cmdline_p)
{
	const struct machine_desc *mdesc = nullptr;
	void *atags_vaddr = nullptr;

	if (__atags_pointer)
		atags_vaddr = (void *)(FDT_FIXED_BASE + (__atags_pointer % SECTION_SIZE));

	setup_processor();
	if (atags_vaddr) {
		mdesc = setup_machine_fdt(atags_vaddr);
		if (mdesc) {
			// Read through its window, the blob is reserved by its physical address.
			initial_boot_params_pa = __atags_pointer;
			(void)memblock_reserve(__atags_pointer, be32_at((const u8 *)atags_vaddr + 4));
		}
	}
	if (!mdesc)
		mdesc = setup_machine_tags(atags_vaddr, __machine_arch_type);
	if (!mdesc) {
		early_print("\nError: invalid dtb and unrecognized/unsupported machine ID\n");
		early_print("  r1=0x%08x, r2=0x%08x\n", __machine_arch_type, __atags_pointer);
		if (__atags_pointer)
			early_print("  r2[]=%*ph\n", 16, atags_vaddr);
		dump_machine_table();
	}

	machine_desc = mdesc;
	machine_name = mdesc->name;
	dump_stack_set_arch_desc("%s", mdesc->name);
	if (mdesc->reboot_mode != REBOOT_HARD)
		reboot_mode = (enum reboot_mode)mdesc->reboot_mode;

	// TODO: setup_initial_init_mm, with the memory map of the kernel.
	(void)strscpy(cmd_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = cmd_line;

	// TODO: early_fixmap_init and early_ioremap_init with the fixmap.
	parse_early_param();

	early_mm_init(mdesc);
	// TODO: setup_dma_zone and xen_early_init.
	arm_efi_init();
	adjust_lowmem_bounds();
	arm_memblock_init(mdesc);
	// Memory may have been removed.
	adjust_lowmem_bounds();

	paging_init(mdesc);
	request_standard_resources(mdesc);

	if (mdesc->restart) {
		// TODO: register arm_restart_nb once restart handlers exist.
		__arm_pm_restart = mdesc->restart;
	}

	unflatten_device_tree();
	arm_dt_init_cpu_maps();
	(void)psci_dt_init();

	if (smp_on_up) {
		if (!mdesc->smp_init || !mdesc->smp_init()) {
			if (psci_smp_available())
				smp_set_ops(&psci_smp_ops);
			else if (mdesc->smp)
				smp_set_ops(mdesc->smp);
		}
		smp_init_cpus();
		smp_build_mpidr_hash();
	} else {
		hyp_mode_check();
	}

	reserve_crashkernel();

	if (mdesc->handle_irq)
		handle_arch_irq = mdesc->handle_irq;
	if (mdesc->init_early)
		mdesc->init_early();
}

} // extern "C"

namespace {

// Drops every bank found so far on the first option, then adds its own.
int __init early_mem(char *p)
{
	static bool usermem __initdata;
	if (!p)
		return 0;
	return arm_mem_option(p, &usermem);
}
early_param("mem", early_mem);

int __init customize_machine(void)
{
	if (machine_desc->init_machine)
		machine_desc->init_machine();
	return 0;
}
arch_initcall(customize_machine);

// TODO: topology_init (the CPU devices) and /proc/cpu with procfs.

int __init init_machine_late(void)
{
	if (machine_desc->init_late)
		machine_desc->init_late();

	struct device_node *root = of_find_node_by_path("/");
	if (root) {
		if (of_property_read_string(root, "serial-number", &system_serial))
			system_serial = "";
		of_node_put(root);
	}
	if (!system_serial || !system_serial[0]) {
		system_serial = kasprintf(GFP_KERNEL, "%08x%08x", system_serial_high, system_serial_low);
		if (!system_serial)
			system_serial = "";
	}
	return 0;
}
late_initcall(init_machine_late);

} // namespace
