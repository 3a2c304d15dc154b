/*
 * Suite "sysctl": the tunables' registry in the running kernel: every
 * start-up table is in it, and unregistration waits for a user inside a
 * handler.
 */
#include "ktest.h"
#include <telvo/sysctl.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/sched.h>
#include <telvo/stat.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

// The entry at a slash-separated path of the global tree, or none.
struct ctl_table *lookup(const char *path)
{
	struct ctl_dir *dir = &sysctl_table_root.default_set.dir;
	for (;;) {
		const char *slash = strchr(path, '/');
		size_t len = slash ? (size_t)(slash - path) : strlen(path);
		struct ctl_table *found = nullptr;
		struct ctl_table_header *head = nullptr;
		for (struct rb_node *n = rb_first(&dir->root); n; n = rb_next(n)) {
			struct ctl_node *node = rb_entry(n, struct ctl_node, node);
			struct ctl_table *e = &node->header->ctl_table[node - node->header->node];
			if (strlen(e->procname) == len && !memcmp(e->procname, path, len)) {
				found = e;
				head = node->header;
				break;
			}
		}
		if (!found || !slash)
			return found;
		if (!S_ISDIR(found->mode))
			return nullptr;
		dir = container_of(head, struct ctl_dir, header);
		path = slash + 1;
	}
}

KTEST(sysctl, start_up_tables_are_registered)
{
	// One entry of every table the start-up code registers.
	static const char *const paths[] = {
		"fs/inode-nr",	       "fs/overflowuid",	  "fs/dentry-state",	   "fs/file-max",
		"fs/suid_dumpable",    "fs/protected_symlinks",	  "fs/mount-max",	   "fs/pipe-max-size",
		"kernel/oops_limit",   "kernel/warn_limit",	  "kernel/sched_child_runs_first",
		"kernel/sched_rr_timeslice_ms", "kernel/sched_schedstats", "kernel/timer_migration",
		"vm/page-cluster",     "vm/page_lock_unfairness", "user/max_user_namespaces",
		"debug",	       "dev",
	};
	for (const char *path : paths)
		KEXPECT_TRUE(lookup(path) != nullptr);
}

struct busy_table {
	struct completion inside, go, unregistered;
	struct ctl_table_header *header;
};
constinit struct busy_table busy;
constinit int busy_value;

int blocking_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	complete(&busy.inside);
	wait_for_completion(&busy.go);
	*lenp = 0;
	return 0;
}

constinit struct ctl_table busy_entries[] = {
	{ .procname = "busy", .data = &busy_value, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = blocking_handler },
	{},
};

// A reader as /proc/sys runs one: a use of the header around the handler.
int reader(void *arg)
{
	struct ctl_table_header *head = sysctl_head_grab(busy.header);
	if (IS_ERR(head))
		return 0;
	char buf[8];
	size_t len = sizeof(buf);
	loff_t pos = 0;
	(void)busy_entries[0].proc_handler(&busy_entries[0], 0, buf, &len, &pos);
	sysctl_head_finish(head);
	return 0;
}

int unregisterer(void *arg)
{
	unregister_sysctl_table(busy.header);
	complete(&busy.unregistered);
	return 0;
}

KTEST(sysctl, unregistration_waits_for_a_user_inside_a_handler)
{
	init_completion(&busy.inside);
	init_completion(&busy.go);
	init_completion(&busy.unregistered);
	busy.header = register_sysctl("ktsysctl", busy_entries);
	KASSERT_TRUE(busy.header != nullptr);
	KEXPECT_TRUE(lookup("ktsysctl/busy") != nullptr);

	struct task_struct *r = kthread_run(reader, nullptr, "ktsysread");
	KASSERT_TRUE(!IS_ERR(r));
	wait_for_completion(&busy.inside);
	struct task_struct *u = kthread_run(unregisterer, nullptr, "ktsysunreg");
	KASSERT_TRUE(!IS_ERR(u));
	// Let the unregisterer reach its wait (no tick needed).
	for (int i = 0; i < 200; i++)
		yield();
	KEXPECT_TRUE(!try_wait_for_completion(&busy.unregistered));
	// The entry stays while its user is inside.
	KEXPECT_TRUE(lookup("ktsysctl/busy") != nullptr);
	complete(&busy.go);
	wait_for_completion(&busy.unregistered);
	KEXPECT_TRUE(lookup("ktsysctl") == nullptr);
}

} // namespace
