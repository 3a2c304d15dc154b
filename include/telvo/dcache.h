#pragma once
// The name cache: one entry per path component.
#include <telvo/types.h>

// A component name with its hash and length.
struct qstr {
	union {
		struct {
			u32 hash;
			u32 len;
		};
		u64 hash_len;
	};
	const unsigned char *name;
};

#define QSTR_INIT(n, l) { { { .hash = 0, .len = (l) } }, (const unsigned char *)(n) }

/*
 * TODO: the name cache proper (inode, flags, lock, reference count, hash
 * links, children, operations, superblock). Until the virtual filesystem
 * exists an entry is its parent and its name; both are read under RCU, and
 * a root is its own parent.
 */
struct dentry {
	struct dentry *d_parent;
	struct qstr d_name;
};

static inline bool IS_ROOT(const struct dentry *dentry) { return dentry == dentry->d_parent; }

struct path;

extern "C" {
// The path of path->dentry, written at the end of buf; an encoded
// -ENAMETOOLONG when it does not fit.
char *d_path(const struct path *path, char *buf, int buflen);
}
