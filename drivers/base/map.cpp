/*
 * Device-number map: ranges of numbers mapped to probe routines that give
 * the kernel object serving a number. One bucket per major (modulo 255),
 * each sorted narrowest range first and ending in the base probe.
 */
#include <telvo/kobj_map.h>
#include <telvo/kobject.h>
#include <telvo/module.h>
#include <telvo/mutex.h>
#include <telvo/slab.h>
#include <telvo/errno.h>
#include <telvo/guard.h>

struct kobj_map {
	struct probe {
		struct probe *next;
		dev_t dev;
		unsigned long range;
		struct module *owner;
		kobj_probe_t *get;
		int (*lock)(dev_t dev, void *data);
		void *data;
	} *probes[KOBJ_MAP_BUCKETS];
	struct mutex *lock;
};

namespace {
// Probes a range of this many numbers spans, one per major, at most one
// per bucket.
unsigned kobj_map_span(dev_t dev, unsigned long range)
{
	unsigned n = MAJOR(dev + range - 1) - MAJOR(dev) + 1;

	return n > KOBJ_MAP_BUCKETS ? KOBJ_MAP_BUCKETS : n;
}
} // namespace

extern "C" int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module,
			kobj_probe_t *probe, int (*lock)(dev_t dev, void *data), void *data)
{
	unsigned n = kobj_map_span(dev, range);
	unsigned index = MAJOR(dev);
	struct kobj_map::probe *base, *p;

	base = static_cast<struct kobj_map::probe *>(kmalloc_array(n, sizeof(*base), GFP_KERNEL));
	if (!base)
		return -ENOMEM;
	p = base;
	for (unsigned i = 0; i < n; i++, p++) {
		p->owner = module;
		p->get = probe;
		p->lock = lock;
		p->dev = dev;
		p->range = range;
		p->data = data;
	}
	Guard<struct mutex> guard(domain->lock);
	p = base;
	for (unsigned i = 0; i < n; i++, p++, index++) {
		struct kobj_map::probe **s = &domain->probes[index % KOBJ_MAP_BUCKETS];

		// Before every probe of equal or wider range: a later
		// registration of the same range answers first.
		while (*s && (*s)->range < range)
			s = &(*s)->next;
		p->next = *s;
		*s = p;
	}
	return 0;
}

extern "C" void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range)
{
	unsigned n = kobj_map_span(dev, range);
	unsigned index = MAJOR(dev);
	struct kobj_map::probe *found = nullptr;
	{
		Guard<struct mutex> guard(domain->lock);
		for (unsigned i = 0; i < n; i++, index++) {
			struct kobj_map::probe **s;

			for (s = &domain->probes[index % KOBJ_MAP_BUCKETS]; *s; s = &(*s)->next) {
				struct kobj_map::probe *p = *s;

				if (p->dev == dev && p->range == range) {
					*s = p->next;
					// The block starts with the first bucket's probe.
					if (!found)
						found = p;
					break;
				}
			}
		}
	}
	kfree(found);
}

extern "C" struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index)
{
	struct kobject *kobj;
	struct kobj_map::probe *p;
	unsigned long best = ~0UL;

retry:
	mutex_lock(domain->lock);
	for (p = domain->probes[MAJOR(dev) % KOBJ_MAP_BUCKETS]; p; p = p->next) {
		struct kobject *(*probe)(dev_t, int *, void *);
		struct module *owner;
		void *data;

		if (p->dev > dev || p->dev + p->range - 1 < dev)
			continue;
		// Sorted by range: nothing narrower than the last try follows.
		if (p->range - 1 >= best)
			break;
		if (!try_module_get(p->owner))
			continue;
		owner = p->owner;
		data = p->data;
		probe = p->get;
		best = p->range - 1;
		*index = (int)(dev - p->dev);
		if (p->lock && p->lock(dev, data) < 0) {
			module_put(owner);
			continue;
		}
		mutex_unlock(domain->lock);
		kobj = probe(dev, index, data);
		module_put(owner);
		if (kobj)
			return kobj;
		goto retry;
	}
	mutex_unlock(domain->lock);
	return nullptr;
}

extern "C" struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock)
{
	auto *p = static_cast<struct kobj_map *>(kmalloc(sizeof(struct kobj_map), GFP_KERNEL));
	auto *base = static_cast<struct kobj_map::probe *>(kzalloc(sizeof(struct kobj_map::probe), GFP_KERNEL));

	if (!p || !base) {
		kfree(p);
		kfree(base);
		return nullptr;
	}
	// The widest range there is: every registration goes in front of it.
	base->dev = 1;
	base->range = ~0UL;
	base->get = base_probe;
	for (auto &bucket : p->probes)
		bucket = base;
	p->lock = lock;
	return p;
}
