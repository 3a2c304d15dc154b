#pragma once
/*
 * The node tree under sysfs: directories, attribute files and links, each
 * a reference-counted node in its parent's list of children.
 *
 * TODO: the file system proper (inodes, open files, file operations,
 * active references that drain before removal, sorted and hashed
 * siblings, node ids, extended attributes). Until it is built the tree
 * only records names, modes, owners, namespaces and link targets, so that
 * directories can be created, renamed, moved and removed with the
 * system's results (-EEXIST, -ENOENT).
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/list.h>
#include <telvo/cred.h>

enum kernfs_node_type {
	KERNFS_DIR = 0x0001,
	KERNFS_FILE = 0x0002,
	KERNFS_LINK = 0x0004,
};

#define KERNFS_TYPE_MASK 0x000f

enum kernfs_node_flag {
	KERNFS_ACTIVATED = 0x0010,
	KERNFS_NS = 0x0020,	   // children are looked up per namespace
	KERNFS_REMOVING = 0x4000, // unlinked from the tree
};

struct kernfs_node {
	atomic_t count;
	struct kernfs_node *parent; // counted while linked
	const char *name;
	struct list_head sibling;  // in the parent's children
	struct list_head children; // directories
	struct kernfs_node *target_kn; // links, counted
	const void *ns;
	void *priv;      // the kobject of a directory, the attribute of a file
	loff_t size;     // files
	unsigned short flags;
	umode_t mode;
	kuid_t uid;
	kgid_t gid;
};

static inline enum kernfs_node_type kernfs_type(const struct kernfs_node *kn)
{
	return (enum kernfs_node_type)(kn->flags & KERNFS_TYPE_MASK);
}

extern "C" {
// New nodes hold one reference, owned by the tree until removal.
struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
					 kgid_t gid, void *priv, const void *ns);
struct kernfs_node *kernfs_create_file_ns(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
					  kgid_t gid, loff_t size, void *priv, const void *ns);
struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name, struct kernfs_node *target);

// Unlinks a node and everything below it; the nodes live on while referenced.
void kernfs_remove(struct kernfs_node *kn);
[[nodiscard]] int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns);
[[nodiscard]] int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name,
				   const void *new_ns);

struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns);
// Follows a "/"-separated path of names below parent.
struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path, const void *ns);
struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn);

struct kernfs_node *kernfs_get(struct kernfs_node *kn);
void kernfs_put(struct kernfs_node *kn);

void kernfs_enable_ns(struct kernfs_node *kn);
bool kernfs_active(const struct kernfs_node *kn);

// "/a/b" from the root of the tree; the length, or -E2BIG when cut short.
int kernfs_path(struct kernfs_node *kn, char *buf, size_t buflen);
}

static inline bool kernfs_ns_enabled(const struct kernfs_node *kn) { return kn->flags & KERNFS_NS; }

static inline struct kernfs_node *kernfs_find_and_get(struct kernfs_node *kn, const char *name)
{
	return kernfs_find_and_get_ns(kn, name, nullptr);
}

static inline struct kernfs_node *kernfs_walk_and_get(struct kernfs_node *kn, const char *path)
{
	return kernfs_walk_and_get_ns(kn, path, nullptr);
}

static inline int kernfs_remove_by_name(struct kernfs_node *parent, const char *name)
{
	return kernfs_remove_by_name_ns(parent, name, nullptr);
}
