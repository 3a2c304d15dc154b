#pragma once
// Tunables under /proc/sys, their registry and their boot-command-line aliases.
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/wait.h>
#include <telvo/rbtree.h>
#include <telvo/list.h>
#include <telvo/rcupdate.h>
#include <telvo/uidgid.h>

struct ctl_table;
struct ctl_table_poll;
struct completion;

// Turns the text user space reads or writes into the value and back.
typedef int proc_handler_t(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// One tunable; a table ends with an all-zero entry.
struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	umode_t mode;
	proc_handler_t *proc_handler;
	void *extra1; // lower bound, if any
	void *extra2; // upper bound, if any
	// A nested table (directory); only the path-array registrations take it.
	struct ctl_table *child;
	struct ctl_table_poll *poll;
};

// Change events of a tunable for its pollers.
struct ctl_table_poll {
	atomic_t event;
	wait_queue_head_t wait;
};

// A directory component of a registration path.
struct ctl_path {
	const char *procname;
};

struct ctl_table_root;
struct ctl_table_set;
struct ctl_dir;

// One entry of a directory's tree; the entry is the header's table entry
// at the node's index.
struct ctl_node {
	struct rb_node node;
	struct ctl_table_header *header;
};

// One registered table, automatic directory or link group.
struct ctl_table_header {
	struct ctl_table *ctl_table;
	// Operations inside the header's handlers and lookups.
	int used;
	// References to the memory: the registration and the inodes showing it.
	int count;
	// Registrations keeping it in the tree.
	int nreg;
	struct rcu_head rcu;
	// While being unregistered: the completion the last user signals, or
	// an error marker when nobody had to be waited for.
	struct completion *unregistering;
	struct ctl_table *ctl_table_arg;
	struct ctl_table_root *root;
	struct ctl_table_set *set;
	struct ctl_dir *parent;
	struct ctl_node *node;
	// The /proc/sys inodes showing entries of this header.
	struct hlist_head inodes;
};

struct ctl_dir {
	struct ctl_table_header header;
	struct rb_root root;
};

struct ctl_table_set {
	int (*is_seen)(struct ctl_table_set *set);
	struct ctl_dir dir;
};

struct ctl_table_root {
	struct ctl_table_set default_set;
	struct ctl_table_set *(*lookup)(struct ctl_table_root *root);
	void (*set_ownership)(struct ctl_table_header *head, kuid_t *uid, kgid_t *gid);
	int (*permissions)(struct ctl_table_header *head, const struct ctl_table *table);
};

extern "C" {
extern struct ctl_table_root sysctl_table_root;
extern struct ctl_table sysctl_mount_point[];

// A flat table (files only) under path ("kernel", "net/core"); NULL on failure.
struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table);
struct ctl_table_header *__register_sysctl_table(struct ctl_table_set *set, const char *path,
						 struct ctl_table *table);
// A permanently empty directory, for another filesystem to mount on.
struct ctl_table_header *register_sysctl_mount_point(const char *path);
// Tables that may nest directories through child; one header for all.
struct ctl_table_header *register_sysctl_paths(const struct ctl_path *path, struct ctl_table *table);
struct ctl_table_header *__register_sysctl_paths(struct ctl_table_set *set, const struct ctl_path *path,
						 struct ctl_table *table);
struct ctl_table_header *register_sysctl_table(struct ctl_table *table);
int __register_sysctl_base(struct ctl_table *table);
// Registers a start-up table under path (e.g. "kernel").
void __register_sysctl_init(const char *path, struct ctl_table *table, const char *table_name);
// Undoes any registration above; NULL is ignored. May sleep.
void unregister_sysctl_table(struct ctl_table_header *header);
void setup_sysctl_set(struct ctl_table_set *set, struct ctl_table_root *root,
		      int (*is_seen)(struct ctl_table_set *));
void retire_sysctl_set(struct ctl_table_set *set);
// A use of a header around a call of its handlers (ERR_PTR(-ENOENT) once it
// is being unregistered), and its end.
struct ctl_table_header *sysctl_head_grab(struct ctl_table_header *head);
void sysctl_head_finish(struct ctl_table_header *head);
// Tells pollers that a value changed.
void proc_sys_poll_notify(struct ctl_table_poll *poll);
// Registers the base tables at start-up.
int sysctl_init_bases(void);
// /proc/sys itself, from the procfs start-up.
int proc_sys_init(void);
// Whether a boot option is an old name of a tunable, applied by do_sysctl_args.
bool sysctl_is_alias(char *param);
// Applies the "sysctl." words of the command line.
void do_sysctl_args(void);
// One int, bounded by the ints at extra1 and extra2 when set: an
// out-of-range or malformed write fails with -EINVAL and stores nothing.
[[nodiscard]] int proc_dointvec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				       loff_t *ppos);
// One int or one unsigned int without bounds.
[[nodiscard]] int proc_dointvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
[[nodiscard]] int proc_douintvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// The same for one unsigned long; a negative number is malformed.
[[nodiscard]] int proc_doulongvec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
					 loff_t *ppos);
}

#define register_sysctl_init(path, table) __register_sysctl_init(path, table, #table)
