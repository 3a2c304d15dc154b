// Interrupt descriptors: the number map, allocation, locking, counters and
// the entry points that run a line's flow handler.
#include "internals.h"
#include <telvo/kernel_stat.h>
#include <telvo/xarray.h>
#include <telvo/bitmap.h>
#include <telvo/slab.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/init.h>
#include <telvo/errno.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>
#include <telvo/sysfs.h>
#include <telvo/kobject.h>
#include <telvo/sprintf.h>
#include <telvo/mm.h>

DEFINE_PER_CPU(struct kernel_stat, kstat);

extern "C" {
constinit unsigned int nr_irqs = NR_IRQS;
constinit struct cpumask irq_default_affinity = {};
}

namespace {

constinit DEFINE_XARRAY(irq_desc_tree);
constinit DECLARE_BITMAP(allocated_irqs, IRQ_BITMAP_BITS) = {};
constinit DEFINE_MUTEX(sparse_irq_lock);

void desc_set_defaults(unsigned int irq, struct irq_desc *desc, struct module *owner,
		       const struct cpumask *affinity)
{
	desc->irq_common_data.handler_data = nullptr;
	desc->irq_common_data.msi_desc = nullptr;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.irq = irq;
	desc->irq_data.chip = &no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	desc->status_use_accessors = (desc->status_use_accessors & ~IRQF_MODIFY_MASK) | IRQ_NOPROBE | IRQ_NOREQUEST;
	irqd_add(desc, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->tot_count = 0;
	desc->name = nullptr;
	desc->owner = owner;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(desc->kstat_irqs, cpu) = 0;
	cpumask_copy(&desc->irq_common_data.affinity, affinity ? affinity : &irq_default_affinity);
}

// /sys/kernel/irq/N: seven read-only files, one page each at most.

struct irq_desc *kobj_desc(struct kobject *kobj) { return container_of(kobj, struct irq_desc, kobj); }

ssize_t per_cpu_count_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct irq_desc *desc = kobj_desc(kobj);
	const char *sep = "";
	ssize_t ret = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		unsigned int c = desc->kstat_irqs ? *per_cpu_ptr(desc->kstat_irqs, cpu) : 0;

		ret += scnprintf(buf + ret, PAGE_SIZE - ret, "%s%u", sep, c);
		sep = ",";
	}
	ret += scnprintf(buf + ret, PAGE_SIZE - ret, "\n");
	return ret;
}

// The other files read the descriptor under its lock.
template <typename Fill> ssize_t desc_locked_show(struct kobject *kobj, char *buf, Fill fill)
{
	struct irq_desc *desc = kobj_desc(kobj);
	unsigned long flags;
	ssize_t ret;

	raw_spin_lock_irqsave(&desc->lock, flags);
	ret = fill(desc);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

ssize_t chip_name_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return desc_locked_show(kobj, buf, [buf](struct irq_desc *desc) -> ssize_t {
		if (desc->irq_data.chip && desc->irq_data.chip->name)
			return scnprintf(buf, PAGE_SIZE, "%s\n", desc->irq_data.chip->name);
		return 0;
	});
}

ssize_t hwirq_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return desc_locked_show(kobj, buf, [buf](struct irq_desc *desc) -> ssize_t {
		if (desc->irq_data.domain)
			return scnprintf(buf, PAGE_SIZE, "%lu\n", (unsigned long)desc->irq_data.hwirq);
		return 0;
	});
}

ssize_t type_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return desc_locked_show(kobj, buf, [buf](struct irq_desc *desc) -> ssize_t {
		return scnprintf(buf, PAGE_SIZE, "%s\n", irqd_is_level_type(&desc->irq_data) ? "level" : "edge");
	});
}

ssize_t wakeup_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return desc_locked_show(kobj, buf, [buf](struct irq_desc *desc) -> ssize_t {
		return scnprintf(buf, PAGE_SIZE, "%s\n",
				 irqd_test(&desc->irq_data, IRQD_WAKEUP_STATE) ? "enabled" : "disabled");
	});
}

ssize_t name_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return desc_locked_show(kobj, buf, [buf](struct irq_desc *desc) -> ssize_t {
		return desc->name ? scnprintf(buf, PAGE_SIZE, "%s\n", desc->name) : 0;
	});
}

ssize_t actions_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return desc_locked_show(kobj, buf, [buf](struct irq_desc *desc) -> ssize_t {
		const char *sep = "";
		ssize_t ret = 0;

		for (struct irqaction *action = desc->action; action; action = action->next) {
			ret += scnprintf(buf + ret, PAGE_SIZE - ret, "%s%s", sep, action->name);
			sep = ",";
		}
		if (ret)
			ret += scnprintf(buf + ret, PAGE_SIZE - ret, "\n");
		return ret;
	});
}

struct kobj_attribute per_cpu_count_attr = __ATTR_RO(per_cpu_count);
struct kobj_attribute chip_name_attr = __ATTR_RO(chip_name);
struct kobj_attribute hwirq_attr = __ATTR_RO(hwirq);
struct kobj_attribute type_attr = __ATTR_RO(type);
struct kobj_attribute wakeup_attr = __ATTR_RO(wakeup);
struct kobj_attribute name_attr = __ATTR_RO(name);
struct kobj_attribute actions_attr = __ATTR_RO(actions);

struct attribute *irq_attrs[] = {
	&per_cpu_count_attr.attr, &chip_name_attr.attr, &hwirq_attr.attr, &type_attr.attr,
	&wakeup_attr.attr,	  &name_attr.attr,	&actions_attr.attr, nullptr,
};
ATTRIBUTE_GROUPS(irq);

void irq_kobj_release(struct kobject *kobj);

const struct kobj_type irq_kobj_type = {
	.release = irq_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_groups = irq_groups,
};

} // namespace

// The kobject of /sys/kernel/irq; null until irq_sysfs_init ran.
extern "C" {
constinit struct kobject *irq_kobj_base;
}

namespace {

void irq_sysfs_add(unsigned int irq, struct irq_desc *desc)
{
	if (!irq_kobj_base)
		return;
	// A line without its directory still works.
	if (kobject_add(&desc->kobj, irq_kobj_base, "%d", irq))
		pr_warn("Failed to add kobject for irq %d\n", irq);
	else
		desc->istate |= IRQS_SYSFS;
}

struct irq_desc *alloc_desc(unsigned int irq, unsigned int flags, const struct cpumask *affinity,
			    struct module *owner)
{
	auto *desc = (struct irq_desc *)kzalloc(sizeof(struct irq_desc), GFP_KERNEL);
	if (!desc)
		return nullptr;
	desc->kstat_irqs = alloc_percpu(unsigned int);
	if (!desc->kstat_irqs) {
		kfree(desc);
		return nullptr;
	}
	raw_spin_lock_init(&desc->lock);
	mutex_init(&desc->request_mutex);
	init_waitqueue_head(&desc->wait_for_threads);
	cpumask_setall(&desc->percpu_affinity);
	kobject_init(&desc->kobj, &irq_kobj_type);
	desc_set_defaults(irq, desc, owner, affinity);
	irqd_add(desc, flags);
	return desc;
}

void free_desc_now(struct irq_desc *desc)
{
	kfree(desc->percpu_enabled);
	free_percpu(desc->kstat_irqs);
	kfree(desc);
}

// The last reference to the directory's kobject frees the descriptor.
void irq_kobj_release(struct kobject *kobj)
{
	free_desc_now(container_of(kobj, struct irq_desc, kobj));
}

// After the grace period no reader that found the descriptor is left.
void delayed_free_desc(struct rcu_head *rhp)
{
	kobject_put(&container_of(rhp, struct irq_desc, rcu)->kobj);
}

void irq_sysfs_del(struct irq_desc *desc)
{
	if (desc->istate & IRQS_SYSFS) {
		kobject_del(&desc->kobj);
		desc->istate &= ~IRQS_SYSFS;
	}
}

void free_desc(unsigned int irq)
{
	auto *desc = (struct irq_desc *)xa_load(&irq_desc_tree, irq);
	if (!desc)
		return;
	unregister_irq_proc(irq, desc);
	irq_sysfs_del(desc);
	xa_erase(&irq_desc_tree, irq);
	call_rcu(&desc->rcu, delayed_free_desc);
}

int alloc_descs(unsigned int start, unsigned int cnt, struct module *owner,
		const struct irq_affinity_desc *affinity)
{
	if (affinity) {
		for (unsigned int i = 0; i < cnt; i++)
			if (cpumask_empty(&affinity[i].mask))
				return -EINVAL;
	}
	for (unsigned int i = 0; i < cnt; i++) {
		const struct cpumask *mask = nullptr;
		unsigned int flags = 0;
		if (affinity) {
			flags = IRQD_AFFINITY_SET;
			if (affinity[i].is_managed)
				flags |= IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN;
			mask = &affinity[i].mask;
		}
		struct irq_desc *desc = alloc_desc(start + i, flags, mask, owner);
		if (!desc || xa_is_err(xa_store(&irq_desc_tree, start + i, desc, GFP_KERNEL))) {
			if (desc)
				kobject_put(&desc->kobj);
			// Undo in reverse; nobody can have seen these yet.
			while (i--) {
				auto *d = (struct irq_desc *)xa_erase(&irq_desc_tree, start + i);
				irq_sysfs_del(d);
				kobject_put(&d->kobj);
			}
			return -ENOMEM;
		}
		irq_sysfs_add(start + i, desc);
	}
	bitmap_set(allocated_irqs, start, cnt);
	return (int)start;
}

} // namespace

extern "C" int irq_sysfs_init_under(struct kobject *parent)
{
	mutex_lock(&sparse_irq_lock);
	irq_kobj_base = kobject_create_and_add("irq", parent);
	if (!irq_kobj_base) {
		mutex_unlock(&sparse_irq_lock);
		return -ENOMEM;
	}
	for (unsigned int irq = 0; irq < nr_irqs; irq++)
		if (struct irq_desc *desc = (struct irq_desc *)xa_load(&irq_desc_tree, irq))
			irq_sysfs_add(irq, desc);
	mutex_unlock(&sparse_irq_lock);
	return 0;
}

/*
 * TODO: the kernel kobject (/sys/kernel), once it exists: the directory is
 * made there. Until then the lines have no sysfs files.
 */
extern "C" int __init irq_sysfs_init(void) { return 0; }
postcore_initcall(irq_sysfs_init);

extern "C" struct irq_desc *irq_to_desc(unsigned int irq)
{
	return (struct irq_desc *)xa_load(&irq_desc_tree, irq);
}

extern "C" struct irq_data *irq_get_irq_data(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? &desc->irq_data : nullptr;
}

extern "C" void irq_lock_sparse(void) __no_thread_safety_analysis { mutex_lock(&sparse_irq_lock); }
extern "C" void irq_unlock_sparse(void) __no_thread_safety_analysis { mutex_unlock(&sparse_irq_lock); }

extern "C" int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
				 const struct irq_affinity_desc *affinity)
{
	(void)node;
	if (!cnt)
		return -EINVAL;
	if (irq >= 0) {
		if (from > (unsigned int)irq)
			return -EINVAL;
		from = (unsigned int)irq;
	}
	mutex_lock(&sparse_irq_lock);
	int ret;
	unsigned long start = bitmap_find_next_zero_area(allocated_irqs, IRQ_BITMAP_BITS, from, cnt, 0);
	if (irq >= 0 && start != (unsigned int)irq) {
		ret = -EEXIST;
	} else if (start + cnt > nr_irqs && start + cnt > IRQ_BITMAP_BITS) {
		ret = -ENOMEM;
	} else {
		unsigned int old_nr = nr_irqs;
		if (start + cnt > nr_irqs)
			nr_irqs = (unsigned int)(start + cnt);
		ret = alloc_descs((unsigned int)start, cnt, owner, affinity);
		// nr_irqs only grows for numbers that were handed out.
		if (ret < 0)
			nr_irqs = old_nr;
	}
	mutex_unlock(&sparse_irq_lock);
	return ret;
}

extern "C" void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= nr_irqs || from + cnt > nr_irqs)
		return;
	mutex_lock(&sparse_irq_lock);
	for (unsigned int i = 0; i < cnt; i++)
		free_desc(from + i);
	bitmap_clear(allocated_irqs, from, cnt);
	mutex_unlock(&sparse_irq_lock);
}

extern "C" unsigned int irq_get_next_irq(unsigned int offset)
{
	if (offset >= nr_irqs)
		return nr_irqs;
	unsigned long n = find_next_bit(allocated_irqs, nr_irqs, offset);
	return n < nr_irqs ? (unsigned int)n : nr_irqs;
}

extern "C" struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus,
						unsigned int check)
	__no_thread_safety_analysis
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	if (check & IRQ_GET_DESC_CHECK_GLOBAL) {
		bool devid = irq_settings_is_per_cpu_devid(desc);
		if ((check & 2) ? !devid : devid)
			return nullptr;
	}
	if (bus)
		chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

extern "C" void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus)
	__no_thread_safety_analysis
{
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (bus)
		chip_bus_sync_unlock(desc);
}

extern "C" int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || desc->percpu_enabled)
		return -EINVAL;
	desc->percpu_enabled = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
	if (!desc->percpu_enabled)
		return -ENOMEM;
	cpumask_copy(&desc->percpu_affinity, affinity ? affinity : cpu_possible_mask);
	irq_modify_status(irq, 0, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PER_CPU_DEVID);
	return 0;
}

extern "C" int irq_set_percpu_devid(unsigned int irq) { return irq_set_percpu_devid_partition(irq, nullptr); }

extern "C" int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !desc->percpu_enabled)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, &desc->percpu_affinity);
	return 0;
}

extern "C" void kstat_incr_irq_this_cpu(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	(*this_cpu_ptr(desc->kstat_irqs))++;
	this_cpu_ptr(&kstat)->irqs_sum++;
	desc->tot_count++;
}

extern "C" unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && desc->kstat_irqs ? *per_cpu_ptr(desc->kstat_irqs, (unsigned int)cpu) : 0;
}

extern "C" unsigned int kstat_irqs_usr(unsigned int irq)
{
	unsigned int sum = 0;
	rcu_read_lock();
	struct irq_desc *desc = irq_to_desc(irq);
	if (desc && desc->kstat_irqs) {
		if (!irq_settings_has(desc, IRQ_PER_CPU | IRQ_PER_CPU_DEVID) && !(desc->istate & IRQS_NMI)) {
			sum = READ_ONCE(desc->tot_count);
		} else {
			unsigned int cpu;
			for_each_possible_cpu(cpu)
				sum += READ_ONCE(*per_cpu_ptr(desc->kstat_irqs, cpu));
		}
	}
	rcu_read_unlock();
	return sum;
}

extern "C" int handle_irq_desc(struct irq_desc *desc)
{
	if (!desc)
		return -EINVAL;
	if (WARN_ON_ONCE(!in_hardirq() && irqd_has(desc, IRQD_HANDLE_ENFORCE_IRQCTX)))
		return -EPERM;
	desc->handle_irq(desc);
	return 0;
}

extern "C" int generic_handle_irq(unsigned int irq) { return handle_irq_desc(irq_to_desc(irq)); }

extern "C" int generic_handle_irq_safe(unsigned int irq)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = generic_handle_irq(irq);
	local_irq_restore(flags);
	return ret;
}

extern "C" int generic_handle_domain_irq(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	struct irq_desc *desc = __irq_resolve_mapping(domain, hwirq, nullptr);
	return desc ? handle_irq_desc(desc) : -EINVAL;
}

extern "C" int generic_handle_domain_irq_safe(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = generic_handle_domain_irq(domain, hwirq);
	local_irq_restore(flags);
	return ret;
}

extern "C" int generic_handle_domain_nmi(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	WARN_ON_ONCE(!in_nmi());
	struct irq_desc *desc = __irq_resolve_mapping(domain, hwirq, nullptr);
	return desc ? handle_irq_desc(desc) : -EINVAL;
}

extern "C" int __init early_irq_init(void)
{
	if (cpumask_empty(&irq_default_affinity))
		cpumask_setall(&irq_default_affinity);

	int initcnt = arch_probe_nr_irqs();
	pr_info("NR_IRQS: %d, nr_irqs: %d, preallocated irqs: %d\n", NR_IRQS, nr_irqs, initcnt);

	if (WARN_ON(nr_irqs > IRQ_BITMAP_BITS))
		nr_irqs = IRQ_BITMAP_BITS;
	if (WARN_ON(initcnt > IRQ_BITMAP_BITS))
		initcnt = IRQ_BITMAP_BITS;
	if ((unsigned int)initcnt > nr_irqs)
		nr_irqs = (unsigned int)initcnt;

	for (unsigned int i = 0; i < (unsigned int)initcnt; i++) {
		struct irq_desc *desc = alloc_desc(i, 0, nullptr, nullptr);
		if (!desc || xa_is_err(xa_store(&irq_desc_tree, i, desc, GFP_KERNEL)))
			panic("early_irq_init: no memory for the descriptor of IRQ %u", i);
		__set_bit(i, allocated_irqs);
	}
	return 0;
}

// "irqaffinity=": a CPU list; the boot CPU always takes interrupts too.
static int __init irq_affinity_setup(char *str)
{
	struct cpumask mask = {};
	if (bitmap_parselist(str, cpumask_bits(&mask), (int)nr_cpu_ids))
		cpumask_clear(&mask);
	cpumask_set_cpu(smp_processor_id(), &mask);
	cpumask_copy(&irq_default_affinity, &mask);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);
