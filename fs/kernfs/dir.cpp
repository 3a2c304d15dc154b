// The kernfs node tree: creation, lookup, rename, move and removal.
#include <telvo/kernfs.h>
#include <telvo/mutex.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/stat.h>
#include <telvo/bug.h>

namespace {

// Guards every link of the tree, the names and the flags.
DEFINE_MUTEX(kernfs_mutex);

bool node_matches(const struct kernfs_node *parent, const struct kernfs_node *kn, const char *name, const void *ns)
{
	if (kernfs_ns_enabled(parent) && kn->ns != ns)
		return false;
	return !strcmp(kn->name, name);
}

struct kernfs_node *find_locked(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct kernfs_node *kn;

	if (kernfs_type(parent) != KERNFS_DIR)
		return nullptr;
	list_for_each_entry(kn, &parent->children, sibling)
		if (node_matches(parent, kn, name, ns))
			return kn;
	return nullptr;
}

struct kernfs_node *new_node(const char *name, umode_t mode, kuid_t uid, kgid_t gid, unsigned short flags)
{
	auto *kn = (struct kernfs_node *)kzalloc(sizeof(struct kernfs_node), GFP_KERNEL);

	if (!kn)
		return nullptr;
	kn->name = kstrdup_const(name, GFP_KERNEL);
	if (!kn->name) {
		kfree(kn);
		return nullptr;
	}
	atomic_set(&kn->count, 1);
	INIT_LIST_HEAD(&kn->sibling);
	INIT_LIST_HEAD(&kn->children);
	kn->flags = flags;
	kn->mode = mode;
	kn->uid = uid;
	kn->gid = gid;
	return kn;
}

void free_node(struct kernfs_node *kn)
{
	kfree_const(kn->name);
	kfree(kn);
}

// Links kn under parent; on failure kn is freed.
struct kernfs_node *add_one(struct kernfs_node *parent, struct kernfs_node *kn, const void *ns)
{
	int err;

	kn->ns = ns;
	Guard<mutex> guard(&kernfs_mutex);
	if (!kernfs_active(parent) || kernfs_type(parent) != KERNFS_DIR)
		err = -ENOENT;
	else if (find_locked(parent, kn->name, ns))
		err = -EEXIST;
	else
		err = 0;
	if (!err) {
		kn->parent = kernfs_get(parent);
		list_add_tail(&kn->sibling, &parent->children);
		kn->flags |= KERNFS_ACTIVATED;
	}
	guard.unlock();
	if (err) {
		if (kn->target_kn)
			kernfs_put(kn->target_kn);
		free_node(kn);
		return (struct kernfs_node *)ERR_PTR(err);
	}
	return kn;
}

// Unlinks kn and its subtree, children first; the tree's references are
// collected on a list and dropped by the caller after unlocking.
void remove_locked(struct kernfs_node *kn, struct list_head *dead)
{
	struct kernfs_node *child, *next;

	kn->flags = (unsigned short)((kn->flags & ~KERNFS_ACTIVATED) | KERNFS_REMOVING);
	list_for_each_entry_safe(child, next, &kn->children, sibling)
		remove_locked(child, dead);
	list_del(&kn->sibling);
	list_add_tail(&kn->sibling, dead);
}

bool is_ancestor(const struct kernfs_node *kn, const struct kernfs_node *of)
{
	for (; kn; kn = kn->parent)
		if (kn == of)
			return true;
	return false;
}

} // namespace

extern "C" {

bool kernfs_active(const struct kernfs_node *kn)
{
	return !(kn->flags & KERNFS_REMOVING);
}

struct kernfs_node *kernfs_get(struct kernfs_node *kn)
{
	if (kn) {
		WARN_ON(!atomic_read(&kn->count));
		atomic_inc(&kn->count);
	}
	return kn;
}

// The last put frees the node and drops its hold on its parent.
void kernfs_put(struct kernfs_node *kn)
{
	while (kn && atomic_dec_and_test(&kn->count)) {
		struct kernfs_node *parent = kn->parent;

		WARN(kernfs_active(kn) && parent, "kernfs_put: %s: released while linked\n", kn->name);
		if (kn->target_kn)
			kernfs_put(kn->target_kn);
		free_node(kn);
		kn = parent;
	}
}

struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
					 kgid_t gid, void *priv, const void *ns)
{
	struct kernfs_node *kn = new_node(name, (umode_t)(mode | S_IFDIR), uid, gid, KERNFS_DIR);

	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->priv = priv;
	return add_one(parent, kn, ns);
}

struct kernfs_node *kernfs_create_file_ns(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
					  kgid_t gid, loff_t size, void *priv, const void *ns)
{
	struct kernfs_node *kn = new_node(name, (umode_t)((mode & S_IALLUGO) | S_IFREG), uid, gid, KERNFS_FILE);

	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->priv = priv;
	kn->size = size;
	return add_one(parent, kn, ns);
}

struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name, struct kernfs_node *target)
{
	kuid_t uid = { 0 };
	kgid_t gid = { 0 };
	const void *ns = nullptr;

	if (kernfs_ns_enabled(parent))
		ns = target->ns;
	struct kernfs_node *kn = new_node(name, S_IFLNK | S_IRWXUGO, uid, gid, KERNFS_LINK);
	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->target_kn = kernfs_get(target);
	return add_one(parent, kn, ns);
}

void kernfs_remove(struct kernfs_node *kn)
{
	LIST_HEAD(dead);
	struct kernfs_node *pos, *next;

	if (!kn)
		return;
	Guard<mutex> guard(&kernfs_mutex);
	// Already gone with an ancestor, or the root, which stays.
	if (!kernfs_active(kn) || !kn->parent)
		return;
	remove_locked(kn, &dead);
	guard.unlock();

	list_for_each_entry_safe(pos, next, &dead, sibling) {
		list_del_init(&pos->sibling);
		kernfs_put(pos);
	}
}

int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct kernfs_node *kn;

	if (!parent) {
		WARN(1, "kernfs: can not remove '%s', no directory\n", name);
		return -ENOENT;
	}
	kn = kernfs_find_and_get_ns(parent, name, ns);
	if (!kn)
		return -ENOENT;
	kernfs_remove(kn);
	kernfs_put(kn);
	return 0;
}

int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name, const void *new_ns)
{
	struct kernfs_node *old_parent;
	const char *old_name = nullptr;

	if (!kn || !kn->parent || !new_parent)
		return -EINVAL;

	Guard<mutex> guard(&kernfs_mutex);
	if (!kernfs_active(kn) || !kernfs_active(new_parent) || kernfs_type(new_parent) != KERNFS_DIR)
		return -ENOENT;
	if (kn->parent == new_parent && kn->ns == new_ns && !strcmp(kn->name, new_name))
		return 0;
	if (is_ancestor(new_parent, kn))
		return -EINVAL;
	if (find_locked(new_parent, new_name, new_ns))
		return -EEXIST;
	if (strcmp(kn->name, new_name)) {
		const char *name = kstrdup_const(new_name, GFP_KERNEL);

		if (!name)
			return -ENOMEM;
		old_name = kn->name;
		kn->name = name;
	}
	old_parent = kn->parent;
	list_del(&kn->sibling);
	kn->parent = kernfs_get(new_parent);
	kn->ns = new_ns;
	list_add_tail(&kn->sibling, &new_parent->children);
	guard.unlock();

	kernfs_put(old_parent);
	kfree_const(old_name);
	return 0;
}

struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct kernfs_node *kn;

	if (!parent)
		return nullptr;
	Guard<mutex> guard(&kernfs_mutex);
	kn = kernfs_get(find_locked(parent, name, ns));
	return kn;
}

struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path, const void *ns)
{
	struct kernfs_node *kn = parent;
	char name[256];

	if (!parent)
		return nullptr;
	Guard<mutex> guard(&kernfs_mutex);
	while (kn && *path) {
		size_t len = strcspn(path, "/");

		if (len >= sizeof(name)) {
			kn = nullptr;
			break;
		}
		if (len) {
			memcpy(name, path, len);
			name[len] = 0;
			kn = find_locked(kn, name, ns);
		}
		path += len;
		if (*path == '/')
			path++;
	}
	return kernfs_get(kn);
}

struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn)
{
	Guard<mutex> guard(&kernfs_mutex);

	return kernfs_get(kn->parent);
}

void kernfs_enable_ns(struct kernfs_node *kn)
{
	Guard<mutex> guard(&kernfs_mutex);

	if (WARN_ON_ONCE(kernfs_type(kn) != KERNFS_DIR) || WARN_ON_ONCE(!list_empty(&kn->children)))
		return;
	kn->flags |= KERNFS_NS;
}

int kernfs_path(struct kernfs_node *kn, char *buf, size_t buflen)
{
	const struct kernfs_node *pos;
	size_t len = 0;

	if (!buflen)
		return -E2BIG;
	Guard<mutex> guard(&kernfs_mutex);
	for (pos = kn; pos && pos->parent; pos = pos->parent)
		len += strlen(pos->name) + 1;
	if (!len)
		len = 1; // the root alone
	if (len >= buflen) {
		buf[0] = 0;
		return -E2BIG;
	}
	buf[len] = 0;
	buf[0] = '/';
	size_t at = len;
	for (pos = kn; pos && pos->parent; pos = pos->parent) {
		size_t n = strlen(pos->name);

		at -= n;
		memcpy(buf + at, pos->name, n);
		buf[--at] = '/';
	}
	return (int)len;

}

} // extern "C"
