// The simple filesystem library: directories and entries of filesystems
// that keep their whole namespace in the dentry cache.
#include <telvo/fs.h>
#include <telvo/namei.h>
#include <telvo/dcache.h>
#include <telvo/statfs.h>
#include <telvo/sched.h>
#include <telvo/preempt.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/stat.h>
#include <telvo/init_syscalls.h>
#include <telvo/pagemap.h>
#include <telvo/user_namespace.h>

// Every entry is a dentry pinned by one extra reference, so listing and
// emptiness checks walk the children list.
namespace {
bool simple_positive(const struct dentry *dentry)
{
	return d_really_is_positive(dentry) && !d_unhashed(dentry);
}

// One time for every inode a directory change touches.
struct timespec64 touch(struct inode *inode)
{
	return current_time(inode);
}

/*
 * The count-th positive child after p, referenced; drops last. Yields on
 * reschedule by parking the cursor at the current place.
 */
struct dentry *scan_positives(struct dentry *cursor, struct list_head *p, loff_t count,
			      struct dentry *last) __no_thread_safety_analysis
{
	struct dentry *dentry = cursor->d_parent, *found = nullptr;

	spin_lock(&dentry->d_lockref.lock);
	while ((p = p->next) != &dentry->d_subdirs) {
		struct dentry *d = list_entry(p, struct dentry, d_child);
		if (d->d_flags & DFL_CURSOR)
			continue;
		if (simple_positive(d) && !--count) {
			spin_lock(&d->d_lockref.lock);
			if (simple_positive(d))
				found = dget_dlock(d);
			spin_unlock(&d->d_lockref.lock);
			if (likely(found))
				break;
			count = 1;
		}
		if (need_resched()) {
			list_move(&cursor->d_child, p);
			p = &cursor->d_child;
			spin_unlock(&dentry->d_lockref.lock);
			schedule();
			spin_lock(&dentry->d_lockref.lock);
		}
	}
	spin_unlock(&dentry->d_lockref.lock);
	dput(last);
	return found;
}

unsigned char dt_type(struct inode *inode)
{
	return (inode->i_mode >> 12) & 15;
}

unsigned long parent_ino(struct dentry *dentry)
{
	Guard<spinlock_t> g(&dentry->d_lockref.lock);
	return dentry->d_parent->d_inode->i_ino;
}

bool dir_emit_dots(struct file *file, struct dir_context *ctx)
{
	if (ctx->pos == 0) {
		if (!ctx->actor(ctx, ".", 1, ctx->pos, file->f_path.dentry->d_inode->i_ino, DT_DIR))
			return false;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		if (!ctx->actor(ctx, "..", 2, ctx->pos, parent_ino(file->f_path.dentry), DT_DIR))
			return false;
		ctx->pos = 2;
	}
	return true;
}

// The next positive child after prev (or the first), referenced; drops prev.
struct dentry *find_next_child(struct dentry *parent, struct dentry *prev) __no_thread_safety_analysis
{
	struct dentry *child = nullptr;
	struct list_head *p = prev ? &prev->d_child : &parent->d_subdirs;

	spin_lock(&parent->d_lockref.lock);
	while ((p = p->next) != &parent->d_subdirs) {
		struct dentry *d = list_entry(p, struct dentry, d_child);
		if (simple_positive(d)) {
			spin_lock(&d->d_lockref.lock);
			if (simple_positive(d))
				child = dget_dlock(d);
			spin_unlock(&d->d_lockref.lock);
			if (likely(child))
				break;
		}
	}
	spin_unlock(&parent->d_lockref.lock);
	dput(prev);
	return child;
}
} // namespace

extern "C" {
int always_delete_dentry(const struct dentry *dentry)
{
	return 1;
}

constinit const struct dentry_operations simple_dentry_operations = {
	.d_delete = always_delete_dentry,
};

struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	if (dentry->d_name.len > NAME_MAX)
		return (struct dentry *)ERR_PTR(-ENAMETOOLONG);
	if (!dentry->d_sb->s_d_op)
		d_set_d_op(dentry, &simple_dentry_operations);
	d_add(dentry, nullptr);
	return nullptr;
}

ssize_t generic_read_dir(struct file *filp, char *buf, size_t siz, loff_t *ppos)
{
	return -EISDIR;
}

int dcache_dir_open(struct inode *inode, struct file *file)
{
	file->private_data = d_alloc_cursor(file->f_path.dentry);
	return file->private_data ? 0 : -ENOMEM;
}

int dcache_dir_close(struct inode *inode, struct file *file)
{
	dput((struct dentry *)file->private_data);
	return 0;
}

loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence)
{
	struct dentry *dentry = file->f_path.dentry;

	switch (whence) {
	case 1:
		offset += file->f_pos;
		[[fallthrough]];
	case 0:
		if (offset >= 0)
			break;
		[[fallthrough]];
	default:
		return -EINVAL;
	}
	if (offset != file->f_pos) {
		struct dentry *cursor = (struct dentry *)file->private_data;
		struct dentry *to = nullptr;

		down_read(&dentry->d_inode->i_rwsem);
		if (offset > 2)
			to = scan_positives(cursor, &dentry->d_subdirs, offset - 2, nullptr);
		spin_lock(&dentry->d_lockref.lock);
		if (to)
			list_move(&cursor->d_child, &to->d_child);
		else
			list_del_init(&cursor->d_child);
		spin_unlock(&dentry->d_lockref.lock);
		dput(to);
		file->f_pos = offset;
		up_read(&dentry->d_inode->i_rwsem);
	}
	return offset;
}

int dcache_readdir(struct file *file, struct dir_context *ctx)
{
	struct dentry *dentry = file->f_path.dentry;
	struct dentry *cursor = (struct dentry *)file->private_data;
	struct list_head *anchor = &dentry->d_subdirs;
	struct dentry *next = nullptr;
	struct list_head *p;

	if (!dir_emit_dots(file, ctx))
		return 0;

	if (ctx->pos == 2)
		p = anchor;
	else if (!list_empty(&cursor->d_child))
		p = &cursor->d_child;
	else
		return 0;

	while ((next = scan_positives(cursor, p, 1, next)) != nullptr) {
		if (!ctx->actor(ctx, (const char *)next->d_name.name, next->d_name.len, ctx->pos,
				next->d_inode->i_ino, dt_type(next->d_inode)))
			break;
		ctx->pos++;
		p = &next->d_child;
	}
	spin_lock(&dentry->d_lockref.lock);
	// The next call starts with the entry the consumer refused.
	if (next)
		list_move_tail(&cursor->d_child, &next->d_child);
	else
		list_del_init(&cursor->d_child);
	spin_unlock(&dentry->d_lockref.lock);
	dput(next);
	return 0;
}

int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	return 0;
}

constinit const struct file_operations simple_dir_operations = {
	.llseek = dcache_dir_lseek,
	.read = generic_read_dir,
	.iterate_shared = dcache_readdir,
	.open = dcache_dir_open,
	.release = dcache_dir_close,
	.fsync = noop_fsync,
};

constinit const struct inode_operations simple_dir_inode_operations = {
	.lookup = simple_lookup,
};

int simple_empty(struct dentry *dentry) __no_thread_safety_analysis
{
	struct dentry *child;
	int ret = 0;

	spin_lock(&dentry->d_lockref.lock);
	list_for_each_entry(child, &dentry->d_subdirs, d_child) {
		spin_lock(&child->d_lockref.lock);
		if (simple_positive(child)) {
			spin_unlock(&child->d_lockref.lock);
			goto out;
		}
		spin_unlock(&child->d_lockref.lock);
	}
	ret = 1;
out:
	spin_unlock(&dentry->d_lockref.lock);
	return ret;
}

int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = old_dentry->d_inode;

	inode->i_ctime = dir->i_ctime = dir->i_mtime = touch(inode);
	inc_nlink(inode);
	ihold(inode);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

int simple_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;

	inode->i_ctime = dir->i_ctime = dir->i_mtime = touch(inode);
	drop_nlink(inode);
	dput(dentry);
	return 0;
}

int simple_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(dentry->d_inode);
	simple_unlink(dir, dentry);
	drop_nlink(dir);
	return 0;
}

int simple_rename_exchange(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			   struct dentry *new_dentry)
{
	bool old_is_dir = d_is_dir(old_dentry);
	bool new_is_dir = d_is_dir(new_dentry);

	if (old_dir != new_dir && old_is_dir != new_is_dir) {
		if (old_is_dir) {
			drop_nlink(old_dir);
			inc_nlink(new_dir);
		} else {
			drop_nlink(new_dir);
			inc_nlink(old_dir);
		}
	}
	struct timespec64 t = touch(old_dir);
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = t;
	old_dentry->d_inode->i_ctime = new_dentry->d_inode->i_ctime = t;
	return 0;
}

int simple_rename(struct user_namespace *mnt_userns, struct inode *old_dir, struct dentry *old_dentry,
		  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags)
{
	struct inode *inode = old_dentry->d_inode;
	bool they_are_dirs = d_is_dir(old_dentry);

	if (flags & ~(RENAME_NOREPLACE | RENAME_EXCHANGE))
		return -EINVAL;
	if (flags & RENAME_EXCHANGE)
		return simple_rename_exchange(old_dir, old_dentry, new_dir, new_dentry);
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;

	if (d_really_is_positive(new_dentry)) {
		simple_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(new_dentry->d_inode);
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	struct timespec64 t = touch(inode);
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = inode->i_ctime = t;
	return 0;
}

int simple_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	buf->f_type = dentry->d_sb->s_magic;
	buf->f_bsize = 4096;
	buf->f_namelen = NAME_MAX;
	return 0;
}

constinit const struct super_operations simple_super_operations = {
	.statfs = simple_statfs,
};

int simple_open(struct inode *inode, struct file *file)
{
	if (inode->i_private)
		file->private_data = inode->i_private;
	return 0;
}

void simple_recursive_removal(struct dentry *dentry, void (*callback)(struct dentry *))
{
	struct dentry *self = dget(dentry);
	struct dentry *this_ = self;

	for (;;) {
		struct dentry *victim = nullptr, *child;
		struct inode *inode = this_->d_inode;

		down_write(&inode->i_rwsem);
		if (d_is_dir(this_))
			inode->i_flags |= IFL_DEAD_DIR;
		while ((child = find_next_child(this_, victim)) == nullptr) {
			// Nothing left below: kill this_ and climb.
			inode->i_ctime = current_time(inode);
			clear_nlink(inode);
			up_write(&inode->i_rwsem);
			victim = this_;
			this_ = this_->d_parent;
			inode = this_->d_inode;
			down_write(&inode->i_rwsem);
			if (simple_positive(victim)) {
				d_invalidate(victim);
				// TODO: the delete notifications once file-change notification exists.
				if (callback)
					callback(victim);
				dput(victim);
			}
			if (victim == self) {
				inode->i_ctime = inode->i_mtime = current_time(inode);
				if (d_is_dir(self))
					drop_nlink(inode);
				up_write(&inode->i_rwsem);
				dput(self);
				return;
			}
		}
		up_write(&inode->i_rwsem);
		this_ = child;
	}
}
}

/*
 * Permanently empty directories: only "." and "..", nothing can be made,
 * looked up or changed in them.
 */
namespace {
struct dentry *empty_dir_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	return (struct dentry *)ERR_PTR(-ENOENT);
}

int empty_dir_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	return -EPERM;
}

int empty_dir_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		      u32 request_mask, unsigned int query_flags)
{
	generic_fillattr(&init_user_ns, d_inode(path->dentry), stat);
	return 0;
}

ssize_t empty_dir_listxattr(struct dentry *dentry, char *list, size_t size)
{
	return -EOPNOTSUPP;
}

loff_t empty_dir_llseek(struct file *file, loff_t offset, int whence)
{
	// Positions 0 and 1 are the dots; 2 is the end.
	return generic_file_llseek_size(file, offset, whence, 2, 2);
}

int empty_dir_readdir(struct file *file, struct dir_context *ctx)
{
	dir_emit_dots(file, ctx);
	return 0;
}
} // namespace

constinit const struct inode_operations empty_dir_inode_operations = {
	.lookup = empty_dir_lookup,
	.permission = generic_permission,
	.setattr = empty_dir_setattr,
	.getattr = empty_dir_getattr,
	.listxattr = empty_dir_listxattr,
};

constinit const struct file_operations empty_dir_operations = {
	.llseek = empty_dir_llseek,
	.read = generic_read_dir,
	.iterate_shared = empty_dir_readdir,
	.fsync = noop_fsync,
};

void make_empty_dir_inode(struct inode *inode)
{
	set_nlink(inode, 2);
	inode->i_mode = S_IFDIR | 0555;
	inode->i_uid = GLOBAL_ROOT_UID;
	inode->i_gid = GLOBAL_ROOT_GID;
	inode->i_rdev = 0;
	inode->i_size = 0;
	inode->i_blkbits = 12;
	inode->i_blocks = 0;
	inode->i_op = &empty_dir_inode_operations;
	inode->i_opflags &= ~IOPF_HAS_XATTR;
	inode->i_fop = &empty_dir_operations;
}

bool is_empty_dir_inode(struct inode *inode)
{
	return inode->i_fop == &empty_dir_operations && inode->i_op == &empty_dir_inode_operations;
}

// The attribute change of filesystems without their own: sizes move only
// in the page cache.
extern "C" int simple_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	int error = setattr_prepare(mnt_userns, dentry, iattr);

	if (error)
		return error;
	if (iattr->ia_valid & IA_SIZE)
		truncate_setsize(inode, iattr->ia_size);
	setattr_copy(mnt_userns, inode, iattr);
	__mark_inode_dirty(inode, I_DIRTY);
	return 0;
}

// Ids as the filesystem stores them; blocks are what the page cache holds.
extern "C" int simple_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
			      u32 request_mask, unsigned int query_flags)
{
	struct inode *inode = d_inode(path->dentry);

	generic_fillattr(&init_user_ns, inode, stat);
	stat->blocks = (u64)inode->i_mapping->nrpages << (PAGE_SHIFT - 9);
	return 0;
}
