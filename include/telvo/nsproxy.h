#pragma once
// A task's set of namespaces.
// TODO: the namespace kinds other than mounts, copying on clone and
// unshare, and setns; until they exist every task shares the initial set.
#include <telvo/refcount.h>

struct mnt_namespace;
struct fs_struct;
struct cred;

struct nsproxy {
	refcount_t count;
	struct mnt_namespace *mnt_ns;
};

// What setns installs at once.
struct nsset {
	unsigned int flags;
	struct nsproxy *nsproxy;
	struct fs_struct *fs;
	const struct cred *cred;
};

extern "C" {
extern struct nsproxy init_nsproxy;
}
