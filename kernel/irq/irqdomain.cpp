/*
 * Interrupt domains: which kernel interrupt number stands for which hardware
 * interrupt of which controller.
 *
 * TODO: the interrupt core behind the numbers (descriptors, chips, flow
 * handlers, hierarchies, MSI, debugfs). Until it is built numbers come from
 * a fixed table that records each number's domain, hardware number and
 * trigger type; a domain without a reverse map searches that table.
 */
#include <telvo/irqdomain.h>
#include <telvo/of.h>
#include <telvo/slab.h>
#include <telvo/spinlock.h>
#include <telvo/printk.h>
#include <telvo/bug.h>

namespace {

constinit struct irq_data irq_table[NR_IRQS] = {};
constinit bool irq_used[NR_IRQS] = {};
LIST_HEAD(irq_domain_list);
DEFINE_RAW_SPINLOCK(irq_domain_lock);
constinit struct irq_domain *irq_default_domain;

unsigned int find_mapping_locked(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	if (hwirq < domain->revmap_size)
		return domain->revmap[hwirq];
	for (unsigned int i = 1; i < NR_IRQS; i++)
		if (irq_used[i] && irq_table[i].domain == domain && irq_table[i].hwirq == hwirq)
			return i;
	return 0;
}

void free_irq_locked(unsigned int virq)
{
	struct irq_data *d = &irq_table[virq];
	if (d->domain && d->hwirq < d->domain->revmap_size)
		d->domain->revmap[d->hwirq] = 0;
	*d = {};
	irq_used[virq] = false;
}

int irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, irq_hw_number_t *hwirq,
			 unsigned int *type)
{
	if (d->ops && d->ops->translate)
		return d->ops->translate(d, fwspec, hwirq, type);
	if (d->ops && d->ops->xlate)
		return d->ops->xlate(d, to_of_node(fwspec->fwnode), fwspec->param, (unsigned int)fwspec->param_count,
				     hwirq, type);
	// If the domain does not translate, take the first cell as it is.
	*hwirq = fwspec->param[0];
	return 0;
}

} // namespace

extern "C" struct irq_data *irq_get_irq_data(unsigned int irq)
{
	return irq < NR_IRQS && irq_used[irq] ? &irq_table[irq] : nullptr;
}

extern "C" struct irq_domain *__irq_domain_add(struct fwnode_handle *fwnode, unsigned int size,
					       irq_hw_number_t hwirq_max, int direct_max,
					       const struct irq_domain_ops *ops, void *host_data)
{
	auto *domain = (struct irq_domain *)kzalloc(sizeof(struct irq_domain), GFP_KERNEL);
	if (!domain)
		return nullptr;
	if (size) {
		domain->revmap = (unsigned int *)kcalloc(size, sizeof(unsigned int), GFP_KERNEL);
		if (!domain->revmap) {
			kfree(domain);
			return nullptr;
		}
	}
	domain->fwnode = fwnode;
	domain->ops = ops;
	domain->host_data = host_data;
	domain->hwirq_max = hwirq_max;
	domain->revmap_size = size;
	domain->bus_token = DOMAIN_BUS_ANY;
	Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
	list_add(&domain->link, &irq_domain_list);
	return domain;
}

extern "C" void irq_domain_remove(struct irq_domain *domain)
{
	{
		Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
		for (unsigned int i = 1; i < NR_IRQS; i++)
			if (irq_used[i] && irq_table[i].domain == domain)
				free_irq_locked(i);
		list_del(&domain->link);
		if (irq_default_domain == domain)
			irq_default_domain = nullptr;
	}
	kfree(domain->revmap);
	kfree(domain);
}

extern "C" void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token)
{
	Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
	domain->bus_token = bus_token;
}

extern "C" void irq_set_default_host(struct irq_domain *domain)
{
	irq_default_domain = domain;
}

extern "C" struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec,
						       enum irq_domain_bus_token bus_token)
{
	struct irq_domain *h, *found = nullptr;
	struct fwnode_handle *fwnode = fwspec->fwnode;

	Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
	list_for_each_entry(h, &irq_domain_list, link) {
		int rc;
		if (h->ops && h->ops->select && bus_token != DOMAIN_BUS_ANY)
			rc = h->ops->select(h, fwspec, bus_token);
		else if (h->ops && h->ops->match)
			rc = h->ops->match(h, to_of_node(fwnode), bus_token);
		else
			rc = fwnode != nullptr && h->fwnode == fwnode &&
			     (bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (rc) {
			found = h;
			break;
		}
	}
	return found;
}

extern "C" unsigned int irq_find_mapping(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return 0;
	Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
	return find_mapping_locked(domain, hwirq);
}

extern "C" unsigned int irq_create_mapping_affinity(struct irq_domain *domain, irq_hw_number_t hwirq,
						    const void *affinity)
{
	unsigned int virq = 0;
	if (!domain)
		domain = irq_default_domain;
	if (!domain) {
		WARN(1, "%s(, %lx) called with NULL domain\n", __func__, hwirq);
		return 0;
	}
	{
		Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
		virq = find_mapping_locked(domain, hwirq);
		if (virq)
			return virq;
		for (unsigned int i = 1; i < NR_IRQS; i++) {
			if (!irq_used[i]) {
				virq = i;
				break;
			}
		}
		if (!virq)
			return 0;
		irq_used[virq] = true;
		irq_table[virq] = { virq, hwirq, domain, 0 };
		if (hwirq < domain->revmap_size)
			domain->revmap[hwirq] = virq;
	}
	if (domain->ops && domain->ops->map && domain->ops->map(domain, virq, hwirq)) {
		Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
		free_irq_locked(virq);
		return 0;
	}
	return virq;
}

extern "C" void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *d = irq_get_irq_data(virq);
	if (!d)
		return;
	struct irq_domain *domain = d->domain;
	if (domain && domain->ops && domain->ops->unmap)
		domain->ops->unmap(domain, virq);
	Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
	free_irq_locked(virq);
}

extern "C" unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec)
{
	struct irq_domain *domain;
	irq_hw_number_t hwirq;
	unsigned int type = IRQ_TYPE_NONE;

	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = irq_default_domain;
	}
	if (!domain) {
		pr_warn("no irq domain found for %pOF !\n", to_of_node(fwspec->fwnode));
		return 0;
	}
	if (irq_domain_translate(domain, fwspec, &hwirq, &type))
		return 0;
	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (!virq)
		virq = irq_create_mapping(domain, hwirq);
	if (!virq)
		return 0;
	struct irq_data *irqd = irq_get_irq_data(virq);
	if (type != IRQ_TYPE_NONE && irqd)
		irqd_set_trigger_type(irqd, type);
	return virq;
}

extern "C" unsigned int irq_create_of_mapping(struct of_phandle_args *irq_data)
{
	struct irq_fwspec fwspec = {};
	fwspec.fwnode = of_node_to_fwnode(irq_data->np);
	fwspec.param_count = irq_data->args_count;
	for (int i = 0; i < irq_data->args_count && i < IRQ_DOMAIN_IRQ_SPEC_PARAMS; i++)
		fwspec.param[i] = irq_data->args[i];
	return irq_create_fwspec_mapping(&fwspec);
}

extern "C" int irq_domain_xlate_onetwocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
					   unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? intspec[1] & (u32)IRQ_TYPE_SENSE_MASK : (u32)IRQ_TYPE_NONE;
	return 0;
}
