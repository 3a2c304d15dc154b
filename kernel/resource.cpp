/*
 * The resource trees of memory and I/O ports: claims nest inside their
 * parent and never overlap their siblings.
 *
 * TODO: the rest of the resource code (insertion that adopts children,
 * reservation from the command line, /proc/iomem and /proc/ioports, the
 * reader-writer lock, revoking user mappings of claimed ranges).
 */
#include <telvo/ioport.h>
#include <telvo/slab.h>
#include <telvo/spinlock.h>
#include <telvo/errno.h>

extern "C" {
struct resource ioport_resource = { 0, 0xfffff, "PCI IO", IORESOURCE_IO, 0, nullptr, nullptr, nullptr };
struct resource iomem_resource = { 0, (resource_size_t)~(resource_size_t)0, "PCI mem", IORESOURCE_MEM, 0,
				   nullptr, nullptr, nullptr };
}

static DEFINE_RAW_SPINLOCK(resource_lock);

// Links n under root unless it sticks out or overlaps a child: then the conflict.
static struct resource *__request_resource_locked(struct resource *root, struct resource *n)
{
	if (n->end < n->start || n->start < root->start || n->end > root->end)
		return root;
	struct resource **p = &root->child;
	for (;;) {
		struct resource *tmp = *p;
		if (!tmp || tmp->start > n->end) {
			n->sibling = tmp;
			*p = n;
			n->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < n->start)
			continue;
		return tmp;
	}
}

extern "C" struct resource *__request_resource(struct resource *root, struct resource *n)
{
	return __request_resource_locked(root, n);
}

extern "C" int request_resource(struct resource *root, struct resource *n)
{
	Guard<raw_spinlock_t, IrqSave> guard(&resource_lock);
	return __request_resource_locked(root, n) ? -EBUSY : 0;
}

static int __release_resource_locked(struct resource *old)
{
	if (!old->parent)
		return -EINVAL;
	for (struct resource **p = &old->parent->child; *p; p = &(*p)->sibling) {
		if (*p == old) {
			*p = old->sibling;
			old->parent = nullptr;
			return 0;
		}
	}
	return -EINVAL;
}

extern "C" int release_resource(struct resource *old)
{
	Guard<raw_spinlock_t, IrqSave> guard(&resource_lock);
	return __release_resource_locked(old);
}

extern "C" struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
					     const char *name, int flags)
{
	auto *res = (struct resource *)kzalloc(sizeof(struct resource), GFP_KERNEL);
	if (!res || !n)
		goto fail;
	res->name = name;
	res->start = start;
	res->end = start + n - 1;
	if (res->end < start)
		goto fail;
	{
		Guard<raw_spinlock_t, IrqSave> guard(&resource_lock);
		for (;;) {
			res->flags = resource_type(parent) | IORESOURCE_BUSY | (unsigned long)flags;
			struct resource *conflict = __request_resource_locked(parent, res);
			if (!conflict)
				return res;
			// A free (not busy) region that holds the whole request is descended into.
			if (conflict != parent && !(conflict->flags & IORESOURCE_BUSY) &&
			    conflict->start <= res->start && conflict->end >= res->end) {
				parent = conflict;
				continue;
			}
			break;
		}
	}
fail:
	kfree(res);
	return nullptr;
}

extern "C" void __release_region(struct resource *parent, resource_size_t start, resource_size_t n)
{
	resource_size_t end = start + n - 1;
	struct resource *found = nullptr;
	{
		Guard<raw_spinlock_t, IrqSave> guard(&resource_lock);
		struct resource **p = &parent->child;
		while (*p) {
			struct resource *res = *p;
			if (res->start <= start && res->end >= end) {
				if (!(res->flags & IORESOURCE_BUSY)) {
					p = &res->child;
					continue;
				}
				if (res->start != start || res->end != end)
					break;
				*p = res->sibling;
				found = res;
				break;
			}
			p = &res->sibling;
		}
	}
	kfree(found);
}
