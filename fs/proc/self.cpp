// The "self" link at the root of every mount: the caller's process directory.
#include "internal.h"
#include <telvo/pid_namespace.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/namei.h>
#include <telvo/stat.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

constinit unsigned int self_inum;

const char *proc_self_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct pid_namespace *ns = proc_sb_info(inode->i_sb)->pid_ns;
	pid_t tgid = task_tgid_nr_ns(current, ns);

	if (!tgid)
		return (const char *)ERR_PTR(-ENOENT);
	char *name = proc_alloc_link_text(dentry, 11, done);
	if (!IS_ERR(name))
		snprintf(name, 11, "%u", (unsigned int)tgid);
	return name;
}

constinit const struct inode_operations proc_self_inode_operations = {
	.get_link = proc_self_get_link,
};

} // namespace

extern "C" {

char *proc_alloc_link_text(struct dentry *dentry, size_t size, struct delayed_call *done)
{
	// Without a dentry this is an RCU walk: no sleeping, and a failure
	// retries the walk in reference mode.
	char *text = (char *)kmalloc(size, dentry ? GFP_KERNEL : GFP_ATOMIC);
	if (unlikely(!text))
		return (char *)ERR_PTR(dentry ? -ENOMEM : -ECHILD);
	set_delayed_call(done, kfree_link, text);
	return text;
}

// One link per mount, made with the mount; "name" and "ino" tell which.
int proc_setup_link(struct super_block *s, const char *name, unsigned int ino,
		    const struct inode_operations *iops, struct dentry **out)
{
	struct inode *root_inode = d_inode(s->s_root);
	struct dentry *link;
	int ret = -ENOMEM;

	down_write(&root_inode->i_rwsem);
	link = d_alloc_name(s->s_root, name);
	if (link) {
		struct inode *inode = new_inode(s);
		if (inode) {
			inode->i_ino = ino;
			inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
			inode->i_mode = S_IFLNK | S_IRWXUGO;
			inode->i_uid = GLOBAL_ROOT_UID;
			inode->i_gid = GLOBAL_ROOT_GID;
			inode->i_op = iops;
			d_add(link, inode);
			ret = 0;
		} else {
			dput(link);
		}
	}
	up_write(&root_inode->i_rwsem);
	if (ret)
		pr_err("proc_fill_super: can't allocate /proc/%s\n", name);
	else
		*out = link;
	return ret;
}

int proc_setup_self(struct super_block *s)
{
	return proc_setup_link(s, "self", self_inum, &proc_self_inode_operations, &proc_sb_info(s)->proc_self);
}

void proc_self_init(void) { (void)proc_alloc_inum(&self_inum); }

} // extern "C"
