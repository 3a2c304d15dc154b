/*
 * The resource trees of memory and I/O ports: every node lies inside its
 * parent and overlaps none of its siblings; busy nodes are drivers' claims.
 *
 * TODO: the queries and walkers, /proc/iomem and /proc/ioports,
 * reservation from the command line, and revoking user mappings of claimed
 * ranges (there is no iomem inode yet).
 */
#include <telvo/ioport.h>
#include <telvo/device.h>
#include <telvo/devres.h>
#include <telvo/slab.h>
#include <telvo/rwlock.h>
#include <telvo/wait.h>
#include <telvo/sched.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/kernel.h>
#if defined(__arm__)
#include <telvo/mm.h>
#endif

extern "C" {
struct resource ioport_resource = { 0, 0xfffff, "PCI IO", IORESOURCE_IO, 0, nullptr, nullptr, nullptr };
struct resource iomem_resource = { 0, 0xffffffff, "PCI mem", IORESOURCE_MEM, 0, nullptr, nullptr, nullptr };
}

namespace {

// One lock for both trees; it sleeps on this kernel.
constinit DEFINE_RWLOCK(resource_lock);
constinit DECLARE_WAIT_QUEUE_HEAD(muxed_resource_wait);

struct resource_constraint {
	resource_size_t min, max, align;
	resource_alignf alignf;
	void *alignf_data;
};

struct resource *__request_resource(struct resource *root, struct resource *n)
{
	resource_size_t start = n->start, end = n->end;

	if (end < start || start < root->start || end > root->end)
		return root;
	struct resource **p = &root->child;
	for (;;) {
		struct resource *tmp = *p;
		if (!tmp || tmp->start > end) {
			n->sibling = tmp;
			*p = n;
			n->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < start)
			continue;
		return tmp;
	}
}

int __release_resource(struct resource *old, bool release_child)
{
	struct resource **p = &old->parent->child;

	for (struct resource *tmp; (tmp = *p); p = &tmp->sibling) {
		if (tmp != old)
			continue;
		if (release_child || !tmp->child) {
			*p = tmp->sibling;
		} else {
			// The children take the node's place.
			struct resource *chd;
			for (chd = tmp->child;; chd = chd->sibling) {
				chd->parent = tmp->parent;
				if (!chd->sibling)
					break;
			}
			*p = tmp->child;
			chd->sibling = tmp->sibling;
		}
		old->parent = nullptr;
		return 0;
	}
	return -EINVAL;
}

void __release_child_resources(struct resource *r)
{
	struct resource *p = r->child;

	r->child = nullptr;
	while (p) {
		struct resource *tmp = p;
		p = p->sibling;

		tmp->parent = nullptr;
		tmp->sibling = nullptr;
		__release_child_resources(tmp);
		pr_debug("release child resource %pR\n", tmp);
		// Keeps size and flags so that it can be assigned again.
		resource_size_t size = resource_size(tmp);
		tmp->start = 0;
		tmp->end = size - 1;
	}
}

resource_size_t simple_align_resource(void *data, const struct resource *avail, resource_size_t size,
				      resource_size_t align)
{
	return avail->start;
}

void resource_clip(struct resource *res, resource_size_t min, resource_size_t max)
{
	if (res->start < min)
		res->start = min;
	if (res->end > max)
		res->end = max;
}

bool resource_contains(const struct resource *r1, const struct resource *r2)
{
	if (resource_type(r1) != resource_type(r2))
		return false;
	if ((r1->flags & IORESOURCE_UNSET) || (r2->flags & IORESOURCE_UNSET))
		return false;
	return r1->start <= r2->start && r1->end >= r2->end;
}

int __find_resource(struct resource *root, struct resource *old, struct resource *n, resource_size_t size,
		    struct resource_constraint *constraint)
{
	struct resource *thisr = root->child;
	struct resource tmp = *n, avail, alloc;

	tmp.start = root->start;
	// Skip past an allocated resource that starts at the root's start,
	// unless it is the one being reallocated.
	if (thisr && thisr->start == root->start) {
		tmp.start = (thisr == old) ? old->start : thisr->end + 1;
		thisr = thisr->sibling;
	}
	for (;;) {
		if (thisr)
			tmp.end = (thisr == old) ? thisr->end : thisr->start - 1;
		else
			tmp.end = root->end;

		if (tmp.end < tmp.start)
			goto next;

		resource_clip(&tmp, constraint->min, constraint->max);

		// Aligning wraps past the end of the space: no room here.
		avail.start = ALIGN(tmp.start, constraint->align);
		avail.end = tmp.end;
		avail.flags = n->flags & ~IORESOURCE_UNSET;
		if (avail.start >= tmp.start) {
			alloc.flags = avail.flags;
			alloc.start = constraint->alignf(constraint->alignf_data, &avail, size, constraint->align);
			alloc.end = alloc.start + size - 1;
			if (alloc.start <= alloc.end && resource_contains(&avail, &alloc)) {
				n->start = alloc.start;
				n->end = alloc.end;
				return 0;
			}
		}
next:
		if (!thisr || thisr->end == root->end)
			break;
		if (thisr != old)
			tmp.start = thisr->end + 1;
		thisr = thisr->sibling;
	}
	return -EBUSY;
}

int reallocate_resource(struct resource *root, struct resource *old, resource_size_t newsize,
			struct resource_constraint *constraint)
{
	struct resource n = *old;
	struct resource *conflict;
	int err;

	write_lock(&resource_lock);
	if ((err = __find_resource(root, old, &n, newsize, constraint)))
		goto out;
	if (resource_contains(&n, old)) {
		old->start = n.start;
		old->end = n.end;
		goto out;
	}
	if (old->child) {
		err = -EBUSY;
		goto out;
	}
	if (resource_contains(old, &n)) {
		old->start = n.start;
		old->end = n.end;
	} else {
		__release_resource(old, true);
		*old = n;
		conflict = __request_resource(root, old);
		BUG_ON(conflict);
	}
out:
	write_unlock(&resource_lock);
	return err;
}

struct resource *__insert_resource(struct resource *parent, struct resource *n)
{
	struct resource *first, *next;

	for (;; parent = first) {
		first = __request_resource(parent, n);
		if (!first)
			return first;
		if (first == parent)
			return first;
		if (WARN_ON(first == n)) // already in the tree
			return first;
		if (first->start > n->start || first->end < n->end)
			break;
		if (first->start == n->start && first->end == n->end)
			break;
	}

	for (next = first;; next = next->sibling) {
		// Partial overlap: the first sibling not wholly inside conflicts.
		if (next->start < n->start || next->end > n->end)
			return next;
		if (!next->sibling)
			break;
		if (next->sibling->start > n->end)
			break;
	}

	n->parent = parent;
	n->sibling = next->sibling;
	n->child = first;

	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = n;

	if (parent->child == first) {
		parent->child = n;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = n;
	}
	return nullptr;
}

bool is_allocated_from_slab(struct resource *res)
{
#if defined(__arm__)
	return PageSlab(compound_head(virt_to_page(res)));
#else
	// The host has no boot allocator: every node comes from kmalloc.
	return true;
#endif
}

struct resource *alloc_resource(gfp_t flags)
{
	return (struct resource *)kzalloc(sizeof(struct resource), flags);
}

void revoke_iomem(struct resource *res)
{
	// TODO: unmap user mappings of the range made through /dev/mem once
	// the iomem inode exists; nothing can have mapped it before that.
}

// Claims inside parent, nesting into windows; waits on multiplexed regions.
int __request_region_locked(struct resource *res, struct resource *parent, resource_size_t start,
			    resource_size_t n, const char *name, int flags) __must_hold(&resource_lock)
{
	DECLARE_WAITQUEUE(wait, current);

	res->name = name;
	res->start = start;
	res->end = start + n - 1;

	for (;;) {
		struct resource *conflict;

		res->flags = resource_type(parent) | (parent->flags & IORESOURCE_EXT_TYPE_BITS);
		res->flags |= IORESOURCE_BUSY | (unsigned long)(unsigned int)flags;
		res->desc = parent->desc;

		conflict = __request_resource(parent, res);
		if (!conflict)
			break;
		if (conflict->desc == IORES_DESC_DEVICE_PRIVATE_MEMORY)
			pr_warn("resource: Unaddressable device %s %pR conflicts with %pR", conflict->name, conflict, res);
		if (conflict != parent && !(conflict->flags & IORESOURCE_BUSY)) {
			parent = conflict;
			continue;
		}
		if (conflict->flags & (unsigned long)flags & IORESOURCE_MUXED) {
			add_wait_queue(&muxed_resource_wait, &wait);
			// Set before unlocking: a release right after must wake us.
			set_current_state(TASK_UNINTERRUPTIBLE);
			write_unlock(&resource_lock);
			schedule();
			remove_wait_queue(&muxed_resource_wait, &wait);
			write_lock(&resource_lock);
			continue;
		}
		return -EBUSY;
	}
	return 0;
}

void devm_resource_release(struct device *dev, void *ptr)
{
	struct resource **r = (struct resource **)ptr;

	(void)release_resource(*r);
}

int devm_resource_match(struct device *dev, void *res, void *data)
{
	struct resource **ptr = (struct resource **)res;

	return *ptr == data;
}

struct region_devres {
	struct resource *parent;
	resource_size_t start;
	resource_size_t n;
};

void devm_region_release(struct device *dev, void *res)
{
	auto *this_ = (struct region_devres *)res;

	__release_region(this_->parent, this_->start, this_->n);
}

int devm_region_match(struct device *dev, void *res, void *match_data)
{
	auto *this_ = (struct region_devres *)res, *match = (struct region_devres *)match_data;

	return this_->parent == match->parent && this_->start == match->start && this_->n == match->n;
}

} // namespace

extern "C" {

struct resource *request_resource_conflict(struct resource *root, struct resource *n)
{
	write_lock(&resource_lock);
	struct resource *conflict = __request_resource(root, n);
	write_unlock(&resource_lock);
	return conflict;
}

int request_resource(struct resource *root, struct resource *n)
{
	return request_resource_conflict(root, n) ? -EBUSY : 0;
}

int release_resource(struct resource *old)
{
	write_lock(&resource_lock);
	int retval = old->parent ? __release_resource(old, true) : -EINVAL;
	write_unlock(&resource_lock);
	return retval;
}

int remove_resource(struct resource *old)
{
	write_lock(&resource_lock);
	int retval = old->parent ? __release_resource(old, false) : -EINVAL;
	write_unlock(&resource_lock);
	return retval;
}

void release_child_resources(struct resource *r)
{
	write_lock(&resource_lock);
	__release_child_resources(r);
	write_unlock(&resource_lock);
}

struct resource *insert_resource_conflict(struct resource *parent, struct resource *n)
{
	write_lock(&resource_lock);
	struct resource *conflict = __insert_resource(parent, n);
	write_unlock(&resource_lock);
	return conflict;
}

int insert_resource(struct resource *parent, struct resource *n)
{
	return insert_resource_conflict(parent, n) ? -EBUSY : 0;
}

void insert_resource_expand_to_fit(struct resource *root, struct resource *n)
{
	if (n->parent)
		return;

	write_lock(&resource_lock);
	for (;;) {
		struct resource *conflict = __insert_resource(root, n);
		if (!conflict || conflict == root)
			break;
		if (conflict->start < n->start)
			n->start = conflict->start;
		if (conflict->end > n->end)
			n->end = conflict->end;
		printk("Expanded resource %s due to conflict with %s\n", n->name, conflict->name);
	}
	write_unlock(&resource_lock);
}

int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	struct resource *tmp, *parent = res->parent;
	resource_size_t end = start + size - 1;
	int result = -EBUSY;

	write_lock(&resource_lock);
	if (!parent)
		goto skip;
	if (start < parent->start || end > parent->end)
		goto out;
	if (res->sibling && res->sibling->start <= end)
		goto out;
	tmp = parent->child;
	if (tmp != res) {
		while (tmp->sibling != res)
			tmp = tmp->sibling;
		if (start <= tmp->end)
			goto out;
	}
skip:
	for (tmp = res->child; tmp; tmp = tmp->sibling)
		if (tmp->start < start || tmp->end > end)
			goto out;
	res->start = start;
	res->end = end;
	result = 0;
out:
	write_unlock(&resource_lock);
	return result;
}

int allocate_resource(struct resource *root, struct resource *n, resource_size_t size, resource_size_t min,
		      resource_size_t max, resource_size_t align, resource_alignf alignf, void *alignf_data)
{
	struct resource_constraint constraint = { min, max, align, alignf ? alignf : simple_align_resource,
						  alignf_data };
	int err;

	if (n->parent)
		return reallocate_resource(root, n, size, &constraint);

	write_lock(&resource_lock);
	err = __find_resource(root, nullptr, n, size, &constraint);
	if (err >= 0 && __request_resource(root, n))
		err = -EBUSY;
	write_unlock(&resource_lock);
	return err;
}

resource_size_t resource_alignment(struct resource *res)
{
	switch (res->flags & (IORESOURCE_SIZEALIGN | IORESOURCE_STARTALIGN)) {
	case IORESOURCE_SIZEALIGN:
		return resource_size(res);
	case IORESOURCE_STARTALIGN:
		return res->start;
	default:
		return 0;
	}
}

void free_resource(struct resource *res)
{
	// Nodes from the boot allocator are never given back.
	if (res && is_allocated_from_slab(res))
		kfree(res);
}

struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
				  const char *name, int flags)
{
	struct resource *res = alloc_resource(GFP_KERNEL);
	int ret;

	if (!res)
		return nullptr;
	write_lock(&resource_lock);
	ret = __request_region_locked(res, parent, start, n, name, flags);
	write_unlock(&resource_lock);
	if (ret) {
		free_resource(res);
		return nullptr;
	}
	if (parent == &iomem_resource)
		revoke_iomem(res);
	return res;
}

void __release_region(struct resource *parent, resource_size_t start, resource_size_t n)
{
	resource_size_t end = start + n - 1;
	struct resource **p = &parent->child;

	write_lock(&resource_lock);
	for (;;) {
		struct resource *res = *p;

		if (!res)
			break;
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & IORESOURCE_BUSY)) {
				p = &res->child;
				continue;
			}
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			write_unlock(&resource_lock);
			if (res->flags & IORESOURCE_MUXED)
				wake_up_all(&muxed_resource_wait);
			free_resource(res);
			return;
		}
		p = &res->sibling;
	}
	write_unlock(&resource_lock);
	pr_warn("Trying to free nonexistent resource <%016llx-%016llx>\n", (unsigned long long)start,
		(unsigned long long)end);
}

int devm_request_resource(struct device *dev, struct resource *root, struct resource *n)
{
	auto **ptr = (struct resource **)devres_alloc(devm_resource_release, sizeof(struct resource *), GFP_KERNEL);

	if (!ptr)
		return -ENOMEM;
	*ptr = n;
	struct resource *conflict = request_resource_conflict(root, n);
	if (conflict) {
		dev_err(dev, "resource collision: %pR conflicts with %s %pR\n", n, conflict->name, conflict);
		devres_free(ptr);
		return -EBUSY;
	}
	devres_add(dev, ptr);
	return 0;
}

void devm_release_resource(struct device *dev, struct resource *n)
{
	WARN_ON(devres_release(dev, devm_resource_release, devm_resource_match, n));
}

struct resource *__devm_request_region(struct device *dev, struct resource *parent, resource_size_t start,
				       resource_size_t n, const char *name)
{
	auto *dr = (struct region_devres *)devres_alloc(devm_region_release, sizeof(struct region_devres),
							GFP_KERNEL);
	if (!dr)
		return nullptr;
	dr->parent = parent;
	dr->start = start;
	dr->n = n;

	struct resource *res = __request_region(parent, start, n, name, 0);
	if (res)
		devres_add(dev, dr);
	else
		devres_free(dr);
	return res;
}

void __devm_release_region(struct device *dev, struct resource *parent, resource_size_t start,
			   resource_size_t n)
{
	struct region_devres match_data = { parent, start, n };

	__release_region(parent, start, n);
	WARN_ON(devres_destroy(dev, devm_region_release, devm_region_match, &match_data));
}

struct resource_entry *resource_list_create_entry(struct resource *res, size_t extra_size)
{
	auto *entry = (struct resource_entry *)kzalloc(sizeof(struct resource_entry) + extra_size, GFP_KERNEL);

	if (entry) {
		INIT_LIST_HEAD(&entry->node);
		entry->res = res ? res : &entry->__res;
	}
	return entry;
}

void resource_list_free(struct list_head *head)
{
	while (!list_empty(head)) {
		struct resource_entry *entry = list_first_entry(head, struct resource_entry, node);

		list_del(&entry->node);
		kfree(entry);
	}
}

} // extern "C"
