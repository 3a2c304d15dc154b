/*
 * The tree of named /proc entries: creation, lookup, listing and removal.
 * Entries are shared by every mount; per-process directories live elsewhere.
 */
#include "internal.h"
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/idr.h>
#include <telvo/seq_file.h>
#include <telvo/namei.h>
#include <telvo/mm.h>
#include <telvo/stat.h>
#include <telvo/printk.h>
#include <telvo/capability.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/err.h>

extern "C" {
constinit DEFINE_RWLOCK(proc_subdir_lock);
constinit DEFINE_IDA(proc_inum_ida);
struct kmem_cache *proc_dir_entry_cache;
}

namespace {

constexpr unsigned int PROC_DYNAMIC_FIRST = 0xF0000000U;

int proc_match(const char *name, struct proc_dir_entry *de, unsigned int len)
{
	return proc_name_cmp(len, name, de->namelen, de->name);
}

struct proc_dir_entry *pde_subdir_first(struct proc_dir_entry *dir)
{
	return rb_entry_safe(rb_first(&dir->subdir), struct proc_dir_entry, subdir_node);
}

struct proc_dir_entry *pde_subdir_next(struct proc_dir_entry *dir)
{
	return rb_entry_safe(rb_next(&dir->subdir_node), struct proc_dir_entry, subdir_node);
}

struct proc_dir_entry *pde_subdir_find(struct proc_dir_entry *dir, const char *name, unsigned int len)
{
	struct rb_node *node = dir->subdir.rb_node;

	while (node) {
		struct proc_dir_entry *de = rb_entry(node, struct proc_dir_entry, subdir_node);
		int result = proc_match(name, de, len);
		if (result < 0)
			node = node->rb_left;
		else if (result > 0)
			node = node->rb_right;
		else
			return de;
	}
	return nullptr;
}

bool pde_subdir_insert(struct proc_dir_entry *dir, struct proc_dir_entry *de)
{
	struct rb_root *root = &dir->subdir;
	struct rb_node **n = &root->rb_node, *parent = nullptr;

	while (*n) {
		struct proc_dir_entry *cur = rb_entry(*n, struct proc_dir_entry, subdir_node);
		int result = proc_match(de->name, cur, de->namelen);
		parent = *n;
		if (result < 0)
			n = &(*n)->rb_left;
		else if (result > 0)
			n = &(*n)->rb_right;
		else
			return false;
	}
	rb_link_node(&de->subdir_node, parent, n);
	rb_insert_color(&de->subdir_node, root);
	return true;
}

// Walks name's directory components from *ret; leaves the last one in *residual.
int __xlate_proc_name(const char *name, struct proc_dir_entry **ret, const char **residual)
{
	const char *cp = name, *next;
	struct proc_dir_entry *de = *ret;

	if (!de)
		de = &proc_root;
	while ((next = strchr(cp, '/')) != nullptr) {
		unsigned int len = (unsigned int)(next - cp);
		de = pde_subdir_find(de, cp, len);
		if (!de) {
			WARN(1, "name '%s'\n", name);
			return -ENOENT;
		}
		cp = next + 1;
	}
	*residual = cp;
	*ret = de;
	return 0;
}

int xlate_proc_name(const char *name, struct proc_dir_entry **ret, const char **residual)
{
	read_lock(&proc_subdir_lock);
	int rv = __xlate_proc_name(name, ret, residual);
	read_unlock(&proc_subdir_lock);
	return rv;
}

int proc_misc_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LKUP_RCU)
		return -ECHILD;
	if (atomic_read(&PDE(d_inode(dentry))->in_use) < 0)
		return 0;
	return 1;
}

int proc_misc_d_delete(const struct dentry *dentry)
{
	return atomic_read(&PDE(d_inode(dentry))->in_use) < 0;
}

int proc_net_d_revalidate(struct dentry *dentry, unsigned int flags) { return 0; }


int proc_seq_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);

	if (de->state_size)
		return seq_open_private(file, de->seq_ops, (int)de->state_size);
	return seq_open(file, de->seq_ops);
}

int proc_seq_release(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);

	if (de->state_size)
		return seq_release_private(inode, file);
	return seq_release(inode, file);
}

constinit const struct proc_ops proc_seq_ops = {
	.proc_open = proc_seq_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = proc_seq_release,
};

int proc_single_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);

	return single_open(file, de->single_show, de->data);
}

constinit const struct proc_ops proc_single_ops = {
	.proc_open = proc_single_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

constinit const struct file_operations proc_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readdir,
};

constinit const struct inode_operations proc_dir_inode_operations = {
	.lookup = proc_lookup,
	.setattr = proc_notify_change,
	.getattr = proc_getattr,
};

constinit const struct inode_operations proc_file_inode_operations = {
	.setattr = proc_notify_change,
};

struct proc_dir_entry *__proc_create(struct proc_dir_entry **parent, const char *name, umode_t mode,
				     unsigned int nlink)
{
	const char *fn;
	struct qstr qstr;

	if (xlate_proc_name(name, parent, &fn) != 0)
		return nullptr;
	qstr.name = (const unsigned char *)fn;
	qstr.len = (u32)strlen(fn);
	if (qstr.len == 0 || qstr.len >= 256) {
		WARN(1, "name len %u\n", qstr.len);
		return nullptr;
	}
	if (qstr.len == 1 && fn[0] == '.') {
		WARN(1, "name '.'\n");
		return nullptr;
	}
	if (qstr.len == 2 && fn[0] == '.' && fn[1] == '.') {
		WARN(1, "name '..'\n");
		return nullptr;
	}
	if (*parent == &proc_root && name_to_int(&qstr) != ~0U) {
		WARN(1, "create '/proc/%s' by hand\n", qstr.name);
		return nullptr;
	}
	if (S_ISDIR((*parent)->mode) && !(*parent)->proc_iops) {
		WARN(1, "attempt to add to permanently empty directory");
		return nullptr;
	}

	struct proc_dir_entry *ent = (struct proc_dir_entry *)kmem_cache_zalloc(proc_dir_entry_cache, GFP_KERNEL);
	if (!ent)
		return nullptr;
	if (qstr.len + 1 <= SIZEOF_PDE_INLINE_NAME) {
		ent->name = ent->inline_name;
	} else {
		ent->name = (char *)kmalloc(qstr.len + 1, GFP_KERNEL);
		if (!ent->name) {
			pde_free(ent);
			return nullptr;
		}
	}
	memcpy(ent->name, fn, qstr.len + 1);
	ent->namelen = (u8)qstr.len;
	ent->mode = mode;
	ent->nlink = (int)nlink;
	ent->subdir = RB_ROOT;
	refcount_set(&ent->refcnt, 1);
	spin_lock_init(&ent->pde_unload_lock);
	INIT_LIST_HEAD(&ent->pde_openers);
	ent->uid = (*parent)->uid;
	ent->gid = (*parent)->gid;
	ent->proc_dops = &proc_misc_dentry_ops;
	// Forced lookup is inherited.
	if ((*parent)->proc_dops == &proc_net_dentry_ops)
		ent->proc_dops = &proc_net_dentry_ops;
	return ent;
}

struct proc_dir_entry *proc_create_reg(const char *name, umode_t mode, struct proc_dir_entry **parent, void *data)
{
	if ((mode & S_IFMT) == 0)
		mode |= S_IFREG;
	if ((mode & S_IALLUGO) == 0)
		mode |= S_IRUGO;
	if (WARN_ON_ONCE(!S_ISREG(mode)))
		return nullptr;
	struct proc_dir_entry *p = __proc_create(parent, name, mode, 1);
	if (p) {
		p->proc_iops = &proc_file_inode_operations;
		p->data = data;
	}
	return p;
}

void pde_set_flags(struct proc_dir_entry *pde)
{
	if (pde->proc_ops->proc_flags & PROC_ENTRY_PERMANENT)
		pde->flags |= PROC_ENTRY_PERMANENT;
	if (pde->proc_ops->proc_read_iter)
		pde->flags |= PROC_ENTRY_proc_read_iter;
	if (pde->proc_ops->proc_lseek)
		pde->flags |= PROC_ENTRY_proc_lseek;
}

// Detaches a leaf or directory from its parent; under the write lock.
void pde_detach(struct proc_dir_entry *parent, struct proc_dir_entry *de)
{
	rb_erase(&de->subdir_node, &parent->subdir);
	RB_CLEAR_NODE(&de->subdir_node);
	if (S_ISDIR(de->mode))
		parent->nlink--;
}

} // namespace

extern "C" {

constinit const struct dentry_operations proc_misc_dentry_ops = {
	.d_revalidate = proc_misc_d_revalidate,
	.d_delete = proc_misc_d_delete,
};

constinit const struct dentry_operations proc_net_dentry_ops = {
	.d_revalidate = proc_net_d_revalidate,
	.d_delete = always_delete_dentry,
};

unsigned int name_to_int(const struct qstr *qstr)
{
	return name_to_int_len((const char *)qstr->name, qstr->len);
}

int proc_alloc_inum(unsigned int *inum)
{
	int i = ida_alloc_max(&proc_inum_ida, 0x0FFFFFFFU, GFP_KERNEL);
	if (i < 0)
		return i;
	*inum = PROC_DYNAMIC_FIRST + (unsigned int)i;
	return 0;
}

void proc_free_inum(unsigned int inum)
{
	ida_free(&proc_inum_ida, inum - PROC_DYNAMIC_FIRST);
}

void pde_free(struct proc_dir_entry *pde)
{
	if (S_ISLNK(pde->mode))
		kfree(pde->data);
	if (pde->name && pde->name != pde->inline_name)
		kfree(pde->name);
	kmem_cache_free(proc_dir_entry_cache, pde);
}

void pde_put(struct proc_dir_entry *pde)
{
	if (refcount_dec_and_test(&pde->refcnt)) {
		proc_free_inum(pde->low_ino);
		pde_free(pde);
	}
}

struct proc_dir_entry *proc_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp)
{
	if (proc_alloc_inum(&dp->low_ino))
		goto out_free_entry;
	if (!S_ISDIR(dp->mode) && dp->proc_ops)
		pde_set_flags(dp);

	write_lock(&proc_subdir_lock);
	dp->parent = dir;
	if (!pde_subdir_insert(dir, dp)) {
		WARN(1, "proc_dir_entry '%s/%s' already registered\n", dir->name, dp->name);
		write_unlock(&proc_subdir_lock);
		goto out_free_inum;
	}
	// Only subdirectories count: files come and go without touching it.
	if (S_ISDIR(dp->mode))
		dir->nlink++;
	write_unlock(&proc_subdir_lock);
	return dp;

out_free_inum:
	proc_free_inum(dp->low_ino);
out_free_entry:
	pde_free(dp);
	return nullptr;
}

struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct proc_ops *proc_ops, void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);
	if (!p)
		return nullptr;
	p->proc_ops = proc_ops;
	return proc_register(parent, p);
}

struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
				   const struct proc_ops *proc_ops)
{
	return proc_create_data(name, mode, parent, proc_ops, nullptr);
}

struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size,
					       void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);
	if (!p)
		return nullptr;
	p->proc_ops = &proc_seq_ops;
	p->seq_ops = ops;
	p->state_size = state_size;
	return proc_register(parent, p);
}

struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       int (*show)(struct seq_file *, void *), void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);
	if (!p)
		return nullptr;
	p->proc_ops = &proc_single_ops;
	p->single_show = show;
	return proc_register(parent, p);
}

struct proc_dir_entry *_proc_mkdir(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data,
				   bool force_lookup)
{
	if (mode == 0)
		mode = S_IRUGO | S_IXUGO;
	struct proc_dir_entry *ent = __proc_create(&parent, name, S_IFDIR | mode, 2);
	if (ent) {
		ent->data = data;
		ent->proc_dir_ops = &proc_dir_operations;
		ent->proc_iops = &proc_dir_inode_operations;
		if (force_lookup)
			ent->proc_dops = &proc_net_dentry_ops;
		ent = proc_register(parent, ent);
	}
	return ent;
}

struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data)
{
	return _proc_mkdir(name, mode, parent, data, false);
}

struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, struct proc_dir_entry *parent)
{
	return _proc_mkdir(name, mode, parent, nullptr, false);
}

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
	return _proc_mkdir(name, 0, parent, nullptr, false);
}

struct proc_dir_entry *proc_create_mount_point(const char *name)
{
	struct proc_dir_entry *parent = nullptr;
	struct proc_dir_entry *ent = __proc_create(&parent, name, S_IFDIR | S_IRUGO | S_IXUGO, 2);
	if (ent) {
		ent->data = nullptr;
		ent->proc_dir_ops = nullptr;
		ent->proc_iops = nullptr;
		ent = proc_register(parent, ent);
	}
	return ent;
}

struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest)
{
	struct proc_dir_entry *ent = __proc_create(&parent, name, S_IFLNK | S_IRUGO | S_IWUGO | S_IXUGO, 1);
	if (!ent)
		return nullptr;
	size_t len = strlen(dest);
	ent->data = kmemdup(dest, len + 1, GFP_KERNEL);
	if (!ent->data) {
		pde_free(ent);
		return nullptr;
	}
	ent->size = (s64)len;
	ent->proc_iops = &proc_link_inode_operations;
	return proc_register(parent, ent);
}

void proc_set_size(struct proc_dir_entry *de, loff_t size) { de->size = size; }

void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid)
{
	de->uid = uid;
	de->gid = gid;
}

void *proc_get_parent_data(const struct inode *inode)
{
	return PDE(inode)->parent->data;
}

void *pde_data(const struct inode *inode) { return inode->i_private; }

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *de = nullptr;
	const char *fn = name;

	write_lock(&proc_subdir_lock);
	if (__xlate_proc_name(name, &parent, &fn) != 0) {
		write_unlock(&proc_subdir_lock);
		return;
	}
	de = pde_subdir_find(parent, fn, (unsigned int)strlen(fn));
	if (de) {
		if (unlikely(pde_is_permanent(de))) {
			WARN(1, "removing permanent /proc entry '%s'", de->name);
			de = nullptr;
		} else {
			pde_detach(parent, de);
		}
	}
	write_unlock(&proc_subdir_lock);
	if (!de) {
		WARN(1, "name '%s'\n", name);
		return;
	}

	proc_entry_rundown(de);
	if (!RB_EMPTY_ROOT(&de->subdir))
		WARN(1, "%s: removing non-empty directory '%s/%s', leaking at least '%s'\n", __func__,
		     de->parent->name, de->name, pde_subdir_first(de)->name);
	pde_put(de);
}

int remove_proc_subtree(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *root = nullptr, *de, *next;
	const char *fn = name;

	write_lock(&proc_subdir_lock);
	if (__xlate_proc_name(name, &parent, &fn) != 0) {
		write_unlock(&proc_subdir_lock);
		return -ENOENT;
	}
	root = pde_subdir_find(parent, fn, (unsigned int)strlen(fn));
	if (!root) {
		write_unlock(&proc_subdir_lock);
		return -ENOENT;
	}
	if (unlikely(pde_is_permanent(root))) {
		write_unlock(&proc_subdir_lock);
		WARN(1, "removing permanent /proc entry '%s/%s'", root->parent->name, root->name);
		return -EINVAL;
	}
	rb_erase(&root->subdir_node, &parent->subdir);
	RB_CLEAR_NODE(&root->subdir_node);

	de = root;
	while (1) {
		next = pde_subdir_first(de);
		if (next) {
			if (unlikely(pde_is_permanent(next))) {
				write_unlock(&proc_subdir_lock);
				WARN(1, "removing permanent /proc entry '%s/%s'", next->parent->name, next->name);
				return -EINVAL;
			}
			rb_erase(&next->subdir_node, &de->subdir);
			RB_CLEAR_NODE(&next->subdir_node);
			de = next;
			continue;
		}
		next = de->parent;
		if (S_ISDIR(de->mode))
			next->nlink--;
		write_unlock(&proc_subdir_lock);
		proc_entry_rundown(de);
		if (de == root)
			break;
		pde_put(de);
		write_lock(&proc_subdir_lock);
		de = next;
	}
	pde_put(root);
	return 0;
}

void proc_remove(struct proc_dir_entry *de)
{
	if (de)
		(void)remove_proc_subtree(de->name, de->parent);
}

ssize_t proc_simple_write(struct file *f, const char __user *ubuf, size_t size, loff_t *pos)
{
	struct proc_dir_entry *pde = PDE(file_inode(f));

	if (!pde->write)
		return -EACCES;
	if (size == 0 || size > PAGE_SIZE - 1)
		return -EINVAL;
	char *buf = (char *)memdup_user_nul(ubuf, size);
	if (IS_ERR(buf))
		return PTR_ERR(buf);
	int ret = pde->write(f, buf, size);
	kfree(buf);
	return ret == 0 ? (ssize_t)size : ret;
}

struct dentry *proc_lookup_de(struct inode *dir, struct dentry *dentry, struct proc_dir_entry *de)
{
	struct inode *inode;

	read_lock(&proc_subdir_lock);
	de = pde_subdir_find(de, (const char *)dentry->d_name.name, dentry->d_name.len);
	if (de) {
		pde_get(de);
		read_unlock(&proc_subdir_lock);
		inode = proc_get_inode(dir->i_sb, de);
		if (!inode)
			return (struct dentry *)ERR_PTR(-ENOMEM);
		d_set_d_op(dentry, de->proc_dops);
		return d_splice_alias(inode, dentry);
	}
	read_unlock(&proc_subdir_lock);
	return (struct dentry *)ERR_PTR(-ENOENT);
}

struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct proc_fs_info *fs_info = proc_sb_info(dir->i_sb);

	if (fs_info->pidonly == PROC_PIDONLY_ON)
		return (struct dentry *)ERR_PTR(-ENOENT);
	return proc_lookup_de(dir, dentry, PDE(dir));
}

bool proc_emit_dots(struct file *file, struct dir_context *ctx)
{
	if (ctx->pos == 0) {
		if (!ctx->actor(ctx, ".", 1, 0, file_inode(file)->i_ino, DT_DIR))
			return false;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		struct dentry *d = file->f_path.dentry;
		spin_lock(&d->d_lockref.lock);
		unsigned long pino = d->d_parent->d_inode->i_ino;
		spin_unlock(&d->d_lockref.lock);
		if (!ctx->actor(ctx, "..", 2, 1, pino, DT_DIR))
			return false;
		ctx->pos = 2;
	}
	return true;
}

int proc_readdir_de(struct file *file, struct dir_context *ctx, struct proc_dir_entry *de)
{
	if (!proc_emit_dots(file, ctx))
		return 0;

	loff_t i = ctx->pos - 2;
	read_lock(&proc_subdir_lock);
	struct proc_dir_entry *pde = pde_subdir_first(de);
	while (pde && i-- > 0)
		pde = pde_subdir_next(pde);
	while (pde) {
		pde_get(pde);
		read_unlock(&proc_subdir_lock);
		if (!ctx->actor(ctx, pde->name, pde->namelen, ctx->pos, pde->low_ino, pde->mode >> 12)) {
			pde_put(pde);
			return 0;
		}
		ctx->pos++;
		read_lock(&proc_subdir_lock);
		struct proc_dir_entry *next;
		if (RB_EMPTY_NODE(&pde->subdir_node)) {
			// Removed while the lock was dropped: walk again from the position.
			loff_t skip = ctx->pos - 2;
			next = pde_subdir_first(de);
			while (next && skip-- > 0)
				next = pde_subdir_next(next);
		} else {
			next = pde_subdir_next(pde);
		}
		pde_put(pde);
		pde = next;
	}
	read_unlock(&proc_subdir_lock);
	return 1;
}

int proc_readdir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	struct proc_fs_info *fs_info = proc_sb_info(inode->i_sb);

	if (fs_info->pidonly == PROC_PIDONLY_ON)
		return 1;
	return proc_readdir_de(file, ctx, PDE(inode));
}

int proc_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32 request_mask,
		 unsigned int query_flags)
{
	struct inode *inode = d_inode(path->dentry);
	struct proc_dir_entry *de = PDE(inode);

	if (de) {
		int nlink = READ_ONCE(de->nlink);
		if (nlink > 0)
			set_nlink(inode, (unsigned int)nlink);
	}
	generic_fillattr(mnt_userns, inode, stat);
	return 0;
}

int proc_notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	struct proc_dir_entry *de = PDE(inode);

	// TODO: setattr_prepare with attribute changes; until then the owner
	// may change the mode and only the privileged the ownership.
	if ((iattr->ia_valid & IA_MODE) && !inode_owner_or_capable(mnt_userns, inode))
		return -EPERM;
	if ((iattr->ia_valid & (IA_UID | IA_GID)) && !capable(CAP_CHOWN))
		return -EPERM;
	if (iattr->ia_valid & IA_MODE)
		inode->i_mode = (umode_t)((inode->i_mode & S_IFMT) | (iattr->ia_mode & S_IALLUGO));
	if (iattr->ia_valid & IA_UID)
		inode->i_uid = iattr->ia_uid;
	if (iattr->ia_valid & IA_GID)
		inode->i_gid = iattr->ia_gid;
	mark_inode_dirty_sync(inode);
	proc_set_user(de, inode->i_uid, inode->i_gid);
	de->mode = inode->i_mode;
	return 0;
}

} // extern "C"
