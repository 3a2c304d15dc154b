/*
 * Inodes of /proc and the file operations that stand between open files and
 * an entry's own operations, so an entry can go while its files stay open.
 */
#include "internal.h"
#include <telvo/slab.h>
#include <telvo/namei.h>
#include <telvo/pagemap.h>
#include <telvo/mm_types.h>
#include <telvo/sched.h>
#include <telvo/string.h>
#include <telvo/stat.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/err.h>

extern "C" struct kmem_cache *proc_dir_entry_cache;

namespace {

constinit struct kmem_cache *proc_inode_cachep;
constinit struct kmem_cache *pde_opener_cache;

// Readable and writable: what poll says when there is nothing to ask.
constexpr unsigned int DEFAULT_POLLMASK = 0x145;

bool use_pde(struct proc_dir_entry *pde)
{
	int v = atomic_read(&pde->in_use);
	do {
		if (v < 0)
			return false;
	} while (!atomic_try_cmpxchg(&pde->in_use, &v, v + 1));
	return true;
}

void unuse_pde(struct proc_dir_entry *pde)
{
	if (unlikely(atomic_fetch_add(-1, &pde->in_use) - 1 == BIAS))
		complete(pde->pde_unload_completion);
}

// Entered with pde_unload_lock held; returns with it released.
void close_pdeo(struct proc_dir_entry *pde, struct pde_opener *pdeo) __no_thread_safety_analysis
{
	if (pdeo->closing) {
		// Somebody else is releasing this file: wait until they are done.
		struct completion c;
		init_completion(&c);
		pdeo->c = &c;
		spin_unlock(&pde->pde_unload_lock);
		wait_for_completion(&c);
	} else {
		struct file *file = pdeo->file;
		pdeo->closing = true;
		spin_unlock(&pde->pde_unload_lock);
		pde->proc_ops->proc_release(file_inode(file), file);
		spin_lock(&pde->pde_unload_lock);
		list_del(&pdeo->lh);
		struct completion *c = pdeo->c;
		spin_unlock(&pde->pde_unload_lock);
		if (unlikely(c))
			complete(c);
		kmem_cache_free(pde_opener_cache, pdeo);
	}
}

loff_t proc_reg_llseek(struct file *file, loff_t offset, int whence)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));

	if (pde_is_permanent(pde))
		return pde->proc_ops->proc_lseek(file, offset, whence);
	loff_t rv = -EINVAL;
	if (use_pde(pde)) {
		rv = pde->proc_ops->proc_lseek(file, offset, whence);
		unuse_pde(pde);
	}
	return rv;
}

ssize_t proc_reg_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	struct proc_dir_entry *pde = PDE(file_inode(iocb->ki_filp));

	if (pde_is_permanent(pde))
		return pde->proc_ops->proc_read_iter(iocb, iter);
	ssize_t ret = -EIO;
	if (use_pde(pde)) {
		ret = pde->proc_ops->proc_read_iter(iocb, iter);
		unuse_pde(pde);
	}
	return ret;
}

ssize_t pde_read(struct proc_dir_entry *pde, struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	auto read = pde->proc_ops->proc_read;
	return read ? read(file, buf, count, ppos) : -EIO;
}

ssize_t proc_reg_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));

	if (pde_is_permanent(pde))
		return pde_read(pde, file, buf, count, ppos);
	ssize_t rv = -EIO;
	if (use_pde(pde)) {
		rv = pde_read(pde, file, buf, count, ppos);
		unuse_pde(pde);
	}
	return rv;
}

ssize_t pde_write(struct proc_dir_entry *pde, struct file *file, const char __user *buf, size_t count,
		  loff_t *ppos)
{
	auto write = pde->proc_ops->proc_write;
	return write ? write(file, buf, count, ppos) : -EIO;
}

ssize_t proc_reg_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));

	if (pde_is_permanent(pde))
		return pde_write(pde, file, buf, count, ppos);
	ssize_t rv = -EIO;
	if (use_pde(pde)) {
		rv = pde_write(pde, file, buf, count, ppos);
		unuse_pde(pde);
	}
	return rv;
}

unsigned int pde_poll(struct proc_dir_entry *pde, struct file *file, struct poll_table_struct *pts)
{
	auto poll = pde->proc_ops->proc_poll;
	return poll ? poll(file, pts) : DEFAULT_POLLMASK;
}

__poll_t proc_reg_poll(struct file *file, struct poll_table_struct *pts)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));

	if (pde_is_permanent(pde))
		return pde_poll(pde, file, pts);
	__poll_t rv = DEFAULT_POLLMASK;
	if (use_pde(pde)) {
		rv = pde_poll(pde, file, pts);
		unuse_pde(pde);
	}
	return rv;
}

long pde_ioctl(struct proc_dir_entry *pde, struct file *file, unsigned int cmd, unsigned long arg)
{
	auto ioctl = pde->proc_ops->proc_ioctl;
	return ioctl ? ioctl(file, cmd, arg) : -ENOTTY;
}

long proc_reg_unlocked_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));

	if (pde_is_permanent(pde))
		return pde_ioctl(pde, file, cmd, arg);
	long rv = -ENOTTY;
	if (use_pde(pde)) {
		rv = pde_ioctl(pde, file, cmd, arg);
		unuse_pde(pde);
	}
	return rv;
}

int pde_mmap(struct proc_dir_entry *pde, struct file *file, struct vm_area_struct *vma)
{
	auto mmap = pde->proc_ops->proc_mmap;
	return mmap ? mmap(file, vma) : -EIO;
}

int proc_reg_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));

	if (pde_is_permanent(pde))
		return pde_mmap(pde, file, vma);
	int rv = -EIO;
	if (use_pde(pde)) {
		rv = pde_mmap(pde, file, vma);
		unuse_pde(pde);
	}
	return rv;
}

unsigned long pde_get_unmapped_area(struct proc_dir_entry *pde, struct file *file, unsigned long orig_addr,
				    unsigned long len, unsigned long pgoff, unsigned long flags)
{
	if (pde->proc_ops->proc_get_unmapped_area)
		return pde->proc_ops->proc_get_unmapped_area(file, orig_addr, len, pgoff, flags);
	if (current->mm && current->mm->get_unmapped_area)
		return current->mm->get_unmapped_area(file, orig_addr, len, pgoff, flags);
	return orig_addr;
}

unsigned long proc_reg_get_unmapped_area(struct file *file, unsigned long orig_addr, unsigned long len,
					 unsigned long pgoff, unsigned long flags)
{
	struct proc_dir_entry *pde = PDE(file_inode(file));

	if (pde_is_permanent(pde))
		return pde_get_unmapped_area(pde, file, orig_addr, len, pgoff, flags);
	unsigned long rv = (unsigned long)-EIO;
	if (use_pde(pde)) {
		rv = pde_get_unmapped_area(pde, file, orig_addr, len, pgoff, flags);
		unuse_pde(pde);
	}
	return rv;
}

int proc_reg_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *pde = PDE(inode);
	int rv = 0;

	if (!(pde->flags & PROC_ENTRY_proc_lseek))
		file->f_mode &= ~FMODE_LSEEK;

	if (pde_is_permanent(pde)) {
		auto open = pde->proc_ops->proc_open;
		return open ? open(inode, file) : 0;
	}

	if (!use_pde(pde))
		return -ENOENT;

	auto release = pde->proc_ops->proc_release;
	struct pde_opener *pdeo = nullptr;
	if (release) {
		pdeo = (struct pde_opener *)kmem_cache_alloc(pde_opener_cache, GFP_KERNEL);
		if (!pdeo) {
			rv = -ENOMEM;
			goto out_unuse;
		}
	}

	{
		auto open = pde->proc_ops->proc_open;
		if (open)
			rv = open(inode, file);
	}

	if (release) {
		if (rv == 0) {
			pdeo->file = file;
			pdeo->closing = false;
			pdeo->c = nullptr;
			spin_lock(&pde->pde_unload_lock);
			list_add(&pdeo->lh, &pde->pde_openers);
			spin_unlock(&pde->pde_unload_lock);
		} else {
			kmem_cache_free(pde_opener_cache, pdeo);
		}
	}

out_unuse:
	unuse_pde(pde);
	return rv;
}

int proc_reg_release(struct inode *inode, struct file *file) __no_thread_safety_analysis
{
	struct proc_dir_entry *pde = PDE(inode);

	if (pde_is_permanent(pde)) {
		auto release = pde->proc_ops->proc_release;
		return release ? release(inode, file) : 0;
	}

	spin_lock(&pde->pde_unload_lock);
	struct pde_opener *pdeo;
	list_for_each_entry(pdeo, &pde->pde_openers, lh) {
		if (pdeo->file == file) {
			close_pdeo(pde, pdeo);
			return 0;
		}
	}
	spin_unlock(&pde->pde_unload_lock);
	return 0;
}

constinit const struct file_operations proc_iter_file_ops = {
	.llseek = proc_reg_llseek,
	.write = proc_reg_write,
	.read_iter = proc_reg_read_iter,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

constinit const struct file_operations proc_reg_file_ops = {
	.llseek = proc_reg_llseek,
	.read = proc_reg_read,
	.write = proc_reg_write,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

void proc_put_link(void *p) { unuse_pde((struct proc_dir_entry *)p); }

const char *proc_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct proc_dir_entry *pde = PDE(inode);

	if (!use_pde(pde))
		return (const char *)ERR_PTR(-EINVAL);
	set_delayed_call(done, proc_put_link, pde);
	return (const char *)pde->data;
}

struct inode *proc_alloc_inode(struct super_block *sb)
{
	struct proc_inode *ei = (struct proc_inode *)kmem_cache_alloc_lru(proc_inode_cachep, &sb->s_inode_lru,
									   GFP_KERNEL);
	if (!ei)
		return nullptr;
	ei->pid = nullptr;
	ei->fd = 0;
	ei->op.proc_get_link = nullptr;
	ei->pde = nullptr;
	ei->sysctl = nullptr;
	ei->sysctl_entry = nullptr;
	INIT_HLIST_NODE(&ei->sibling_inodes);
	ei->ns_ops = nullptr;
	return &ei->vfs_inode;
}

void proc_free_inode(struct inode *inode) { kmem_cache_free(proc_inode_cachep, PROC_I(inode)); }

void proc_evict_inode(struct inode *inode)
{
	struct proc_inode *ei = PROC_I(inode);

	truncate_inode_pages_final(&inode->i_data);
	clear_inode(inode);
	if (ei->pid) {
		proc_pid_evict_inode(ei);
		ei->pid = nullptr;
	}
	if (ei->pde) {
		pde_put(ei->pde);
		ei->pde = nullptr;
	}
	// TODO: sysctl inodes detach from their table header with /proc/sys.
	ei->sysctl = nullptr;
}

void init_once(void *foo)
{
	struct proc_inode *ei = (struct proc_inode *)foo;
	inode_init_once(&ei->vfs_inode);
}

} // namespace

extern "C" {

constinit const struct inode_operations proc_link_inode_operations = {
	.get_link = proc_get_link,
};

constinit const struct super_operations proc_sops = {
	.alloc_inode = proc_alloc_inode,
	.free_inode = proc_free_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = proc_evict_inode,
	.statfs = simple_statfs,
	.show_options = proc_show_options,
};

void proc_entry_rundown(struct proc_dir_entry *de) __no_thread_safety_analysis
{
	struct completion c;
	init_completion(&c);
	de->pde_unload_completion = &c;
	if (atomic_fetch_add(BIAS, &de->in_use) + BIAS != BIAS)
		wait_for_completion(&c);

	// No use is granted now, so no opener can be added.
	spin_lock(&de->pde_unload_lock);
	while (!list_empty(&de->pde_openers)) {
		struct pde_opener *p = list_first_entry(&de->pde_openers, struct pde_opener, lh);
		close_pdeo(de, p);
		spin_lock(&de->pde_unload_lock);
	}
	spin_unlock(&de->pde_unload_lock);
}

struct inode *proc_get_inode(struct super_block *sb, struct proc_dir_entry *de)
{
	struct inode *inode = new_inode(sb);

	if (!inode) {
		pde_put(de);
		return nullptr;
	}
	inode->i_private = de->data;
	inode->i_ino = de->low_ino;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	PROC_I(inode)->pde = de;
	if (S_ISDIR(de->mode) && !de->proc_iops) {
		inode->i_mode = de->mode;
		inode->i_uid = de->uid;
		inode->i_gid = de->gid;
		make_empty_dir_inode(inode);
		return inode;
	}
	if (de->mode) {
		inode->i_mode = de->mode;
		inode->i_uid = de->uid;
		inode->i_gid = de->gid;
	}
	if (de->size)
		inode->i_size = de->size;
	if (de->nlink)
		set_nlink(inode, (unsigned int)de->nlink);

	if (S_ISREG(inode->i_mode)) {
		inode->i_op = de->proc_iops;
		inode->i_fop = (de->flags & PROC_ENTRY_proc_read_iter) ? &proc_iter_file_ops : &proc_reg_file_ops;
	} else if (S_ISDIR(inode->i_mode)) {
		inode->i_op = de->proc_iops;
		inode->i_fop = de->proc_dir_ops;
	} else if (S_ISLNK(inode->i_mode)) {
		inode->i_op = de->proc_iops;
		inode->i_fop = nullptr;
	} else {
		BUG();
	}
	return inode;
}

void proc_invalidate_siblings_dcache(struct hlist_head *inodes, spinlock_t *lock)
{
	for (;;) {
		struct inode *inode = nullptr;
		struct hlist_node *node;
		spin_lock(lock);
		node = inodes->first;
		if (node) {
			hlist_del_init_rcu(node);
			// Fails while the inode is being freed: nothing left to drop.
			inode = igrab(&hlist_entry(node, struct proc_inode, sibling_inodes)->vfs_inode);
		}
		spin_unlock(lock);
		if (!node)
			break;
		if (!inode)
			continue;
		if (S_ISDIR(inode->i_mode)) {
			struct dentry *dir = d_find_alias(inode);
			if (dir) {
				d_invalidate(dir);
				dput(dir);
			}
		} else {
			d_prune_aliases(inode);
		}
		iput(inode);
	}
}

void proc_init_kmemcache(void)
{
	proc_inode_cachep = kmem_cache_create("proc_inode_cache", sizeof(struct proc_inode), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD | SLAB_ACCOUNT | SLAB_PANIC,
					      init_once);
	pde_opener_cache = kmem_cache_create("pde_opener", sizeof(struct pde_opener), 0,
					     SLAB_ACCOUNT | SLAB_PANIC, nullptr);
	proc_dir_entry_cache = kmem_cache_create_usercopy("proc_dir_entry", SIZEOF_PDE, 0, SLAB_PANIC,
							   offsetof(struct proc_dir_entry, inline_name),
							   SIZEOF_PDE_INLINE_NAME, nullptr);
}

} // extern "C"
