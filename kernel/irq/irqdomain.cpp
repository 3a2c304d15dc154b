/*
 * Interrupt domains: which kernel interrupt number stands for which hardware
 * interrupt of which controller.
 *
 * TODO: hierarchies, MSI and debugfs. Until they are built a mapping is one
 * descriptor that records its domain and hardware number; a domain without a
 * reverse map searches the allocated descriptors.
 */
#include <telvo/irqdomain.h>
#include <telvo/irqdesc.h>
#include <telvo/of.h>
#include <telvo/slab.h>
#include <telvo/spinlock.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include "internals.h"

namespace {

LIST_HEAD(irq_domain_list);
DEFINE_RAW_SPINLOCK(irq_domain_lock);
constinit struct irq_domain *irq_default_domain;

unsigned int find_mapping_locked(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	if (hwirq < domain->revmap_size)
		return domain->revmap[hwirq];
	for (unsigned int i = irq_get_next_irq(1); i < nr_irqs; i = irq_get_next_irq(i + 1)) {
		struct irq_desc *desc = irq_to_desc(i);
		if (desc && desc->irq_data.domain == domain && desc->irq_data.hwirq == hwirq)
			return i;
	}
	return 0;
}

// Takes the mapping out of its domain's reverse map; the caller frees the
// descriptor outside the domain lock.
void unmap_irq_locked(struct irq_desc *desc)
{
	struct irq_data *d = &desc->irq_data;
	if (d->domain && d->hwirq < d->domain->revmap_size)
		d->domain->revmap[d->hwirq] = 0;
	d->domain = nullptr;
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

extern "C" struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, irq_hw_number_t hwirq,
						  unsigned int *irq)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return nullptr;
	unsigned int virq;
	{
		Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
		virq = find_mapping_locked(domain, hwirq);
	}
	struct irq_desc *desc = virq ? irq_to_desc(virq) : nullptr;
	if (desc && irq)
		*irq = virq;
	return desc;
}

// TODO: activation through the domain hierarchy; a flat domain has nothing
// to program.
extern "C" int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	irqd_set(irq_data, IRQD_ACTIVATED);
	return 0;
}

extern "C" void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	irqd_clear(irq_data, IRQD_ACTIVATED);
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
	for (unsigned int i = irq_get_next_irq(1); i < nr_irqs; i = irq_get_next_irq(i + 1)) {
		struct irq_desc *desc = irq_to_desc(i);
		if (desc && desc->irq_data.domain == domain)
			irq_dispose_mapping(i);
	}
	{
		Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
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
	if (!domain)
		domain = irq_default_domain;
	if (!domain) {
		WARN(1, "%s(, %lx) called with NULL domain\n", __func__, hwirq);
		return 0;
	}
	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (virq)
		return virq;
	int ret = __irq_alloc_descs(-1, 1, 1, NUMA_NO_NODE, nullptr, nullptr);
	if (ret <= 0)
		return 0;
	virq = (unsigned int)ret;
	struct irq_desc *desc = irq_to_desc(virq);
	{
		Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
		desc->irq_data.domain = domain;
		desc->irq_data.hwirq = hwirq;
		if (hwirq < domain->revmap_size)
			domain->revmap[hwirq] = virq;
	}
	if (domain->ops && domain->ops->map && domain->ops->map(domain, virq, hwirq)) {
		{
			Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
			unmap_irq_locked(desc);
		}
		irq_free_descs(virq, 1);
		return 0;
	}
	// Mapped: drivers may request it now.
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return virq;
}

extern "C" void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *d = irq_get_irq_data(virq);
	if (!d || !d->domain)
		return;
	struct irq_domain *domain = d->domain;
	if (domain->ops && domain->ops->unmap)
		domain->ops->unmap(domain, virq);
	{
		Guard<raw_spinlock_t, IrqSave> guard(&irq_domain_lock);
		unmap_irq_locked(irq_data_to_desc(d));
	}
	irq_free_descs(virq, 1);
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
