#pragma once
// The part every namespace kind shares: its file's inode number, the
// operations of its namespace file and its reference count.
#include <telvo/refcount.h>

// The fixed numbers of the initial namespaces.
#define PROC_USER_INIT_INO 0xEFFFFFFDU

struct task_struct;
struct user_namespace;
struct nsset;
struct ns_common;

struct proc_ns_operations {
	const char *name;
	const char *real_ns_name;
	int type;
	struct ns_common *(*get)(struct task_struct *task);
	void (*put)(struct ns_common *ns);
	int (*install)(struct nsset *nsset, struct ns_common *ns);
	struct user_namespace *(*owner)(struct ns_common *ns);
	struct ns_common *(*get_parent)(struct ns_common *ns);
};

struct ns_common {
	void *stashed;
	const struct proc_ns_operations *ops;
	unsigned int inum;
	refcount_t count;
};

extern "C" {
// TODO: namespace files; until they exist numbers come from a counter
// above the proc range and are never reused.
[[nodiscard]] int ns_alloc_inum(struct ns_common *ns);
void ns_free_inum(struct ns_common *ns);
}
