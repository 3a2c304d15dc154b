/*
 * The "proc" filesystem type: mount options, the super block and the root
 * directory, which joins the registered entries and the processes.
 */
#include "internal.h"
#include <telvo/sysctl.h>
#include <telvo/fs_context.h>
#include <telvo/fs_parser.h>
#include <telvo/seq_file.h>
#include <telvo/stat.h>
#include <telvo/slab.h>
#include <telvo/cred.h>
#include <telvo/user_namespace.h>
#include <telvo/pid_namespace.h>
#include <telvo/pid.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/err.h>

namespace {

struct proc_fs_context {
	struct pid_namespace *pid_ns;
	unsigned int mask;
	enum proc_hidepid hidepid;
	int gid;
	enum proc_pidonly pidonly;
};

enum proc_param {
	Opt_gid,
	Opt_hidepid,
	Opt_subset,
};

constinit const struct fs_parameter_spec proc_fs_parameters[] = {
	fsparam_u32("gid", Opt_gid),
	fsparam_string("hidepid", Opt_hidepid),
	fsparam_string("subset", Opt_subset),
	{},
};

constexpr unsigned int PROC_SUPER_MAGIC = 0x9fa0;
// No stacking filesystem may go on top.
constexpr int FILESYSTEM_MAX_STACK_DEPTH = 2;
constexpr gid_t OVERFLOW_GID = 65534;

int proc_parse_hidepid_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;

	if (param->type != fs_value_is_string)
		return invalf(fc, "proc: unexpected type of hidepid value\n");
	int v = proc_hidepid_value(param->string);
	if (v < 0)
		return invalf(fc, "proc: unknown value of hidepid - %s\n", param->string);
	ctx->hidepid = (enum proc_hidepid)v;
	return 0;
}

int proc_parse_subset_param(struct fs_context *fc, char *value)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;
	const char *bad = nullptr;
	int v = proc_subset_value(value, &bad);

	if (v < 0)
		return invalf(fc, "proc: unsupported subset option - %s\n", bad);
	if (v == PROC_PIDONLY_ON)
		ctx->pidonly = PROC_PIDONLY_ON;
	return 0;
}

int proc_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;
	struct fs_parse_result result;
	int opt = fs_parse(fc, proc_fs_parameters, param, &result);

	if (opt < 0)
		return opt;
	switch (opt) {
	case Opt_gid:
		ctx->gid = (int)result.uint_32;
		break;
	case Opt_hidepid:
		if (proc_parse_hidepid_param(fc, param))
			return -EINVAL;
		break;
	case Opt_subset:
		if (proc_parse_subset_param(fc, param->string) < 0)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	ctx->mask |= 1U << opt;
	return 0;
}

void proc_apply_options(struct proc_fs_info *fs_info, struct fs_context *fc, struct user_namespace *user_ns)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;

	if (ctx->mask & (1U << Opt_gid))
		fs_info->pid_gid = make_kgid(user_ns, (gid_t)ctx->gid);
	if (ctx->mask & (1U << Opt_hidepid))
		fs_info->hide_pid = ctx->hidepid;
	if (ctx->mask & (1U << Opt_subset))
		fs_info->pidonly = ctx->pidonly;
}

int proc_fill_super(struct super_block *s, struct fs_context *fc)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;
	struct proc_fs_info *fs_info = (struct proc_fs_info *)kzalloc(sizeof(*fs_info), GFP_KERNEL);

	if (!fs_info)
		return -ENOMEM;
	fs_info->pid_ns = get_pid_ns(ctx->pid_ns);
	proc_apply_options(fs_info, fc, current_user_ns());

	s->s_iflags |= SBI_USERNS_VISIBLE | SBI_NOEXEC | SBI_NODEV;
	s->s_flags |= SBF_NOSETID | SBF_NOEXEC | SBF_NODIRATIME;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = PROC_SUPER_MAGIC;
	s->s_op = &proc_sops;
	s->s_time_gran = 1;
	s->s_fs_info = fs_info;
	s->s_stack_depth = FILESYSTEM_MAX_STACK_DEPTH;
	// Objects are cheap to rebuild.
	s->s_shrink.seeks = 0;

	pde_get(&proc_root);
	struct inode *root_inode = proc_get_inode(s, &proc_root);
	if (!root_inode) {
		pr_err("proc_fill_super: get root inode failed\n");
		return -ENOMEM;
	}
	s->s_root = d_make_root(root_inode);
	if (!s->s_root) {
		pr_err("proc_fill_super: allocate dentry failed\n");
		return -ENOMEM;
	}
	int ret = proc_setup_self(s);
	if (ret)
		return ret;
	return proc_setup_thread_self(s);
}

int proc_reconfigure(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	struct proc_fs_info *fs_info = proc_sb_info(sb);

	(void)sync_filesystem(sb);
	proc_apply_options(fs_info, fc, current_user_ns());
	return 0;
}

int proc_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, proc_fill_super);
}

void proc_fs_context_free(struct fs_context *fc)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)fc->fs_private;

	put_pid_ns(ctx->pid_ns);
	kfree(ctx);
}

constinit const struct fs_context_operations proc_fs_context_ops = {
	.free = proc_fs_context_free,
	.parse_param = proc_parse_param,
	.get_tree = proc_get_tree,
	.reconfigure = proc_reconfigure,
};

int proc_init_fs_context(struct fs_context *fc)
{
	struct proc_fs_context *ctx = (struct proc_fs_context *)kzalloc(sizeof(*ctx), GFP_KERNEL);

	if (!ctx)
		return -ENOMEM;
	ctx->pid_ns = get_pid_ns(task_active_pid_ns(current));
	// Mounting is judged against the owner of the namespace shown.
	put_user_ns(fc->user_ns);
	fc->user_ns = get_user_ns(ctx->pid_ns->user_ns);
	fc->fs_private = ctx;
	fc->ops = &proc_fs_context_ops;
	return 0;
}

void proc_kill_sb(struct super_block *sb)
{
	struct proc_fs_info *fs_info = proc_sb_info(sb);

	if (!fs_info) {
		kill_anon_super(sb);
		return;
	}
	dput(fs_info->proc_self);
	dput(fs_info->proc_thread_self);
	kill_anon_super(sb);
	put_pid_ns(fs_info->pid_ns);
	kfree(fs_info);
}

// TODO: mount permission from inside user namespaces and the refusal of
// permission-type notification marks come with their flags.
constinit struct file_system_type proc_fs_type = {
	.name = "proc",
	.init_fs_context = proc_init_fs_context,
	.parameters = proc_fs_parameters,
	.kill_sb = proc_kill_sb,
};

int proc_root_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		      u32 request_mask, unsigned int query_flags)
{
	generic_fillattr(&init_user_ns, d_inode(path->dentry), stat);
	stat->nlink = (unsigned int)(proc_root.nlink + nr_processes());
	return 0;
}

struct dentry *proc_root_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct dentry *res = proc_pid_lookup(dentry, flags);
	// A process directory, or the alias that took its place.
	if (!IS_ERR(res))
		return res;
	return proc_lookup(dir, dentry, flags);
}

int proc_root_readdir(struct file *file, struct dir_context *ctx)
{
	if (ctx->pos < 256) {
		int error = proc_readdir(file, ctx);
		if (unlikely(error <= 0))
			return error;
		ctx->pos = 256;
	}
	return proc_pid_readdir(file, ctx);
}

} // namespace

extern "C" {

constinit const struct file_operations proc_root_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_root_readdir,
};

constinit const struct inode_operations proc_root_inode_operations = {
	.lookup = proc_root_lookup,
	.getattr = proc_root_getattr,
};

constinit struct proc_dir_entry proc_root = {
	.in_use = ATOMIC_INIT(0),
	.refcnt = REFCOUNT_INIT(1),
	.pde_openers = LIST_HEAD_INIT(proc_root.pde_openers),
	.pde_unload_lock = __SPIN_LOCK_UNLOCKED(proc_root.pde_unload_lock),
	.proc_iops = &proc_root_inode_operations,
	.proc_dir_ops = &proc_root_operations,
	.low_ino = PROC_ROOT_INO,
	.nlink = 2,
	.parent = &proc_root,
	.subdir = RB_ROOT,
	.name = (char *)"/proc",
	.mode = S_IFDIR | S_IRUGO | S_IXUGO,
	.namelen = 5,
};

int proc_show_options(struct seq_file *seq, struct dentry *root)
{
	struct proc_fs_info *fs_info = proc_sb_info(root->d_sb);

	if (!gid_eq(fs_info->pid_gid, GLOBAL_ROOT_GID)) {
		gid_t g = from_kgid(&init_user_ns, fs_info->pid_gid);
		seq_printf(seq, ",gid=%u", g == (gid_t)-1 ? OVERFLOW_GID : g);
	}
	if (fs_info->hide_pid != HIDEPID_OFF) {
		const char *word;
		switch (fs_info->hide_pid) {
		case HIDEPID_NO_ACCESS:
			word = "noaccess";
			break;
		case HIDEPID_INVISIBLE:
			word = "invisible";
			break;
		case HIDEPID_NOT_PTRACEABLE:
			word = "ptraceable";
			break;
		default:
			WARN_ONCE(1, "bad hide_pid value: %d\n", fs_info->hide_pid);
			word = "unknown";
			break;
		}
		seq_printf(seq, ",hidepid=%s", word);
	}
	if (fs_info->pidonly != PROC_PIDONLY_OFF)
		seq_printf(seq, ",subset=%s", "pid");
	return 0;
}

void proc_root_init(void)
{
	proc_init_kmemcache();
	set_proc_pid_nlink();
	proc_self_init();
	proc_thread_self_init();
	proc_symlink("mounts", nullptr, "self/mounts");
	// TODO: /proc/net per network namespace: the "net" link and its hooks.
	proc_mkdir("fs", nullptr);
	proc_mkdir("driver", nullptr);
	proc_create_mount_point("fs/nfsd");
	// TODO: the /proc/tty entries; the directory stays empty until then.
	proc_mkdir("tty", nullptr);
	proc_mkdir("bus", nullptr);
	proc_sys_init();
	if (register_filesystem(&proc_fs_type))
		panic("proc: cannot register the filesystem type");
}

} // extern "C"
