/*
 * Open-file objects: allocation under the system-wide limit, reference
 * counts and the final release, deferred out of the caller's context.
 */
#include <telvo/file.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/module.h>
#include <telvo/percpu_counter.h>
#include <telvo/printk.h>
#include <telvo/sched.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/task_work.h>
#include <telvo/workqueue.h>
#include <telvo/pid.h>
#include <telvo/mm.h>
#include <telvo/vmstat.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/sysctl.h>
#include <telvo/sprintf.h>
#include <telvo/errno.h>

struct files_stat_struct {
	unsigned long nr_files;
	unsigned long nr_free_files;
	unsigned long max_files;
};

static constinit struct files_stat_struct files_stat = { .nr_files = 0, .nr_free_files = 0, .max_files = 8192 };
static constinit struct percpu_counter nr_files;
static constinit unsigned long old_max;
static constinit struct kmem_cache *filp_cachep;

static void delayed_fput(struct work_struct *unused);
static constinit struct llist_head delayed_fput_list;
static DECLARE_DELAYED_WORK(delayed_fput_work, delayed_fput);

extern "C" unsigned long get_max_files(void) { return files_stat.max_files; }

extern "C" unsigned long files_nr_cheap(void)
{
	return percpu_counter_initialized(&nr_files) ? (unsigned long)percpu_counter_read_positive(&nr_files) : 0;
}

static unsigned long get_nr_files_exact(void) { return (unsigned long)percpu_counter_sum_positive(&nr_files); }

namespace {
void file_free_rcu(struct callback_head *head)
{
	struct file *f = container_of(head, struct file, f_rcuhead);

	put_cred(f->f_cred);
	kmem_cache_free(filp_cachep, f);
}

// TODO: security modules; none refuses or keeps a blob.
int security_file_alloc(struct file *file) { return 0; }
void security_file_free(struct file *file) {}

void file_free(struct file *f)
{
	security_file_free(f);
	if (!(f->f_mode & FMODE_NOACCOUNT))
		percpu_counter_dec(&nr_files);
	call_rcu(&f->f_rcuhead, file_free_rcu);
}

unsigned int iocb_flags_of(unsigned int flags)
{
	unsigned int res = 0;

	if (flags & OF_APPEND)
		res |= IOCB_APPEND;
	if (flags & OF_DIRECT)
		res |= IOCB_DIRECT;
	if (flags & OF_DSYNC)
		res |= IOCB_DSYNC;
	if (flags & OF_SYNC)
		res |= IOCB_SYNC;
	return res;
}

struct file *__alloc_file(int flags, const struct cred *cred)
{
	struct file *f = (struct file *)kmem_cache_zalloc(filp_cachep, GFP_KERNEL);
	int error;

	if (unlikely(!f))
		return (struct file *)ERR_PTR(-ENOMEM);
	f->f_cred = cred ? get_cred(cred) : nullptr;
	error = security_file_alloc(f);
	if (unlikely(error)) {
		put_cred(f->f_cred);
		kmem_cache_free(filp_cachep, f);
		return (struct file *)ERR_PTR(error);
	}
	atomic_long_set(&f->f_count, 1);
	rwlock_init(&f->f_owner.lock);
	spin_lock_init(&f->f_lock);
	mutex_init(&f->f_pos_lock);
	f->f_flags = flags;
	// Access field 3 gives neither read nor write.
	f->f_mode = ((flags + 1) & OF_ACCMODE) | (flags & FMODE_NONOTIFY);
	return f;
}

// TODO: change notifications, epoll, locks and integrity; none is built,
// so their release steps have nothing to undo.
void fsnotify_close(struct file *file) {}
void eventpoll_release(struct file *file) {}
void locks_remove_file(struct file *file) {}
void ima_file_free(struct file *file) {}
// TODO: character devices (their reference on the driver).
void cdev_put(struct cdev *p) {}
// TODO: the mount side of detached trees pinned by a file.
void dissolve_on_fput(struct vfsmount *mnt) {}

void __fput(struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;
	struct vfsmount *mnt = file->f_path.mnt;
	struct inode *inode = file->f_inode;
	fmode_t mode = file->f_mode;

	if (unlikely(!(mode & FMODE_OPENED)))
		goto out;
	if (!(mode & (FMODE_PATH | FMODE_NONOTIFY)))
		fsnotify_close(file);
	if (unlikely(file->f_ep))
		eventpoll_release(file);
	locks_remove_file(file);
	ima_file_free(file);
	if (unlikely(file->f_flags & OF_FASYNC) && file->f_op->fasync)
		file->f_op->fasync(-1, file, 0);
	if (file->f_op->release)
		file->f_op->release(inode, file);
	if (unlikely((inode->i_mode & 0170000) == 0020000 && inode->i_cdev && !(mode & FMODE_PATH)))
		cdev_put(inode->i_cdev);
	if (file->f_op)
		module_put(file->f_op->owner);
	put_pid(file->f_owner.pid);
	if ((mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ) {
		BUG_ON(atomic_read(&inode->i_readcount) <= 0);
		atomic_dec(&inode->i_readcount);
	} else if (mode & FMODE_WRITER) {
		atomic_dec(&inode->i_writecount);
		__mnt_drop_write(mnt);
	}
	dput(dentry);
	if (unlikely(mode & FMODE_NEED_UNMOUNT))
		dissolve_on_fput(mnt);
	mntput(mnt);
out:
	file_free(file);
}

void ____fput(struct callback_head *work) { __fput(container_of(work, struct file, f_rcuhead)); }
} // namespace

static void delayed_fput(struct work_struct *unused)
{
	struct llist_node *node = llist_del_all(&delayed_fput_list);

	while (node) {
		struct llist_node *next = node->next;
		__fput(container_of(node, struct file, f_llist));
		node = next;
	}
}

extern "C" {
struct file *alloc_empty_file(int flags, const struct cred *cred)
{
	struct file *f;

	// The cheap count first: summing every CPU's part is for the limit only.
	if (files_nr_cheap() >= files_stat.max_files && !capable(CAP_SYS_ADMIN)) {
		if (get_nr_files_exact() >= files_stat.max_files) {
			unsigned long nr = files_nr_cheap();

			if (nr > old_max) {
				pr_info("VFS: file-max limit %lu reached\n", get_max_files());
				old_max = nr;
			}
			return (struct file *)ERR_PTR(-ENFILE);
		}
	}
	f = __alloc_file(flags, cred);
	if (!IS_ERR(f))
		percpu_counter_inc(&nr_files);
	return f;
}

struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred)
{
	struct file *f = __alloc_file(flags, cred);

	if (!IS_ERR(f))
		f->f_mode |= FMODE_NOACCOUNT;
	return f;
}

unsigned int file_iocb_flags(const struct file *file) { return iocb_flags_of(file->f_flags); }
}

static struct file *alloc_file(const struct path *path, int flags, const struct file_operations *fop)
{
	struct file *file = alloc_empty_file(flags, current_cred());

	if (IS_ERR(file))
		return file;
	file->f_path = *path;
	file->f_inode = path->dentry->d_inode;
	file->f_mapping = path->dentry->d_inode->i_mapping;
	file->f_wb_err = errseq_sample(&file->f_mapping->wb_err);
	file->f_sb_err = errseq_sample(&path->mnt->mnt_sb->s_wb_err);
	if (fop->llseek)
		file->f_mode |= FMODE_LSEEK;
	if ((file->f_mode & FMODE_READ) && (fop->read || fop->read_iter))
		file->f_mode |= FMODE_CAN_READ;
	if ((file->f_mode & FMODE_WRITE) && (fop->write || fop->write_iter))
		file->f_mode |= FMODE_CAN_WRITE;
	file->f_op = fop;
	file->f_mode |= FMODE_OPENED;
	file->f_iocb_flags = iocb_flags_of(file->f_flags);
	if ((file->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ)
		atomic_inc(&path->dentry->d_inode->i_readcount);
	return file;
}

namespace {
// TODO: names built from the dentry's own name ("simple_dname") come with
// the path-text code; until then pseudo files use the default operations.
constinit const struct dentry_operations anon_ops = {};
}

extern "C" {
struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
			       const struct file_operations *fops)
{
	struct qstr this_name = QSTR_INIT(name, (u32)strlen(name));
	struct path path;
	struct file *file;

	path.dentry = d_alloc_pseudo(mnt->mnt_sb, &this_name);
	if (!path.dentry)
		return (struct file *)ERR_PTR(-ENOMEM);
	if (!mnt->mnt_sb->s_d_op)
		d_set_d_op(path.dentry, &anon_ops);
	path.mnt = mntget(mnt);
	d_instantiate(path.dentry, inode);
	file = alloc_file(&path, flags, fops);
	if (IS_ERR(file)) {
		// The caller keeps its inode reference on failure.
		ihold(inode);
		path_put(&path);
	}
	return file;
}

struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops)
{
	struct file *f = alloc_file(&base->f_path, flags, fops);

	if (!IS_ERR(f)) {
		path_get(&f->f_path);
		f->f_mapping = base->f_mapping;
	}
	return f;
}

void fput(struct file *file)
{
	if (!atomic_long_dec_and_test(&file->f_count))
		return;
	struct task_struct *task = current;

	if (likely(!in_interrupt() && !(task->flags & TASKF_KTHREAD))) {
		file->f_rcuhead.func = ____fput;
		if (!task_work_add(task, &file->f_rcuhead, TWA_RESUME))
			return;
	}
	// Interrupts, kernel threads and exiting tasks: a worker, batched.
	if (llist_add(&file->f_llist, &delayed_fput_list))
		schedule_delayed_work(&delayed_fput_work, 1);
}

void __fput_sync(struct file *file)
{
	if (atomic_long_dec_and_test(&file->f_count)) {
		BUG_ON(!(current->flags & TASKF_KTHREAD));
		__fput(file);
	}
}

void flush_delayed_fput(void) { delayed_fput(nullptr); }

// "file-nr": the cheap count, the free count (always 0) and the limit.
static int proc_nr_files(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char text[72];

	if (write)
		return -EPERM;
	files_stat.nr_files = files_nr_cheap();
	if (*ppos || !*lenp) {
		*lenp = 0;
		return 0;
	}
	int n = snprintf(text, sizeof(text), "%lu\t%lu\t%lu\n", files_stat.nr_files, files_stat.nr_free_files,
			 files_stat.max_files);
	if ((size_t)n > *lenp)
		n = (int)*lenp;
	memcpy(buffer, text, n);
	*lenp = n;
	*ppos += n;
	return 0;
}

static constinit unsigned long long_max = 0x7fffffffUL;
static constinit unsigned long long_zero = 0;

static constinit struct ctl_table fs_stat_sysctls[] = {
	{ "file-nr", &files_stat, sizeof(files_stat), 0444, proc_nr_files, nullptr, nullptr },
	{ "file-max", &files_stat.max_files, sizeof(files_stat.max_files), 0644, proc_doulongvec_minmax, &long_zero,
	  &long_max },
	{ "nr_open", &sysctl_nr_open, sizeof(unsigned int), 0644, proc_dointvec_minmax, &sysctl_nr_open_min,
	  &sysctl_nr_open_max },
	{},
};

// TODO: the empty "fs/binfmt_misc" mount-point directory with the settings
// tree's directories.
void init_fs_stat_sysctls(void) { register_sysctl_init("fs", fs_stat_sysctls); }

void files_init(void)
{
	filp_cachep = kmem_cache_create("filp", sizeof(struct file), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT,
					nullptr);
	if (percpu_counter_init(&nr_files, 0, GFP_KERNEL))
		panic("files_init: no counter");
}

// About one file per 10 KiB of memory not in use at start-up, at least 8192.
void files_maxfiles_init(void)
{
	unsigned long n;
	unsigned long nr_pages = totalram_pages();
	long free = (long)global_zone_page_state(NR_FREE_PAGES);
	unsigned long memreserve = (u32)((nr_pages - (unsigned long)(free < 0 ? 0 : free)) * 3) / 2;

	if (memreserve > nr_pages - 1)
		memreserve = nr_pages - 1;
	n = ((nr_pages - memreserve) * (PAGE_SIZE / 1024)) / 10;
	files_stat.max_files = n > 8192 ? n : 8192;
}
}
