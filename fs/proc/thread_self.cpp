// The "thread-self" link at the root of every mount: the caller's thread directory.
#include "internal.h"
#include <telvo/pid_namespace.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/namei.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

constinit unsigned int thread_self_inum;

const char *proc_thread_self_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct pid_namespace *ns = proc_sb_info(inode->i_sb)->pid_ns;
	pid_t tgid = task_tgid_nr_ns(current, ns);
	pid_t pid = task_pid_nr_ns(current, ns);

	if (!pid)
		return (const char *)ERR_PTR(-ENOENT);
	char *name = proc_alloc_link_text(dentry, 27, done);
	if (!IS_ERR(name))
		snprintf(name, 27, "%u/task/%u", (unsigned int)tgid, (unsigned int)pid);
	return name;
}

constinit const struct inode_operations proc_thread_self_inode_operations = {
	.get_link = proc_thread_self_get_link,
};

} // namespace

extern "C" {

int proc_setup_thread_self(struct super_block *s)
{
	return proc_setup_link(s, "thread-self", thread_self_inum, &proc_thread_self_inode_operations,
			       &proc_sb_info(s)->proc_thread_self);
}

void proc_thread_self_init(void) { (void)proc_alloc_inum(&thread_self_inum); }

} // extern "C"
