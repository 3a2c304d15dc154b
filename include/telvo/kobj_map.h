#pragma once
// Maps ranges of device numbers to the kernel objects serving them.
#include <telvo/kdev_t.h>

struct kobject;
struct module;
struct mutex;
struct kobj_map;

// Buckets of a map: a number's bucket is its major modulo this.
#define KOBJ_MAP_BUCKETS 255

typedef struct kobject *kobj_probe_t(dev_t dev, int *part, void *data);

extern "C" {
[[nodiscard]] int kobj_map(struct kobj_map *domain, dev_t dev, unsigned long range, struct module *module,
			   kobj_probe_t *probe, int (*lock)(dev_t dev, void *data), void *data);
void kobj_unmap(struct kobj_map *domain, dev_t dev, unsigned long range);
struct kobject *kobj_lookup(struct kobj_map *domain, dev_t dev, int *index);
struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, struct mutex *lock);
}
