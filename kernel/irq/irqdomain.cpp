/*
 * Interrupt domains: which kernel interrupt number stands for which hardware
 * interrupt of which controller, and stacks of domains (hierarchies) in
 * which one interrupt passes through several controllers.
 */
#define pr_fmt(fmt) "irq: " fmt
#include <telvo/irqdomain.h>
#include <telvo/irqdesc.h>
#include <telvo/interrupt.h>
#include <telvo/of.h>
#include <telvo/property.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/rcupdate.h>
#include <telvo/printk.h>
#include <telvo/atomic.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include "internals.h"

namespace {

LIST_HEAD(irq_domain_list);
DEFINE_MUTEX(irq_domain_mutex);
constinit struct irq_domain *irq_default_domain;
constinit atomic_t unknown_domains = ATOMIC_INIT(0);

const char *irqchip_fwnode_get_name(const struct fwnode_handle *fwnode)
{
	struct irqchip_fwid *fwid = container_of(const_cast<struct fwnode_handle *>(fwnode), struct irqchip_fwid,
						 fwnode);
	return fwid->name;
}

const char *node_path(struct irq_domain *d)
{
	struct device_node *np = d->fwnode ? to_of_node(d->fwnode) : nullptr;
	return np ? np->full_name : "<no-node>";
}

const char *fwspec_path(struct irq_fwspec *fwspec)
{
	struct device_node *np = fwspec->fwnode ? to_of_node(fwspec->fwnode) : nullptr;
	return np ? np->full_name : "<no-node>";
}

int alloc_name(struct irq_domain *domain, struct fwnode_handle *fwnode)
{
	if (is_fwnode_irqchip(fwnode)) {
		struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);
		if (fwid->type == IRQCHIP_FWNODE_NAMED || fwid->type == IRQCHIP_FWNODE_NAMED_ID) {
			domain->name = kstrdup(fwid->name, GFP_KERNEL);
			if (!domain->name)
				return -ENOMEM;
			domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
		} else {
			domain->name = fwid->name;
		}
		return 0;
	}
	if (is_of_node(fwnode)) {
		// Paths contain "/", which names in /sys and /proc cannot.
		char *name = kasprintf(GFP_KERNEL, "%pfw", fwnode);
		if (!name)
			return -ENOMEM;
		for (char *p = name; *p; p++)
			if (*p == '/')
				*p = ':';
		domain->name = name;
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
		return 0;
	}
	if (fwnode)
		pr_err("Invalid fwnode type for irqdomain\n");
	domain->name = kasprintf(GFP_KERNEL, "unknown-%d", atomic_inc_return(&unknown_domains));
	if (!domain->name)
		return -ENOMEM;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	return 0;
}

void free_domain(struct irq_domain *domain)
{
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	kfree(domain);
}

void set_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, struct irq_data *irq_data)
{
	mutex_lock(&domain->revmap_mutex);
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], irq_data);
	else
		(void)radix_tree_insert(&domain->revmap_tree, hwirq, irq_data);
	mutex_unlock(&domain->revmap_mutex);
}

void clear_mapping(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	mutex_lock(&domain->revmap_mutex);
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], nullptr);
	else
		radix_tree_delete(&domain->revmap_tree, hwirq);
	mutex_unlock(&domain->revmap_mutex);
}

// Points the reverse-map entry of d's hwirq at d (after a push or pop).
void fix_revmap(struct irq_data *d)
{
	struct irq_domain *domain = d->domain;
	mutex_lock(&domain->revmap_mutex);
	if (d->hwirq < domain->revmap_size) {
		rcu_assign_pointer(domain->revmap[d->hwirq], d);
	} else {
		void __rcu **slot = radix_tree_lookup_slot(&domain->revmap_tree, d->hwirq);
		if (slot)
			radix_tree_replace_slot(&domain->revmap_tree, slot, d);
	}
	mutex_unlock(&domain->revmap_mutex);
}

int irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, irq_hw_number_t *hwirq,
			 unsigned int *type)
{
	if (d->ops->translate)
		return d->ops->translate(d, fwspec, hwirq, type);
	if (d->ops->xlate)
		return d->ops->xlate(d, to_of_node(fwspec->fwnode), fwspec->param, (unsigned int)fwspec->param_count,
				     hwirq, type);
	*hwirq = fwspec->param[0];
	return 0;
}

int irq_domain_alloc_descs(int virq, unsigned int cnt, irq_hw_number_t hwirq, int node,
			   const struct irq_affinity_desc *affinity)
{
	if (virq >= 0)
		return __irq_alloc_descs(virq, (unsigned int)virq, cnt, node, nullptr, affinity);
	// Numbers follow the hardware numbers where they can; 0 is never one.
	unsigned int hint = nr_irqs ? (unsigned int)(hwirq % nr_irqs) : 0;
	if (hint == 0)
		hint = 1;
	int ret = __irq_alloc_descs(-1, hint, cnt, node, nullptr, affinity);
	if (ret <= 0 && hint > 1)
		ret = __irq_alloc_descs(-1, 1, cnt, node, nullptr, affinity);
	return ret;
}

void disassociate(struct irq_domain *domain, unsigned int irq)
{
	struct irq_data *irq_data = irq_get_irq_data(irq);
	if (WARN(!irq_data || irq_data->domain != domain, "virq%i doesn't exist; cannot disassociate\n", irq))
		return;
	irq_hw_number_t hwirq = irq_data->hwirq;

	mutex_lock(&irq_domain_mutex);
	irq_set_status_flags(irq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(irq, nullptr, nullptr);
	synchronize_irq(irq);
	if (domain->ops->unmap)
		domain->ops->unmap(domain, irq);
	smp_mb();
	irq_data->domain = nullptr;
	irq_data->hwirq = 0;
	domain->mapcount--;
	clear_mapping(domain, hwirq);
	mutex_unlock(&irq_domain_mutex);
}

// Records the type found in a specifier; the hardware learns it at request time.
void record_type(struct irq_data *irqd, unsigned int type)
{
	irqd_set_trigger_type(irqd, type);
	irqd_set(irqd, IRQD_DEFAULT_TRIGGER_SET);
}

// ---- hierarchy ----

void free_parent_data(struct irq_data *irq_data)
{
	struct irq_data *tmp;
	while (irq_data) {
		tmp = irq_data;
		irq_data = irq_data->parent_data;
		kfree(tmp);
	}
}

void free_irq_data(unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);
		if (!irq_data)
			continue;
		struct irq_data *tail = irq_data->parent_data;
		irq_data->parent_data = nullptr;
		irq_data->domain = nullptr;
		free_parent_data(tail);
	}
}

struct irq_data *alloc_parent_data(struct irq_domain *domain, struct irq_data *child)
{
	auto *irq_data = (struct irq_data *)kzalloc(sizeof(struct irq_data), GFP_KERNEL);
	if (irq_data) {
		child->parent_data = irq_data;
		irq_data->irq = child->irq;
		irq_data->common = child->common;
		irq_data->domain = domain;
	}
	return irq_data;
}

int alloc_irq_data(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);
		irq_data->domain = domain;
		for (struct irq_domain *parent = domain->parent; parent; parent = parent->parent) {
			irq_data = alloc_parent_data(parent, irq_data);
			if (!irq_data) {
				free_irq_data(virq, i + 1);
				return -ENOMEM;
			}
		}
	}
	return 0;
}

// Cuts the chain below a -ENOTCONN marker; -EINVAL on a malformed chain.
int trim_hierarchy(unsigned int virq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	struct irq_data *tail = nullptr, *tmp;

	if (IS_ERR_OR_NULL(irq_data->chip))
		return -EINVAL;
	for (; irq_data->parent_data; irq_data = irq_data->parent_data) {
		if (tail) {
			if (irq_data->parent_data->chip)
				return -EINVAL;
			continue;
		}
		struct irq_chip *chip = irq_data->parent_data->chip;
		if (!chip)
			return -EINVAL;
		if (IS_ERR(chip)) {
			if (PTR_ERR(chip) != -ENOTCONN)
				return -EINVAL;
			tail = irq_data;
		}
	}
	if (!tail)
		return 0;
	pr_info("IRQ%d: trimming hierarchy from %s\n", virq, tail->parent_data->domain->name);
	tmp = tail->parent_data;
	tail->parent_data = nullptr;
	free_parent_data(tmp);
	return 0;
}

void insert_irq(unsigned int virq)
{
	for (struct irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		data->domain->mapcount++;
		set_mapping(data->domain, data->hwirq, data);
	}
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
}

void remove_irq(unsigned int virq)
{
	irq_set_status_flags(virq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(virq, nullptr, nullptr);
	synchronize_irq(virq);
	smp_mb();
	for (struct irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		data->domain->mapcount--;
		clear_mapping(data->domain, data->hwirq);
	}
}

// One interrupt at a time, and only for interrupts that have a level here.
void free_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (!domain->ops->free)
		return;
	for (unsigned int i = 0; i < nr_irqs; i++)
		if (irq_domain_get_irq_data(domain, irq_base + i))
			domain->ops->free(domain, irq_base + i, 1);
}

int activate_one(struct irq_data *irqd, bool reserve)
{
	struct irq_domain *domain = irqd->domain;
	int ret = 0;

	if (!domain)
		return 0;
	if (irqd->parent_data)
		ret = activate_one(irqd->parent_data, reserve);
	if (ret)
		return ret;
	if (domain->ops->activate) {
		ret = domain->ops->activate(domain, irqd, reserve);
		// Roll back what is below this level.
		if (ret && irqd->parent_data) {
			for (struct irq_data *p = irqd->parent_data; p && p->domain; p = p->parent_data)
				if (p->domain->ops->deactivate)
					p->domain->ops->deactivate(p->domain, p);
		}
	}
	return ret;
}

bool is_msi_remap(struct irq_domain *domain)
{
	for (; domain; domain = domain->parent)
		if (domain->flags & IRQ_DOMAIN_FLAG_MSI_REMAP)
			return true;
	return false;
}

} // namespace

extern "C" const struct fwnode_operations irqchip_fwnode_ops = {
	.get_name = irqchip_fwnode_get_name,
};

extern "C" const struct irq_domain_ops irq_domain_simple_ops = {
	.xlate = irq_domain_xlate_onetwocell,
};

extern "C" struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name,
							   phys_addr_t *pa)
{
	auto *fwid = (struct irqchip_fwid *)kzalloc(sizeof(struct irqchip_fwid), GFP_KERNEL);
	char *n;

	switch (type) {
	case IRQCHIP_FWNODE_NAMED:
		n = kasprintf(GFP_KERNEL, "%s", name);
		break;
	case IRQCHIP_FWNODE_NAMED_ID:
		n = kasprintf(GFP_KERNEL, "%s-%d", name, id);
		break;
	default:
		n = kasprintf(GFP_KERNEL, "irqchip@%pa", pa);
		break;
	}
	if (!fwid || !n) {
		kfree(fwid);
		kfree(n);
		return nullptr;
	}
	fwid->type = type;
	fwid->name = n;
	fwid->pa = pa;
	fwnode_init(&fwid->fwnode, &irqchip_fwnode_ops);
	return &fwid->fwnode;
}

extern "C" void irq_domain_free_fwnode(struct fwnode_handle *fwnode)
{
	if (WARN_ON(!is_fwnode_irqchip(fwnode)))
		return;
	struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);
	kfree(fwid->name);
	kfree(fwid);
}

extern "C" struct irq_domain *__irq_domain_create(struct fwnode_handle *fwnode, unsigned int size,
						  irq_hw_number_t hwirq_max, int direct_max,
						  const struct irq_domain_ops *ops, void *host_data)
{
	// Every domain has a reverse map.
	if (WARN_ON(direct_max))
		return nullptr;
	auto *domain = (struct irq_domain *)kzalloc(sizeof(struct irq_domain) + sizeof(struct irq_data *) * size, GFP_KERNEL);
	if (!domain)
		return nullptr;
	if (alloc_name(domain, fwnode)) {
		kfree(domain);
		return nullptr;
	}
	domain->fwnode = fwnode_handle_get(fwnode);
	fwnode_dev_initialized(domain->fwnode, true);
	INIT_RADIX_TREE(&domain->revmap_tree, GFP_KERNEL);
	mutex_init(&domain->revmap_mutex);
	domain->ops = ops;
	domain->host_data = host_data;
	domain->hwirq_max = hwirq_max;
	domain->revmap_size = size;
	if (ops && ops->alloc)
		domain->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;
	return domain;
}

extern "C" void __irq_domain_publish(struct irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	list_add(&domain->link, &irq_domain_list);
	mutex_unlock(&irq_domain_mutex);
	pr_debug("Added domain %s\n", domain->name);
}

extern "C" struct irq_domain *__irq_domain_add(struct fwnode_handle *fwnode, unsigned int size,
					       irq_hw_number_t hwirq_max, int direct_max,
					       const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = __irq_domain_create(fwnode, size, hwirq_max, direct_max, ops, host_data);
	if (domain)
		__irq_domain_publish(domain);
	return domain;
}

extern "C" void irq_domain_remove(struct irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	WARN_ON(!radix_tree_empty(&domain->revmap_tree));
	list_del(&domain->link);
	if (irq_default_domain == domain) {
		irq_default_domain = nullptr;
		pr_debug("Default domain set to @0x%p\n", (void *)nullptr);
	}
	mutex_unlock(&irq_domain_mutex);
	pr_debug("Removed domain %s\n", domain->name);
	fwnode_dev_initialized(domain->fwnode, false);
	fwnode_handle_put(domain->fwnode);
	free_domain(domain);
}

extern "C" void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token)
{
	if (domain->bus_token == bus_token)
		return;
	mutex_lock(&irq_domain_mutex);
	domain->bus_token = bus_token;
	char *name = kasprintf(GFP_KERNEL, "%s-%d", domain->name, (int)bus_token);
	if (name) {
		if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
			kfree(domain->name);
		else
			domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
		domain->name = name;
	}
	mutex_unlock(&irq_domain_mutex);
}

extern "C" struct irq_domain *irq_domain_create_simple(struct fwnode_handle *fwnode, unsigned int size,
						       unsigned int first_irq, const struct irq_domain_ops *ops,
						       void *host_data)
{
	struct irq_domain *domain = __irq_domain_add(fwnode, size, size, 0, ops, host_data);
	if (!domain)
		return nullptr;
	if (first_irq > 0) {
		if (__irq_alloc_descs((int)first_irq, first_irq, size, NUMA_NO_NODE, nullptr, nullptr) < 0)
			pr_info("Cannot allocate irq_descs @ IRQ%d, assuming pre-allocated\n", first_irq);
		irq_domain_associate_many(domain, first_irq, 0, (int)size);
	}
	return domain;
}

extern "C" struct irq_domain *irq_domain_create_legacy(struct fwnode_handle *fwnode, unsigned int size,
						       unsigned int first_irq, irq_hw_number_t first_hwirq,
						       const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = __irq_domain_add(fwnode, (unsigned int)(first_hwirq + size), first_hwirq + size,
						     0, ops, host_data);
	if (domain)
		irq_domain_associate_many(domain, first_irq, first_hwirq, (int)size);
	return domain;
}

extern "C" struct irq_domain *irq_domain_add_legacy(struct device_node *of_node, unsigned int size,
						    unsigned int first_irq, irq_hw_number_t first_hwirq,
						    const struct irq_domain_ops *ops, void *host_data)
{
	return irq_domain_create_legacy(of_fwnode_handle(of_node), size, first_irq, first_hwirq, ops, host_data);
}

extern "C" struct irq_domain *irq_domain_create_hierarchy(struct irq_domain *parent, unsigned int flags,
							  unsigned int size, struct fwnode_handle *fwnode,
							  const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = size ? __irq_domain_create(fwnode, size, size, 0, ops, host_data)
					 : __irq_domain_create(fwnode, 0, ~0UL, 0, ops, host_data);
	if (domain) {
		domain->parent = parent;
		domain->flags |= flags;
		__irq_domain_publish(domain);
	}
	return domain;
}

extern "C" void irq_set_default_host(struct irq_domain *domain)
{
	pr_debug("Default domain set to @0x%p\n", domain);
	irq_default_domain = domain;
}

extern "C" struct irq_domain *irq_get_default_host(void)
{
	return irq_default_domain;
}

extern "C" struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec,
						       enum irq_domain_bus_token bus_token)
{
	struct irq_domain *h, *found = nullptr;
	struct fwnode_handle *fwnode = fwspec->fwnode;
	struct device_node *node = IS_ERR_OR_NULL(fwnode) ? nullptr : to_of_node(fwnode);

	mutex_lock(&irq_domain_mutex);
	list_for_each_entry(h, &irq_domain_list, link) {
		int rc;
		if (h->ops && h->ops->select && fwspec->param_count)
			rc = h->ops->select(h, fwspec, bus_token);
		else if (h->ops && h->ops->match)
			rc = h->ops->match(h, node, bus_token);
		else
			rc = fwnode != nullptr && h->fwnode == fwnode &&
			     (bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (rc) {
			found = h;
			break;
		}
	}
	mutex_unlock(&irq_domain_mutex);
	return found;
}

extern "C" struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, irq_hw_number_t hwirq,
						  unsigned int *irq)
{
	struct irq_desc *desc = nullptr;
	struct irq_data *data;

	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return nullptr;
	rcu_read_lock();
	if (hwirq < domain->revmap_size)
		data = rcu_dereference(domain->revmap[hwirq]);
	else
		data = (struct irq_data *)radix_tree_lookup(&domain->revmap_tree, hwirq);
	if (likely(data)) {
		desc = irq_data_to_desc(data);
		if (irq)
			*irq = data->irq;
	}
	rcu_read_unlock();
	return desc;
}

extern "C" unsigned int irq_find_mapping(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	unsigned int irq;
	return __irq_resolve_mapping(domain, hwirq, &irq) ? irq : 0;
}

extern "C" int irq_domain_associate_locked(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);

	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n", (int)hwirq, domain->name))
		return -EINVAL;
	if (WARN(!irq_data, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irq_data->domain, "error: virq%i is already associated", virq))
		return -EINVAL;

	irq_data->hwirq = hwirq;
	irq_data->domain = domain;
	if (domain->ops && domain->ops->map) {
		int ret = domain->ops->map(domain, virq, hwirq);
		if (ret) {
			// -EPERM: the firmware keeps the line for itself.
			if (ret != -EPERM)
				pr_info("%s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n", domain->name, hwirq,
					virq, ret);
			irq_data->domain = nullptr;
			irq_data->hwirq = 0;
			return ret;
		}
	}
	domain->mapcount++;
	set_mapping(domain, hwirq, irq_data);
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return 0;
}

extern "C" int irq_domain_associate(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	mutex_lock(&irq_domain_mutex);
	int ret = irq_domain_associate_locked(domain, virq, hwirq);
	mutex_unlock(&irq_domain_mutex);
	return ret;
}

extern "C" void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base,
					  irq_hw_number_t hwirq_base, int count)
{
	pr_debug("%s(%s, irqbase=%i, hwbase=%i, count=%i)\n", __func__, node_path(domain), irq_base, (int)hwirq_base,
		 count);
	for (int i = 0; i < count; i++)
		(void)irq_domain_associate(domain, irq_base + (unsigned int)i, hwirq_base + (unsigned int)i);
}

extern "C" unsigned int irq_create_mapping_affinity_locked(struct irq_domain *domain, irq_hw_number_t hwirq,
							   const void *affinity)
{
	pr_debug("irq_create_mapping(0x%p, 0x%lx)\n", domain, hwirq);
	int virq = irq_domain_alloc_descs(-1, 1, hwirq, NUMA_NO_NODE, (const struct irq_affinity_desc *)affinity);
	if (virq <= 0) {
		pr_debug("-> virq allocation failed\n");
		return 0;
	}
	if (irq_domain_associate_locked(domain, (unsigned int)virq, hwirq)) {
		irq_free_descs((unsigned int)virq, 1);
		return 0;
	}
	pr_debug("irq %lu on domain %s mapped to virtual irq %u\n", hwirq, node_path(domain), (unsigned int)virq);
	return (unsigned int)virq;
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
	mutex_lock(&irq_domain_mutex);
	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (virq)
		pr_debug("existing mapping on virq %d\n", virq);
	else
		virq = irq_create_mapping_affinity_locked(domain, hwirq, affinity);
	mutex_unlock(&irq_domain_mutex);
	return virq;
}

extern "C" unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec)
{
	struct irq_domain *domain;
	irq_hw_number_t hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	unsigned int virq;
	struct irq_data *irq_data;

	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = irq_default_domain;
	}
	if (!domain) {
		pr_warn("no irq domain found for %s !\n", fwspec_path(fwspec));
		return 0;
	}
	if (irq_domain_translate(domain, fwspec, &hwirq, &type))
		return 0;
	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	mutex_lock(&irq_domain_mutex);
	virq = irq_find_mapping(domain, hwirq);
	if (virq) {
		if (type == IRQ_TYPE_NONE || type == irq_get_trigger_type(virq))
			goto out;
		if (irq_get_trigger_type(virq) == IRQ_TYPE_NONE) {
			irq_data = irq_get_irq_data(virq);
			if (!irq_data) {
				virq = 0;
				goto out;
			}
			record_type(irq_data, type);
			goto out;
		}
		pr_warn("type mismatch, failed to map hwirq-%lu for %s!\n", hwirq, fwspec_path(fwspec));
		virq = 0;
		goto out;
	}
	if (irq_domain_is_hierarchy(domain)) {
		int ret = irq_domain_alloc_irqs_locked(domain, -1, 1, NUMA_NO_NODE, fwspec, false, nullptr);
		virq = ret <= 0 ? 0 : (unsigned int)ret;
	} else {
		virq = irq_create_mapping_affinity_locked(domain, hwirq, nullptr);
	}
	if (!virq)
		goto out;
	irq_data = irq_get_irq_data(virq);
	if (WARN_ON(!irq_data)) {
		virq = 0;
		goto out;
	}
	record_type(irq_data, type);
out:
	mutex_unlock(&irq_domain_mutex);
	return virq;
}

extern "C" void of_phandle_args_to_fwspec(struct device_node *np, const u32 *args, unsigned int count,
					  struct irq_fwspec *fwspec)
{
	fwspec->fwnode = np ? of_fwnode_handle(np) : nullptr;
	fwspec->param_count = (int)count;
	for (unsigned int i = 0; i < count && i < IRQ_DOMAIN_IRQ_SPEC_PARAMS; i++)
		fwspec->param[i] = args[i];
}

extern "C" unsigned int irq_create_of_mapping(struct of_phandle_args *irq_data)
{
	struct irq_fwspec fwspec = {};
	of_phandle_args_to_fwspec(irq_data->np, irq_data->args, (unsigned int)irq_data->args_count, &fwspec);
	return irq_create_fwspec_mapping(&fwspec);
}

extern "C" void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *irq_data = virq ? irq_get_irq_data(virq) : nullptr;
	if (!irq_data)
		return;
	struct irq_domain *domain = irq_data->domain;
	if (WARN_ON(domain == nullptr))
		return;
	if (irq_domain_is_hierarchy(domain)) {
		irq_domain_free_irqs(virq, 1);
	} else {
		disassociate(domain, virq);
		irq_free_descs(virq, 1);
	}
}

extern "C" int irq_domain_xlate_onecell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
					unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

extern "C" int irq_domain_translate_twocell(struct irq_domain *d, struct irq_fwspec *fwspec,
					    unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

extern "C" int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
					unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	struct irq_fwspec fwspec;
	of_phandle_args_to_fwspec(ctrlr, intspec, intsize, &fwspec);
	return irq_domain_translate_twocell(d, &fwspec, out_hwirq, out_type);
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

extern "C" int irq_domain_translate_onecell(struct irq_domain *d, struct irq_fwspec *fwspec,
					    unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 1))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

// ---- hierarchy ----

extern "C" struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	for (struct irq_data *irq_data = irq_get_irq_data(virq); irq_data; irq_data = irq_data->parent_data)
		if (irq_data->domain == domain)
			return irq_data;
	return nullptr;
}

extern "C" int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
					     const struct irq_chip *chip, void *chip_data)
{
	struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq);
	if (!irq_data)
		return -ENOENT;
	irq_data->hwirq = hwirq;
	irq_data->chip = const_cast<struct irq_chip *>(chip ? chip : &no_irq_chip);
	irq_data->chip_data = chip_data;
	return 0;
}

extern "C" void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
				    const struct irq_chip *chip, void *chip_data, irq_flow_handler_t handler,
				    void *handler_data, const char *handler_name)
{
	(void)irq_domain_set_hwirq_and_chip(domain, virq, hwirq, chip, chip_data);
	__irq_set_handler(virq, handler, 0, handler_name);
	irq_set_handler_data(virq, handler_data);
}

extern "C" void irq_domain_reset_irq_data(struct irq_data *irq_data)
{
	irq_data->hwirq = 0;
	irq_data->chip = &no_irq_chip;
	irq_data->chip_data = nullptr;
}

extern "C" void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq + i);
		if (irq_data)
			irq_domain_reset_irq_data(irq_data);
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

extern "C" void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_set_handler_data(virq + i, nullptr);
		irq_set_handler(virq + i, nullptr);
	}
	irq_domain_free_irqs_common(domain, virq, nr_irqs);
}

extern "C" int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq)
{
	struct irq_data *irqd = irq_domain_get_irq_data(domain, virq);
	if (!irqd)
		return -EINVAL;
	irqd->chip = (struct irq_chip *)ERR_PTR(-ENOTCONN);
	return 0;
}

extern "C" int irq_domain_alloc_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base,
					       unsigned int nr_irqs, void *arg)
{
	if (!domain->ops->alloc) {
		pr_debug("domain->ops->alloc() is NULL\n");
		return -ENOSYS;
	}
	return domain->ops->alloc(domain, irq_base, nr_irqs, arg);
}

extern "C" int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base,
					    unsigned int nr_irqs, void *arg)
{
	if (!domain->parent)
		return -ENOSYS;
	return irq_domain_alloc_irqs_hierarchy(domain->parent, irq_base, nr_irqs, arg);
}

extern "C" void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base,
					    unsigned int nr_irqs)
{
	if (domain->parent)
		free_irqs_hierarchy(domain->parent, irq_base, nr_irqs);
}

extern "C" int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs,
					    int node, void *arg, bool realloc,
					    const struct irq_affinity_desc *affinity)
{
	int i, ret, virq;

	if (realloc && irq_base >= 0) {
		virq = irq_base;
	} else {
		virq = irq_domain_alloc_descs(irq_base, nr_irqs, 0, node, affinity);
		if (virq < 0) {
			pr_debug("cannot allocate IRQ(base %d, count %d)\n", irq_base, nr_irqs);
			return virq;
		}
	}
	if (alloc_irq_data(domain, (unsigned int)virq, nr_irqs)) {
		pr_debug("cannot allocate memory for IRQ%d\n", virq);
		ret = -ENOMEM;
		goto out_free_desc;
	}
	ret = irq_domain_alloc_irqs_hierarchy(domain, (unsigned int)virq, nr_irqs, arg);
	if (ret < 0)
		goto out_free_irq_data;
	for (i = 0; i < (int)nr_irqs; i++) {
		ret = trim_hierarchy((unsigned int)(virq + i));
		if (ret)
			goto out_free_irq_data;
	}
	for (i = 0; i < (int)nr_irqs; i++)
		insert_irq((unsigned int)(virq + i));
	return virq;

out_free_irq_data:
	free_irq_data((unsigned int)virq, nr_irqs);
out_free_desc:
	irq_free_descs((unsigned int)virq, nr_irqs);
	return ret;
}

extern "C" int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node,
				       void *arg, bool realloc, const struct irq_affinity_desc *affinity)
{
	if (!domain)
		domain = irq_default_domain;
	if (WARN(!domain, "domain is NULL; cannot allocate IRQ\n"))
		return -EINVAL;
	mutex_lock(&irq_domain_mutex);
	int ret = irq_domain_alloc_irqs_locked(domain, irq_base, nr_irqs, node, arg, realloc, affinity);
	mutex_unlock(&irq_domain_mutex);
	return ret;
}

extern "C" void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *data = irq_get_irq_data(virq);
	if (WARN(!data || !data->domain || !data->domain->ops->free, "NULL pointer, cannot free irq\n"))
		return;
	struct irq_domain *domain = data->domain;

	mutex_lock(&irq_domain_mutex);
	for (unsigned int i = 0; i < nr_irqs; i++)
		remove_irq(virq + i);
	free_irqs_hierarchy(domain, virq, nr_irqs);
	mutex_unlock(&irq_domain_mutex);
	free_irq_data(virq, nr_irqs);
	irq_free_descs(virq, nr_irqs);
}

extern "C" int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	int ret = 0;
	if (!irqd_is_activated(irq_data))
		ret = activate_one(irq_data, reserve);
	if (!ret)
		irqd_set(irq_data, IRQD_ACTIVATED);
	return ret;
}

extern "C" void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (!irqd_is_activated(irq_data))
		return;
	for (struct irq_data *d = irq_data; d && d->domain; d = d->parent_data)
		if (d->domain->ops->deactivate)
			d->domain->ops->deactivate(d->domain, d);
	irqd_clear(irq_data, IRQD_ACTIVATED);
}

extern "C" int irq_domain_push_irq(struct irq_domain *domain, int virq, void *arg)
{
	struct irq_desc *desc = virq > 0 ? irq_to_desc((unsigned int)virq) : nullptr;
	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;
	if (WARN_ON(!irq_domain_is_hierarchy(domain)))
		return -EINVAL;
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)virq);
	if (!irq_data || domain->parent != irq_data->domain)
		return -EINVAL;

	auto *parent_irq_data = (struct irq_data *)kzalloc(sizeof(struct irq_data), GFP_KERNEL);
	if (!parent_irq_data)
		return -ENOMEM;

	mutex_lock(&irq_domain_mutex);
	*parent_irq_data = *irq_data;
	irq_data->mask = 0;
	irq_data->hwirq = 0;
	irq_data->chip = nullptr;
	irq_data->chip_data = nullptr;
	irq_data->domain = domain;
	irq_data->parent_data = parent_irq_data;

	int ret = irq_domain_alloc_irqs_hierarchy(domain, (unsigned int)virq, 1, arg);
	if (ret) {
		*irq_data = *parent_irq_data;
		kfree(parent_irq_data);
		goto out;
	}
	fix_revmap(parent_irq_data);
	set_mapping(domain, irq_data->hwirq, irq_data);
out:
	mutex_unlock(&irq_domain_mutex);
	return ret;
}

extern "C" int irq_domain_pop_irq(struct irq_domain *domain, int virq)
{
	struct irq_desc *desc = virq > 0 ? irq_to_desc((unsigned int)virq) : nullptr;
	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;
	if (!domain)
		return -EINVAL;
	struct irq_data *irq_data = irq_get_irq_data((unsigned int)virq);
	if (!irq_data)
		return -EINVAL;
	struct irq_data *tmp_irq_data = irq_domain_get_irq_data(domain, (unsigned int)virq);
	if (WARN_ON(tmp_irq_data != irq_data))
		return -EINVAL;
	if (WARN_ON(!irq_data->parent_data))
		return -EINVAL;

	mutex_lock(&irq_domain_mutex);
	struct irq_data *parent_irq_data = irq_data->parent_data;
	irq_data->parent_data = nullptr;
	clear_mapping(domain, irq_data->hwirq);
	free_irqs_hierarchy(domain, (unsigned int)virq, 1);
	*irq_data = *parent_irq_data;
	fix_revmap(irq_data);
	mutex_unlock(&irq_domain_mutex);
	kfree(parent_irq_data);
	return 0;
}

extern "C" bool irq_domain_hierarchical_is_msi_remap(struct irq_domain *domain)
{
	return is_msi_remap(domain);
}

extern "C" bool irq_domain_check_msi_remap(void)
{
	struct irq_domain *h;
	bool ret = true;

	mutex_lock(&irq_domain_mutex);
	list_for_each_entry(h, &irq_domain_list, link) {
		if ((h->flags & IRQ_DOMAIN_FLAG_MSI) && !is_msi_remap(h)) {
			ret = false;
			break;
		}
	}
	mutex_unlock(&irq_domain_mutex);
	return ret;
}
