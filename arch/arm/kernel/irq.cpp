/*
 * Interrupt glue of the architecture layer: each CPU's interrupt stack,
 * the controllers and the outer cache through the machine record, the
 * size of the interrupt-number space and the architecture's rows of
 * /proc/interrupts.
 */
#include <telvo/percpu.h>
#include <asm/traps.h>
#include <asm/smp.h>
#include <asm/memory.h>
#include <asm/mach/arch.h>
#include <telvo/irq.h>
#include <telvo/irqchip.h>
#include <telvo/init.h>
#include <telvo/vmalloc.h>
#include <telvo/gfp.h>
#include <telvo/cpumask.h>
#include <telvo/seq_file.h>
#include <telvo/panic.h>
#include <telvo/errno.h>
#include <telvo/printk.h>

// Top of each CPU's 8 KiB interrupt stack, used by the exception entry.
DEFINE_PER_CPU(unsigned long, irq_stack_ptr);

extern "C" {
extern const struct machine_desc *machine_desc;
int arch_show_interrupts(struct seq_file *p, int prec);
int l2x0_of_init(u32 aux_val, u32 aux_mask);
}

namespace {

// Aligned to twice its size, so the entry code can tell it by its address.
constexpr unsigned long IRQ_STACK_ALIGN = 2 * THREAD_SIZE;

void init_irq_stacks(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		void *stack = __vmalloc_node(THREAD_SIZE, IRQ_STACK_ALIGN, GFP_KERNEL | __GFP_ZERO | __GFP_ACCOUNT,
					     NUMA_NO_NODE, __builtin_return_address(0));
		// The entry code takes every interrupt on it: no CPU can do without.
		if (!stack)
			panic("CPU%u: no memory for the interrupt stack\n", cpu);
		per_cpu(irq_stack_ptr, cpu) = (unsigned long)stack + THREAD_SIZE;
	}
}

} // namespace

extern "C" {

// TODO: the level-2 cache controller's discovery; no controller is probed yet.
__attribute__((weak)) int l2x0_of_init(u32 aux_val, u32 aux_mask)
{
	(void)aux_val;
	(void)aux_mask;
	return -ENODEV;
}

int arch_probe_nr_irqs(void)
{
	nr_irqs = machine_desc && machine_desc->nr_irqs ? machine_desc->nr_irqs : NR_IRQS;
	return (int)nr_irqs;
}

void __init init_IRQ(void)
{
	init_irq_stacks();

	if (!machine_desc || !machine_desc->init_irq)
		irqchip_init();
	else
		machine_desc->init_irq();

	if (machine_desc && (machine_desc->l2c_aux_mask || machine_desc->l2c_aux_val)) {
		// TODO: the outer cache's secure-write routine from the record's l2c_write_sec.
		int ret = l2x0_of_init(machine_desc->l2c_aux_val, machine_desc->l2c_aux_mask);
		if (ret && ret != -ENODEV)
			pr_err("L2C: failed to init: %d\n", ret);
	}
}

int arch_show_interrupts(struct seq_file *p, int prec)
{
	// TODO: the FIQ rows, with FIQ support.
	show_ipi_list(p, prec);
	seq_printf(p, "%*s: %10lu\n", prec, "Err", (unsigned long)atomic_read(&irq_err_count));
	return 0;
}

} // extern "C"
