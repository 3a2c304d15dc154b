/*
 * Device-number ranges mapped to the objects serving them.
 * TODO: the hashed probe table; until it lands this is a list of ranges
 * under the caller's lock, searched narrowest first.
 */
#include <telvo/kobj_map.h>
#include <telvo/kobject.h>
#include <telvo/module.h>
#include <telvo/mutex.h>
#include <telvo/slab.h>
#include <telvo/list.h>
#include <telvo/errno.h>
#include <telvo/guard.h>

namespace {
struct probe {
	struct list_head list;
	dev_t dev;
	unsigned long range;
	struct module *owner;
	kobj_probe_t *get;
	int (*lock)(dev_t dev, void *data);
	void *data;
};
} // namespace

struct kobj_map {
	struct list_head probes;
	kobj_probe_t *base_probe;
	struct mutex *lock;
};

extern "C" int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module,
			kobj_probe_t *probe, int (*lock)(dev_t dev, void *data), void *data)
{
	struct probe *p = (struct probe *)kzalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	p->dev = dev;
	p->range = range;
	p->owner = module;
	p->get = probe;
	p->lock = lock;
	p->data = data;
	Guard<struct mutex> guard(domain->lock);
	// Narrower ranges first, so the most specific one answers a lookup.
	struct probe *pos;
	list_for_each_entry(pos, &domain->probes, list) {
		if (pos->range > range)
			break;
	}
	list_add_tail(&p->list, &pos->list);
	return 0;
}

extern "C" void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range)
{
	struct probe *found = nullptr;
	{
		Guard<struct mutex> guard(domain->lock);
		struct probe *p;
		list_for_each_entry(p, &domain->probes, list) {
			if (p->dev == dev && p->range == range) {
				list_del(&p->list);
				found = p;
				break;
			}
		}
	}
	kfree(found);
}

extern "C" struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index)
{
	// Two looks: a module loaded by the base probe registers in between.
	for (int pass = 0; pass < 2; pass++) {
		mutex_lock(domain->lock);
		struct probe *p;
		list_for_each_entry(p, &domain->probes, list) {
			if (dev < p->dev || dev - p->dev >= p->range)
				continue;
			if (!try_module_get(p->owner))
				continue;
			kobj_probe_t *get = p->get;
			void *data = p->data;
			struct module *owner = p->owner;
			if (p->lock && p->lock(dev, data) < 0) {
				module_put(owner);
				continue;
			}
			*index = dev - p->dev;
			mutex_unlock(domain->lock);
			struct kobject *kobj = get(dev, index, data);
			module_put(owner);
			if (kobj)
				return kobj;
			goto again;
		}
		mutex_unlock(domain->lock);
		if (pass == 0 && domain->base_probe)
			domain->base_probe(dev, index, nullptr);
again:;
	}
	return nullptr;
}

extern "C" struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock)
{
	struct kobj_map *p = (struct kobj_map *)kzalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return nullptr;
	INIT_LIST_HEAD(&p->probes);
	p->base_probe = base_probe;
	p->lock = lock;
	return p;
}
