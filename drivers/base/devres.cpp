/*
 * Managed device resources: per-device records released newest first when
 * the driver goes away or the device dies, groups of records, and the
 * devm_ allocation library built on them.
 */
#include <telvo/device.h>
#include <telvo/devres.h>
#include <telvo/slab.h>
#include <telvo/spinlock.h>
#include <telvo/guard.h>
#include <telvo/list.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/sections.h>
#include <telvo/percpu.h>
#include <telvo/bug.h>
#include <telvo/errno.h>

namespace {

struct devres_node {
	struct list_head entry;
	dr_release_t release;
	const char *name;
	size_t size;
};

// The payload starts at the allocator's minimum alignment, like kmalloc memory.
struct devres {
	struct devres_node node;
	alignas(ARCH_KMALLOC_MINALIGN) u8 data[];
};

constexpr size_t DEVRES_HDR = offsetof(struct devres, data);
static_assert(DEVRES_HDR % ARCH_KMALLOC_MINALIGN == 0);

struct devres_group {
	struct devres_node node[2];
	void *id;
	int color;
};
static_assert(offsetof(struct devres_group, node) == 0);

void group_open_release(struct device *dev, void *res) {}
void group_close_release(struct device *dev, void *res) {}

// TODO: a trace event once tracing exists; a debug message until then.
void devres_log(struct device *dev, struct devres_node *node, const char *op)
{
	dev_dbg(dev, "%s %3s %p %s (%zu bytes)\n", dev_name(dev), op, node, node->name, node->size);
}

struct devres *to_devres(void *res)
{
	return (struct devres *)((u8 *)res - DEVRES_HDR);
}

struct devres_group *node_to_group(struct devres_node *node)
{
	// The markers are the group's first two members.
	if (node->release == &group_open_release)
		return (struct devres_group *)node;
	if (node->release == &group_close_release)
		return (struct devres_group *)(node - 1);
	return nullptr;
}

bool check_dr_size(size_t size, size_t *tot_size)
{
	return !__builtin_add_overflow(DEVRES_HDR, size, tot_size);
}

struct devres *alloc_dr(dr_release_t release, size_t size, gfp_t gfp, int nid)
{
	size_t tot_size;

	if (!check_dr_size(size, &tot_size))
		return nullptr;
	auto *dr = (struct devres *)kmalloc_node(tot_size, gfp, nid);
	if (!dr)
		return nullptr;
	// Zeroed memory was asked for: the header is already clear.
	if (!(gfp & __GFP_ZERO))
		memset(dr, 0, DEVRES_HDR);
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = release;
	return dr;
}

void add_dr(struct device *dev, struct devres_node *node)
{
	devres_log(dev, node, "ADD");
	BUG_ON(!list_empty(&node->entry));
	list_add_tail(&node->entry, &dev->devres_head);
}

void replace_dr(struct device *dev, struct devres_node *old, struct devres_node *n)
{
	devres_log(dev, old, "REPLACE");
	BUG_ON(!list_empty(&n->entry));
	list_replace(&old->entry, &n->entry);
}

// The next record of the type that match accepts, newest first from after.
struct devres *next_dr(struct device *dev, struct list_head *after, dr_release_t release, dr_match_t match,
		       void *match_data)
{
	for (struct list_head *pos = after->prev; pos != &dev->devres_head; pos = pos->prev) {
		// Group markers are no records: look at the header first.
		struct devres_node *node = list_entry(pos, struct devres_node, entry);

		if (node->release != release)
			continue;
		struct devres *dr = container_of(node, struct devres, node);
		if (match && !match(dev, dr->data, match_data))
			continue;
		return dr;
	}
	return nullptr;
}

struct devres *find_dr(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	return next_dr(dev, &dev->devres_head, release, match, match_data);
}

// Moves the records of [first, end) to todo; see devres_release_all.
int remove_nodes(struct device *dev, struct list_head *first, struct list_head *end, struct list_head *todo)
{
	struct list_head *cur, *next;
	int cnt = 0, nr_groups = 0;

	// First pass: ordinary records go, markers reset their group's colour.
	for (cur = first; cur != end; cur = next) {
		struct devres_node *node = list_entry(cur, struct devres_node, entry);
		struct devres_group *grp = node_to_group(node);

		next = cur->next;
		if (grp) {
			grp->color = 0;
			nr_groups++;
		} else {
			if (&node->entry == first)
				first = next;
			list_move_tail(&node->entry, todo);
			cnt++;
		}
	}
	if (!nr_groups)
		return cnt;

	// Second pass: only markers are left; a group seen whole (both markers,
	// or the opening one of a still open group) goes with the range.
	for (cur = first; cur != end; cur = next) {
		struct devres_group *grp = node_to_group(list_entry(cur, struct devres_node, entry));

		next = cur->next;
		BUG_ON(!grp || list_empty(&grp->node[0].entry));
		grp->color++;
		if (list_empty(&grp->node[1].entry))
			grp->color++;
		BUG_ON(grp->color <= 0 || grp->color > 2);
		if (grp->color == 2) {
			list_move_tail(&grp->node[0].entry, todo);
			list_del_init(&grp->node[1].entry);
		}
	}
	return cnt;
}

void release_nodes(struct device *dev, struct list_head *todo)
{
	// Newest first: the exact reverse of the order of addition.
	while (!list_empty(todo)) {
		struct devres *dr = list_entry(todo->prev, struct devres, node.entry);

		list_del(&dr->node.entry);
		devres_log(dev, &dr->node, "REL");
		dr->node.release(dev, dr->data);
		kfree(dr);
	}
}

// The group whose opening marker is newest among those matching id.
struct devres_group *find_group(struct device *dev, void *id)
{
	struct devres_node *node;

	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		if (node->release != &group_open_release)
			continue;
		auto *grp = (struct devres_group *)node;
		if (id) {
			if (grp->id == id)
				return grp;
		} else if (list_empty(&grp->node[1].entry)) {
			return grp;
		}
	}
	return nullptr;
}

void devm_kmalloc_release(struct device *dev, void *res) {}

int devm_kmalloc_match(struct device *dev, void *res, void *data)
{
	return res == data;
}

struct action_devres {
	void *data;
	void (*action)(void *);
};

int devm_action_match(struct device *dev, void *res, void *p)
{
	auto *devres = (struct action_devres *)res;
	auto *target = (struct action_devres *)p;

	return devres->data == target->data && devres->action == target->action;
}

void devm_action_release(struct device *dev, void *res)
{
	auto *devres = (struct action_devres *)res;

	devres->action(devres->data);
}

struct pages_devres {
	unsigned long addr;
	unsigned int order;
};

int devm_pages_match(struct device *dev, void *res, void *p)
{
	return ((struct pages_devres *)res)->addr == ((struct pages_devres *)p)->addr;
}

void devm_pages_release(struct device *dev, void *res)
{
	auto *devres = (struct pages_devres *)res;

	free_pages(devres->addr, devres->order);
}

void devm_percpu_release(struct device *dev, void *pdata)
{
	free_percpu(*(void **)pdata);
}

int devm_percpu_match(struct device *dev, void *data, void *p)
{
	return *(void **)data == p;
}

} // namespace

extern "C" {

void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid, const char *name)
{
	struct devres *dr = alloc_dr(release, size, gfp | __GFP_ZERO, nid);

	if (!dr)
		return nullptr;
	dr->node.name = name;
	dr->node.size = size;
	return dr->data;
}

void devres_free(void *res)
{
	if (res) {
		struct devres *dr = to_devres(res);

		BUG_ON(!list_empty(&dr->node.entry));
		kfree(dr);
	}
}

void devres_add(struct device *dev, void *res)
{
	struct devres *dr = to_devres(res);
	Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);

	add_dr(dev, &dr->node);
}

void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);
	struct devres *dr = find_dr(dev, release, match, match_data);

	return dr ? dr->data : nullptr;
}

void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data)
{
	struct devres *new_dr = to_devres(new_res);
	struct devres *dr;
	{
		Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);
		dr = find_dr(dev, new_dr->node.release, match, match_data);
		if (!dr) {
			add_dr(dev, &new_dr->node);
			dr = new_dr;
			new_res = nullptr;
		}
	}
	devres_free(new_res);
	return dr->data;
}

void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);
	struct devres *dr = find_dr(dev, release, match, match_data);

	if (!dr)
		return nullptr;
	list_del_init(&dr->node.entry);
	devres_log(dev, &dr->node, "REM");
	return dr->data;
}

int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);

	if (!res)
		return -ENOENT;
	devres_free(res);
	return 0;
}

int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);

	if (!res)
		return -ENOENT;
	release(dev, res);
	devres_free(res);
	return 0;
}

void devres_for_each_res(struct device *dev, dr_release_t release, dr_match_t match, void *match_data,
			 void (*fn)(struct device *, void *, void *), void *data)
{
	if (!fn)
		return;
	Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);
	for (struct devres *dr = find_dr(dev, release, match, match_data); dr;
	     dr = next_dr(dev, &dr->node.entry, release, match, match_data))
		fn(dev, dr->data, data);
}

int devres_release_all(struct device *dev)
{
	LIST_HEAD(todo);
	int cnt;

	// Never initialised: no device_initialize on this device.
	if (WARN_ON(dev->devres_head.next == nullptr))
		return -ENODEV;
	if (list_empty(&dev->devres_head))
		return 0;
	{
		Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);
		cnt = remove_nodes(dev, dev->devres_head.next, &dev->devres_head, &todo);
	}
	release_nodes(dev, &todo);
	return cnt;
}

void *devres_open_group(struct device *dev, void *id, gfp_t gfp)
{
	auto *grp = (struct devres_group *)kmalloc(sizeof(struct devres_group), gfp);

	if (!grp)
		return nullptr;
	grp->node[0].release = &group_open_release;
	grp->node[1].release = &group_close_release;
	INIT_LIST_HEAD(&grp->node[0].entry);
	INIT_LIST_HEAD(&grp->node[1].entry);
	grp->node[0].name = "grp<";
	grp->node[1].name = "grp>";
	grp->node[0].size = 0;
	grp->node[1].size = 0;
	grp->id = id ? id : grp;
	grp->color = 0;

	Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);
	add_dr(dev, &grp->node[0]);
	return grp->id;
}

void devres_close_group(struct device *dev, void *id)
{
	Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);
	struct devres_group *grp = find_group(dev, id);

	if (grp)
		add_dr(dev, &grp->node[1]);
	else
		WARN_ON(1);
}

void devres_remove_group(struct device *dev, void *id)
{
	struct devres_group *grp;
	{
		Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);
		grp = find_group(dev, id);
		if (grp) {
			list_del_init(&grp->node[0].entry);
			list_del_init(&grp->node[1].entry);
			devres_log(dev, &grp->node[0], "REM");
		}
	}
	if (grp)
		kfree(grp);
	else
		WARN_ON(1);
}

int devres_release_group(struct device *dev, void *id)
{
	LIST_HEAD(todo);
	int cnt = 0;
	struct devres_group *grp;
	{
		Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);
		grp = find_group(dev, id);
		if (grp) {
			struct list_head *first = &grp->node[0].entry;
			struct list_head *end = &dev->devres_head;

			if (!list_empty(&grp->node[1].entry))
				end = grp->node[1].entry.next;
			cnt = remove_nodes(dev, first, end, &todo);
		} else if (list_empty(&dev->devres_head)) {
			// The device is being torn down: its groups are gone already.
			return 0;
		}
	}
	if (!grp) {
		WARN_ON(1);
		return 0;
	}
	release_nodes(dev, &todo);
	return cnt;
}

void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp)
{
	if (unlikely(!size))
		return ZERO_SIZE_PTR;

	struct devres *dr = alloc_dr(devm_kmalloc_release, size, gfp, -1);
	if (unlikely(!dr))
		return nullptr;
	dr->node.name = "devm_kzalloc_release";
	dr->node.size = size;
	devres_add(dev, dr->data);
	return dr->data;
}

void *devm_krealloc(struct device *dev, void *ptr, size_t new_size, gfp_t gfp)
{
	size_t total_new_size, total_old_size;
	struct devres *old_dr, *new_dr;

	if (unlikely(!new_size)) {
		devm_kfree(dev, ptr);
		return ZERO_SIZE_PTR;
	}
	if (unlikely(ZERO_OR_NULL_PTR(ptr)))
		return devm_kmalloc(dev, new_size, gfp);
	// A constant string of devm_kstrdup_const cannot grow.
	if (WARN_ON(is_kernel_rodata(ptr)))
		return nullptr;
	if (!check_dr_size(new_size, &total_new_size))
		return nullptr;

	total_old_size = ksize(to_devres(ptr));
	if (total_old_size == 0) {
		WARN(1, "Pointer doesn't point to dynamically allocated memory.");
		return nullptr;
	}
	if (total_new_size <= total_old_size)
		return ptr;

	new_dr = alloc_dr(devm_kmalloc_release, total_new_size - DEVRES_HDR, gfp, -1);
	if (!new_dr)
		return nullptr;
	new_dr->node.name = "devm_kzalloc_release";
	new_dr->node.size = new_size;
	{
		Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);
		old_dr = find_dr(dev, devm_kmalloc_release, devm_kmalloc_match, ptr);
		if (old_dr)
			replace_dr(dev, &old_dr->node, &new_dr->node);
	}
	if (!old_dr) {
		kfree(new_dr);
		WARN(1, "Memory chunk not managed or managed by a different device.");
		return nullptr;
	}
	memcpy(new_dr->data, old_dr->data, total_old_size - DEVRES_HDR);
	kfree(old_dr);
	return new_dr->data;
}

void devm_kfree(struct device *dev, const void *p)
{
	if (unlikely(is_kernel_rodata(p) || ZERO_OR_NULL_PTR(p)))
		return;
	int rc = devres_destroy(dev, devm_kmalloc_release, devm_kmalloc_match, (void *)p);
	WARN_ON(rc);
}

char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t size = strlen(s) + 1;
	auto *buf = (char *)devm_kmalloc(dev, size, gfp);
	if (buf)
		memcpy(buf, s, size);
	return buf;
}

const char *devm_kstrdup_const(struct device *dev, const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return devm_kstrdup(dev, s, gfp);
}

void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp)
{
	void *p = devm_kmalloc(dev, len, gfp);

	if (p)
		memcpy(p, src, len);
	return p;
}

char *devm_kvasprintf(struct device *dev, gfp_t gfp, const char *fmt, va_list ap)
{
	va_list aq;

	va_copy(aq, ap);
	int len = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);
	if (len < 0)
		return nullptr;
	auto *p = (char *)devm_kmalloc(dev, (size_t)len + 1, gfp);
	if (!p)
		return nullptr;
	vsnprintf(p, (size_t)len + 1, fmt, ap);
	return p;
}

char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	char *p = devm_kvasprintf(dev, gfp, fmt, ap);
	va_end(ap);
	return p;
}

unsigned long devm_get_free_pages(struct device *dev, gfp_t gfp_mask, unsigned int order)
{
	unsigned long addr = __get_free_pages(gfp_mask, order);

	if (unlikely(!addr))
		return 0;
	auto *devres = (struct pages_devres *)devres_alloc(devm_pages_release, sizeof(struct pages_devres),
							   GFP_KERNEL);
	if (unlikely(!devres)) {
		free_pages(addr, order);
		return 0;
	}
	devres->addr = addr;
	devres->order = order;
	devres_add(dev, devres);
	return addr;
}

void devm_free_pages(struct device *dev, unsigned long addr)
{
	struct pages_devres devres = { addr, 0 };

	WARN_ON(devres_release(dev, devm_pages_release, devm_pages_match, &devres));
}

void *__devm_alloc_percpu(struct device *dev, size_t size, size_t align)
{
	void *pcpu = __alloc_percpu(size, align);

	if (!pcpu)
		return nullptr;
	auto *p = (void **)devres_alloc(devm_percpu_release, sizeof(void *), GFP_KERNEL);
	if (!p) {
		free_percpu(pcpu);
		return nullptr;
	}
	*p = pcpu;
	devres_add(dev, p);
	return pcpu;
}

void devm_free_percpu(struct device *dev, void *pdata)
{
	WARN_ON(devres_release(dev, devm_percpu_release, devm_percpu_match, pdata));
}

int devm_add_action(struct device *dev, void (*action)(void *), void *data)
{
	auto *devres = (struct action_devres *)devres_alloc(devm_action_release, sizeof(struct action_devres),
							    GFP_KERNEL);
	if (!devres)
		return -ENOMEM;
	devres->data = data;
	devres->action = action;
	devres_add(dev, devres);
	return 0;
}

void devm_remove_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = { data, action };

	WARN_ON(devres_destroy(dev, devm_action_release, devm_action_match, &devres));
}

void devm_release_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres devres = { data, action };

	WARN_ON(devres_release(dev, devm_action_release, devm_action_match, &devres));
}

bool devres_pending(struct device *dev)
{
	Guard<spinlock_t, IrqSave> guard(&dev->devres_lock);
	return !list_empty(&dev->devres_head);
}

} // extern "C"
