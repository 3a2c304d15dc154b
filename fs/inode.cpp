/*
 * Inodes: allocation with their defaults, the global hash by (superblock,
 * number or key), waiting for inodes under construction or destruction,
 * the release of the last reference, eviction, the per-superblock LRU of
 * unused inodes and link-count bookkeeping.
 */
#include <telvo/fs.h>
#include <telvo/pagemap.h>
#include <telvo/file.h>
#include <telvo/cdev.h>
#include <telvo/stat.h>
#include <telvo/slab.h>
#include <telvo/memblock.h>
#include <telvo/percpu.h>
#include <telvo/preempt.h>
#include <telvo/irqflags.h>
#include <telvo/sched.h>
#include <telvo/wait.h>
#include <telvo/printk.h>
#include <telvo/ratelimit.h>
#include <telvo/bug.h>
#include <telvo/init.h>
#include <telvo/kstrtox.h>
#include <telvo/sysctl.h>
#include <telvo/vmstat.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/jiffies.h>
#include <telvo/timekeeping.h>
#include <telvo/string.h>
#include <telvo/mount.h>
#include <telvo/mnt_idmapping.h>
#include <telvo/dcache.h>
#include <telvo/capability.h>
#include <telvo/cred.h>
#include <telvo/security.h>
#include <telvo/pagemap.h>
#include "internal.h"

unsigned int i_hash_mask;
unsigned int i_hash_shift;
constinit struct hlist_head *inode_hashtable;
constinit atomic_t shared_last_ino = ATOMIC_INIT(0);

namespace {
constinit DEFINE_SPINLOCK(inode_hash_lock);
constinit struct kmem_cache *inode_cachep;
constinit unsigned long ihash_entries;

constinit DEFINE_PER_CPU(long, nr_inodes) = {};
constinit DEFINE_PER_CPU(long, nr_unused) = {};
constinit DEFINE_PER_CPU(unsigned int, last_ino) = {};
constinit DEFINE_SPINLOCK(iunique_lock);
constinit unsigned int iunique_counter;

/*
 * Waits on bits of i_state.
 * TODO: the shared bit wait queues (bit_waitqueue, wake_up_bit) of the
 * scheduler's wait-bit package; until then a small table of queues hashed
 * by the waited word serves the inode bits.
 */
constexpr unsigned int STATE_WAIT_TABLE = 64;
constinit wait_queue_head_t state_wait_table[STATE_WAIT_TABLE] = {};
constinit bool state_wait_ready;

wait_queue_head_t *state_waitqueue(struct inode *inode)
{
	if (!READ_ONCE(state_wait_ready)) {
		static constinit DEFINE_SPINLOCK(ready_lock);
		Guard<spinlock_t> guard(&ready_lock);
		if (!state_wait_ready) {
			for (auto &wq : state_wait_table)
				init_waitqueue_head(&wq);
			smp_store_release(&state_wait_ready, true);
		}
	}
	unsigned long v = (unsigned long)&inode->i_state;
	return &state_wait_table[(v >> 4) % STATE_WAIT_TABLE];
}

void wake_up_state_bit(struct inode *inode)
{
	wake_up_all(state_waitqueue(inode));
}

// Sleeps until the state bit is clear (the bit is read with acquire order).
void wait_on_state_bit(struct inode *inode, unsigned long bit)
{
	wait_queue_head_t *wq = state_waitqueue(inode);
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(wq, &wait, TASK_UNINTERRUPTIBLE);
		if (!(smp_load_acquire(&inode->i_state) & bit))
			break;
		schedule();
	}
	finish_wait(wq, &wait);
}

/*
 * TODO: security-module inode data (subsystem 34), file-change
 * notification (subsystem 31), file locks (subsystem 14), buffer heads
 * and writeback lists (subsystem 30) and ACL caching; none of them
 * attaches anything to an inode yet.
 */
int security_inode_alloc(struct inode *inode) { return 0; }
void security_inode_free(struct inode *inode) {}
void fsnotify_inode_delete(struct inode *inode) {}
void locks_free_lock_context(struct inode *inode) {}
bool inode_has_buffers(struct inode *inode) { return false; }
bool remove_inode_buffers(struct inode *inode) { return true; }
void inode_io_list_del(struct inode *inode) {}

int no_open(struct inode *inode, struct file *file) { return -ENXIO; }

unsigned long hash(struct super_block *sb, unsigned long hashval)
{
	u32 tmp = ((u32)hashval * (u32)(unsigned long)sb) ^ ((u32)(0x61c88647u + (u32)hashval) >> 6);
	tmp = tmp ^ ((0x61c88647u ^ tmp) >> i_hash_shift);
	return tmp & i_hash_mask;
}

struct hlist_head *bucket(struct super_block *sb, unsigned long hashval)
{
	return inode_hashtable + hash(sb, hashval);
}

void i_callback(struct callback_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);
	if (inode->free_inode)
		inode->free_inode(inode);
	else
		free_inode_nonrcu(inode);
}

struct inode *alloc_inode(struct super_block *sb)
{
	const struct super_operations *ops = sb->s_op;
	struct inode *inode;

	if (ops->alloc_inode)
		inode = ops->alloc_inode(sb);
	else
		inode = (struct inode *)kmem_cache_alloc_lru(inode_cachep, &sb->s_inode_lru, GFP_KERNEL);
	if (!inode)
		return nullptr;

	if (inode_init_always(sb, inode)) {
		if (ops->destroy_inode) {
			ops->destroy_inode(inode);
			if (!ops->free_inode)
				return nullptr;
		}
		inode->free_inode = ops->free_inode;
		i_callback(&inode->i_rcu);
		return nullptr;
	}
	return inode;
}

void __destroy_inode(struct inode *inode)
{
	BUG_ON(inode_has_buffers(inode));
	security_inode_free(inode);
	fsnotify_inode_delete(inode);
	locks_free_lock_context(inode);
	if (!inode->i_nlink) {
		WARN_ON(atomic_long_read(&inode->i_sb->s_remove_count) == 0);
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	// TODO: drop cached ACLs once they are cached (POSIX ACLs).
	percpu_count(nr_inodes, -1);
}

void destroy_inode(struct inode *inode)
{
	const struct super_operations *ops = inode->i_sb->s_op;

	BUG_ON(!list_empty(&inode->i_lru));
	__destroy_inode(inode);
	if (ops->destroy_inode) {
		ops->destroy_inode(inode);
		if (!ops->free_inode)
			return;
	}
	inode->free_inode = ops->free_inode;
	call_rcu(&inode->i_rcu, i_callback);
}

void inode_sb_list_del(struct inode *inode)
{
	if (!list_empty(&inode->i_sb_list)) {
		Guard<spinlock_t> guard(&inode->i_sb->s_inode_list_lock);
		list_del_init(&inode->i_sb_list);
	}
}

void __inode_add_lru(struct inode *inode, bool rotate)
{
	if (inode->i_state & (I_DIRTY_ALL | I_SYNC | I_FREEING | I_WILL_FREE))
		return;
	if (atomic_read(&inode->i_count))
		return;
	if (!(inode->i_sb->s_flags & SBF_ACTIVE))
		return;
	if (list_lru_add(&inode->i_sb->s_inode_lru, &inode->i_lru))
		percpu_count(nr_unused, 1);
	else if (rotate)
		inode->i_state |= I_REFERENCED;
}

void inode_lru_list_del(struct inode *inode)
{
	if (list_lru_del(&inode->i_sb->s_inode_lru, &inode->i_lru))
		percpu_count(nr_unused, -1);
}

void evict(struct inode *inode) __no_thread_safety_analysis
{
	const struct super_operations *op = inode->i_sb->s_op;

	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(!list_empty(&inode->i_lru));

	if (!list_empty(&inode->i_io_list))
		inode_io_list_del(inode);
	inode_sb_list_del(inode);

	// The LRU scan may be stripping pages without a reference.
	spin_lock(&inode->i_lock);
	if (inode->i_state & I_LRU_BUSY) {
		spin_unlock(&inode->i_lock);
		wait_on_state_bit(inode, I_LRU_BUSY);
		spin_lock(&inode->i_lock);
		WARN_ON(inode->i_state & I_LRU_BUSY);
	}
	spin_unlock(&inode->i_lock);

	inode_wait_for_writeback(inode);

	if (op->evict_inode) {
		op->evict_inode(inode);
	} else {
		truncate_inode_pages_final(&inode->i_data);
		clear_inode(inode);
	}
	if (S_ISCHR(inode->i_mode) && inode->i_cdev)
		cd_forget(inode);

	remove_inode_hash(inode);

	spin_lock(&inode->i_lock);
	wake_up_state_bit(inode);
	BUG_ON(inode->i_state != (I_FREEING | I_CLEAR));
	spin_unlock(&inode->i_lock);

	destroy_inode(inode);
}

void dispose_list(struct list_head *head)
{
	while (!list_empty(head)) {
		struct inode *inode = list_first_entry(head, struct inode, i_lru);
		list_del_init(&inode->i_lru);
		evict(inode);
	}
}

// The last reference is gone; i_lock is held and released here.
void iput_final(struct inode *inode) __no_thread_safety_analysis
{
	struct super_block *sb = inode->i_sb;
	const struct super_operations *op = sb->s_op;
	int drop;

	WARN_ON(inode->i_state & I_NEW);

	if (op->drop_inode)
		drop = op->drop_inode(inode);
	else
		drop = !inode->i_nlink || inode_unhashed(inode);

	if (!drop && !(inode->i_state & I_NO_CACHE) && (sb->s_flags & SBF_ACTIVE)) {
		__inode_add_lru(inode, true);
		spin_unlock(&inode->i_lock);
		return;
	}

	if (!drop) {
		inode->i_state |= I_WILL_FREE;
		spin_unlock(&inode->i_lock);
		/*
		 * The inode goes whatever the write-back says; a failure is
		 * reported and counted rather than losing the data silently.
		 */
		int err = write_inode_now(inode, 1);
		if (err) {
			atomic_long_inc(&inode_writeback_lost);
			static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
			if (__ratelimit(&rs))
				pr_err("VFS: write-back of inode %s:%lu failed before eviction: %d\n", sb->s_id,
				       inode->i_ino, err);
		}
		spin_lock(&inode->i_lock);
		WARN_ON(inode->i_state & I_NEW);
		inode->i_state &= ~I_WILL_FREE;
	}

	inode->i_state |= I_FREEING;
	if (!list_empty(&inode->i_lru))
		inode_lru_list_del(inode);
	spin_unlock(&inode->i_lock);

	evict(inode);
}

// Whether inode is waited for (dying): then both locks are gone and the
// hash lock must be retaken.
void wait_dying(struct inode *inode) __no_thread_safety_analysis
{
	wait_queue_head_t *wq = state_waitqueue(inode);
	DEFINE_WAIT(wait);
	prepare_to_wait(wq, &wait, TASK_UNINTERRUPTIBLE);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
	schedule();
	finish_wait(wq, &wait);
	spin_lock(&inode_hash_lock);
}

// Under inode_hash_lock: the referenced match, NULL, or -ESTALE for one
// being created; dying matches are waited for.
template <typename Match>
struct inode *find_in_bucket(struct super_block *sb, struct hlist_head *head, Match match)
	__no_thread_safety_analysis
{
	struct inode *inode;
repeat:
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_sb != sb || !match(inode))
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_FREEING | I_WILL_FREE)) {
			wait_dying(inode);
			goto repeat;
		}
		if (unlikely(inode->i_state & I_IN_CREATION)) {
			spin_unlock(&inode->i_lock);
			return (struct inode *)ERR_PTR(-ESTALE);
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	return nullptr;
}

struct inode *find_inode(struct super_block *sb, struct hlist_head *head, int (*test)(struct inode *, void *),
			 void *data)
{
	return find_in_bucket(sb, head, [&](struct inode *inode) { return test(inode, data); });
}

struct inode *find_inode_fast(struct super_block *sb, struct hlist_head *head, unsigned long ino)
{
	return find_in_bucket(sb, head, [&](struct inode *inode) { return inode->i_ino == ino; });
}

// Waits for set-up; false when the creator gave up (unhashed): the
// reference is dropped and the caller repeats its lookup.
bool wait_new_inode(struct inode *inode)
{
	if (smp_load_acquire(&inode->i_state) & I_NEW)
		wait_on_state_bit(inode, I_NEW);
	if (unlikely(inode_unhashed(inode))) {
		iput(inode);
		return false;
	}
	return true;
}

// The set-up inode of that number, NULL, or -ESTALE while it is created.
struct inode *lookup_by_ino(struct super_block *sb, struct hlist_head *head, unsigned long ino)
	__no_thread_safety_analysis
{
	struct inode *inode;
	do {
		spin_lock(&inode_hash_lock);
		inode = find_inode_fast(sb, head, ino);
		spin_unlock(&inode_hash_lock);
	} while (!IS_ERR_OR_NULL(inode) && !wait_new_inode(inode));
	return inode;
}

int test_inode_iunique(struct super_block *sb, unsigned long ino)
{
	struct inode *inode;
	hlist_for_each_entry_rcu(inode, bucket(sb, ino), i_hash) {
		if (inode->i_ino == ino && inode->i_sb == sb)
			return 0;
	}
	return 1;
}

enum lru_status inode_lru_isolate(struct list_head *item, struct list_lru_one *lru, spinlock_t *lru_lock, void *arg)
	__no_thread_safety_analysis
{
	struct list_head *freeable = (struct list_head *)arg;
	struct inode *inode = container_of(item, struct inode, i_lru);

	if (!spin_trylock(&inode->i_lock))
		return LRU_SKIP;

	// Used again or going away: off the LRU, lazily.
	if (atomic_read(&inode->i_count) || (inode->i_state & ~I_REFERENCED)) {
		list_lru_isolate(lru, &inode->i_lru);
		spin_unlock(&inode->i_lock);
		percpu_count(nr_unused, -1);
		return LRU_REMOVED;
	}

	if (inode->i_state & I_REFERENCED) {
		inode->i_state &= ~I_REFERENCED;
		spin_unlock(&inode->i_lock);
		return LRU_ROTATE;
	}

	// Pages first, without a reference: eviction waits on I_LRU_BUSY.
	if (inode_has_buffers(inode) || inode->i_data.nrpages) {
		WARN_ON(inode->i_state & (I_FREEING | I_WILL_FREE | I_LRU_BUSY));
		inode->i_state |= I_LRU_BUSY;
		spin_unlock(&inode->i_lock);
		spin_unlock(lru_lock);
		if (remove_inode_buffers(inode)) {
			unsigned long reap = invalidate_mapping_pages(&inode->i_data, 0, -1);
			// TODO: KSWAPD_INODESTEAL once reclaim has its daemon.
			count_vm_events(PGINODESTEAL, reap);
		}
		spin_lock(&inode->i_lock);
		WARN_ON(!(inode->i_state & I_LRU_BUSY));
		inode->i_state &= ~I_LRU_BUSY;
		smp_mb();
		wake_up_state_bit(inode);
		spin_unlock(&inode->i_lock);
		spin_lock(lru_lock);
		return LRU_RETRY;
	}

	WARN_ON(inode->i_state & I_NEW);
	inode->i_state |= I_FREEING;
	list_lru_isolate_move(lru, &inode->i_lru, freeable);
	spin_unlock(&inode->i_lock);
	percpu_count(nr_unused, -1);
	return LRU_REMOVED;
}

// Collects unreferenced inodes of sb for eviction; with busy, also says
// whether any was kept (referenced, or dirty when dirty ones are kept).
int collect_inodes(struct super_block *sb, bool kill_dirty, bool report_busy) __no_thread_safety_analysis
{
	int busy = 0;
	LIST_HEAD(dispose);

again:
	spin_lock(&sb->s_inode_list_lock);
	struct inode *inode, *next;
	list_for_each_entry_safe(inode, next, &sb->s_inodes, i_sb_list) {
		if (!report_busy && atomic_read(&inode->i_count))
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_NEW | I_FREEING | I_WILL_FREE)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		if (atomic_read(&inode->i_count) || (!kill_dirty && (inode->i_state & I_DIRTY_ALL))) {
			spin_unlock(&inode->i_lock);
			busy = 1;
			continue;
		}
		inode->i_state |= I_FREEING;
		inode_lru_list_del(inode);
		spin_unlock(&inode->i_lock);
		list_add(&inode->i_lru, &dispose);

		// Large filesystems: do not hold the CPU for the whole walk.
		if (need_resched()) {
			spin_unlock(&sb->s_inode_list_lock);
			dispose_list(&dispose);
			goto again;
		}
	}
	spin_unlock(&sb->s_inode_list_lock);
	dispose_list(&dispose);
	return busy;
}

int proc_nr_inodes(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

struct inodes_stat_t {
	long nr_inodes;
	long nr_unused;
	long dummy[5];
};
constinit struct inodes_stat_t inodes_stat = {};

constinit struct ctl_table inodes_sysctls[] = {
	{
		.procname = "inode-nr",
		.data = &inodes_stat,
		.maxlen = 2 * sizeof(long),
		.mode = 0444,
		.proc_handler = proc_nr_inodes,
	},
	{
		.procname = "inode-state",
		.data = &inodes_stat,
		.maxlen = 7 * sizeof(long),
		.mode = 0444,
		.proc_handler = proc_nr_inodes,
	},
	{},
};

/*
 * Refreshes the counters the files show.
 * TODO: the text conversion through the unsigned-long vector handler
 * (subsystem 32) once /proc/sys exists.
 */
int proc_nr_inodes(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	inodes_stat.nr_inodes = get_nr_inodes();
	inodes_stat.nr_unused = get_nr_inodes_unused();
	if (write)
		return -EPERM;
	*lenp = 0;
	return 0;
}

int init_fs_inode_sysctls(void)
{
	register_sysctl_init("fs", inodes_sysctls);
	return 0;
}
early_initcall(init_fs_inode_sysctls);

int set_ihash_entries(char *str)
{
	if (!str)
		return 0;
	ihash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("ihash_entries=", set_ihash_entries);

void init_once(void *foo)
{
	inode_init_once((struct inode *)foo);
}
} // namespace

void inode_wake_up_state(struct inode *inode)
{
	wake_up_state_bit(inode);
}

constinit atomic_long_t inode_writeback_lost = ATOMIC_LONG_INIT(0);

extern "C" {
constinit const struct file_operations no_open_fops = { .owner = nullptr, .open = no_open };
constinit const struct inode_operations empty_iops = {};

/*
 * TODO: the block-device (subsystem 28) open; until it exists such nodes
 * cannot be opened.
 */
constinit const struct file_operations def_blk_fops = { .owner = nullptr, .open = no_open };

long get_nr_inodes(void) { return percpu_sum(nr_inodes); }
long get_nr_inodes_unused(void) { return percpu_sum(nr_unused); }

long get_nr_dirty_inodes(void)
{
	long n = get_nr_inodes() - get_nr_inodes_unused();
	return n > 0 ? n : 0;
}

void address_space_init_once(struct address_space *mapping)
{
	memset(mapping, 0, sizeof(*mapping));
	xa_init_flags(&mapping->i_pages, 0x21);
	init_rwsem(&mapping->i_mmap_rwsem);
	INIT_LIST_HEAD(&mapping->private_list);
	spin_lock_init(&mapping->private_lock);
	mapping->i_mmap = RB_ROOT_CACHED;
}

void inode_init_once(struct inode *inode)
{
	memset(inode, 0, sizeof(*inode));
	INIT_HLIST_NODE(&inode->i_hash);
	INIT_LIST_HEAD(&inode->i_devices);
	INIT_LIST_HEAD(&inode->i_io_list);
	INIT_LIST_HEAD(&inode->i_wb_list);
	INIT_LIST_HEAD(&inode->i_lru);
	INIT_LIST_HEAD(&inode->i_sb_list);
	address_space_init_once(&inode->i_data);
	seqcount_init(&inode->i_size_seqcount);
}

int inode_init_always(struct super_block *sb, struct inode *inode)
{
	struct address_space *const mapping = &inode->i_data;

	inode->i_sb = sb;
	inode->i_blkbits = sb->s_blocksize_bits;
	inode->i_flags = 0;
	atomic64_set(&inode->i_sequence, 0);
	atomic_set(&inode->i_count, 1);
	inode->i_op = &empty_iops;
	inode->i_fop = &no_open_fops;
	inode->i_ino = 0;
	inode->__i_nlink = 1;
	inode->i_opflags = sb->s_xattr ? IOPF_HAS_XATTR : 0;
	// TODO: id 0 of s_user_ns once user namespaces map ids.
	inode->i_uid = GLOBAL_ROOT_UID;
	inode->i_gid = GLOBAL_ROOT_GID;
	atomic_set(&inode->i_writecount, 0);
	inode->i_size = 0;
	inode->i_write_hint = WRITE_LIFE_NOT_SET;
	inode->i_blocks = 0;
	inode->i_bytes = 0;
	inode->i_generation = 0;
	inode->i_pipe = nullptr;
	inode->i_rdev = 0;
	inode->dirtied_when = 0;
	inode->i_wb_frn_winner = 0;
	inode->i_wb_frn_avg_time = 0;
	inode->i_wb_frn_history = 0;

	spin_lock_init(&inode->i_lock);
	init_rwsem(&inode->i_rwsem);
	atomic_set(&inode->i_dio_count, 0);

	mapping->a_ops = nullptr;
	mapping->host = inode;
	mapping->flags = 0;
	mapping->wb_err = 0;
	atomic_set(&mapping->i_mmap_writable, 0);
	mapping->gfp_mask = GFP_HIGHUSER_MOVABLE;
	mapping->private_data = nullptr;
	mapping->writeback_index = 0;
	init_rwsem(&mapping->invalidate_lock);
	if (sb->s_iflags & SBI_STABLE_WRITES)
		mapping->flags |= 1UL << AS_STABLE_WRITES;
	inode->i_private = nullptr;
	inode->i_mapping = mapping;
	INIT_HLIST_HEAD(&inode->i_dentry);
	inode->i_fsnotify_mask = 0;
	inode->i_flctx = nullptr;
	inode->i_acl = inode->i_default_acl = ACL_NOT_CACHED;

	if (security_inode_alloc(inode))
		return -ENOMEM;
	percpu_count(nr_inodes, 1);
	return 0;
}

void free_inode_nonrcu(struct inode *inode)
{
	kmem_cache_free(inode_cachep, inode);
}

void inode_sb_list_add(struct inode *inode)
{
	Guard<spinlock_t> guard(&inode->i_sb->s_inode_list_lock);
	list_add(&inode->i_sb_list, &inode->i_sb->s_inodes);
}

struct inode *new_inode_pseudo(struct super_block *sb)
{
	struct inode *inode = alloc_inode(sb);
	if (inode) {
		Guard<spinlock_t> guard(&inode->i_lock);
		inode->i_state = 0;
	}
	return inode;
}

struct inode *new_inode(struct super_block *sb)
{
	struct inode *inode = new_inode_pseudo(sb);
	if (inode)
		inode_sb_list_add(inode);
	return inode;
}

void __iget(struct inode *inode)
{
	atomic_inc(&inode->i_count);
}

void ihold(struct inode *inode)
{
	WARN_ON(atomic_inc_return(&inode->i_count) < 2);
}

struct inode *igrab(struct inode *inode)
{
	Guard<spinlock_t> guard(&inode->i_lock);
	if (inode->i_state & (I_FREEING | I_WILL_FREE))
		return nullptr;
	__iget(inode);
	return inode;
}

void __insert_inode_hash(struct inode *inode, unsigned long hashval)
{
	struct hlist_head *b = bucket(inode->i_sb, hashval);
	Guard<spinlock_t> hash_guard(&inode_hash_lock);
	Guard<spinlock_t> guard(&inode->i_lock);
	hlist_add_head_rcu(&inode->i_hash, b);
}

void __remove_inode_hash(struct inode *inode)
{
	Guard<spinlock_t> hash_guard(&inode_hash_lock);
	Guard<spinlock_t> guard(&inode->i_lock);
	hlist_del_init_rcu(&inode->i_hash);
}

void unlock_new_inode(struct inode *inode)
{
	Guard<spinlock_t> guard(&inode->i_lock);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~(I_NEW | I_IN_CREATION);
	smp_mb();
	wake_up_state_bit(inode);
}

void discard_new_inode(struct inode *inode)
{
	{
		Guard<spinlock_t> guard(&inode->i_lock);
		WARN_ON(!(inode->i_state & I_NEW));
		inode->i_state &= ~I_NEW;
		smp_mb();
		wake_up_state_bit(inode);
	}
	iput(inode);
}

// TODO: the bad-inode operations (subsystem 13); the least form marks the
// inode unusable and lets eviction take it.
void make_bad_inode(struct inode *inode)
{
	remove_inode_hash(inode);
	inode->i_mode = S_IFREG;
	inode->i_opflags &= ~IOPF_HAS_XATTR;
	inode->i_op = &empty_iops;
	inode->i_fop = &no_open_fops;
}

void iget_failed(struct inode *inode)
{
	make_bad_inode(inode);
	discard_new_inode(inode);
}

struct inode *iget_locked(struct super_block *sb, unsigned long ino) __no_thread_safety_analysis
{
	struct hlist_head *head = bucket(sb, ino);
	for (;;) {
		struct inode *inode = lookup_by_ino(sb, head, ino);
		if (inode)
			return IS_ERR(inode) ? nullptr : inode;

		inode = alloc_inode(sb);
		if (!inode)
			return nullptr;

		spin_lock(&inode_hash_lock);
		struct inode *old = find_inode_fast(sb, head, ino);
		if (!old) {
			inode->i_ino = ino;
			spin_lock(&inode->i_lock);
			inode->i_state = I_NEW;
			hlist_add_head_rcu(&inode->i_hash, head);
			spin_unlock(&inode->i_lock);
			inode_sb_list_add(inode);
			spin_unlock(&inode_hash_lock);
			return inode;
		}
		spin_unlock(&inode_hash_lock);
		// Someone was quicker: ours goes, theirs is the one.
		destroy_inode(inode);
		if (IS_ERR(old))
			return nullptr;
		// Unless its creator gave up: then all over again.
		if (wait_new_inode(old))
			return old;
	}
}

struct inode *inode_insert5(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			    int (*set)(struct inode *, void *), void *data) __no_thread_safety_analysis
{
	struct hlist_head *head = bucket(inode->i_sb, hashval);
	struct inode *old;
again:
	spin_lock(&inode_hash_lock);
	old = find_inode(inode->i_sb, head, test, data);
	if (unlikely(old)) {
		spin_unlock(&inode_hash_lock);
		if (IS_ERR(old))
			return nullptr;
		if (!wait_new_inode(old))
			goto again;
		return old;
	}

	if (set && unlikely(set(inode, data))) {
		spin_unlock(&inode_hash_lock);
		return nullptr;
	}

	spin_lock(&inode->i_lock);
	inode->i_state |= I_NEW;
	hlist_add_head_rcu(&inode->i_hash, head);
	spin_unlock(&inode->i_lock);

	// Not yet visible to anyone who could add it meanwhile.
	if (list_empty(&inode->i_sb_list))
		inode_sb_list_add(inode);
	spin_unlock(&inode_hash_lock);
	return inode;
}

struct inode *iget5_locked(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			   int (*set)(struct inode *, void *), void *data)
{
	struct inode *inode = ilookup5(sb, hashval, test, data);
	if (inode)
		return inode;

	struct inode *new_inode = alloc_inode(sb);
	if (!new_inode)
		return nullptr;
	new_inode->i_state = 0;
	inode = inode_insert5(new_inode, hashval, test, set, data);
	if (unlikely(inode != new_inode))
		destroy_inode(new_inode);
	return inode;
}

int insert_inode_locked(struct inode *inode) __no_thread_safety_analysis
{
	struct super_block *sb = inode->i_sb;
	unsigned long ino = inode->i_ino;
	struct hlist_head *head = bucket(sb, ino);

	for (;;) {
		struct inode *old = nullptr;
		spin_lock(&inode_hash_lock);
		hlist_for_each_entry(old, head, i_hash) {
			if (old->i_ino != ino || old->i_sb != sb)
				continue;
			spin_lock(&old->i_lock);
			// Dying inodes are passed over, not waited for.
			if (old->i_state & (I_FREEING | I_WILL_FREE)) {
				spin_unlock(&old->i_lock);
				continue;
			}
			break;
		}
		if (likely(!old)) {
			spin_lock(&inode->i_lock);
			inode->i_state |= I_NEW | I_IN_CREATION;
			hlist_add_head_rcu(&inode->i_hash, head);
			spin_unlock(&inode->i_lock);
			spin_unlock(&inode_hash_lock);
			return 0;
		}
		if (unlikely(old->i_state & I_IN_CREATION)) {
			spin_unlock(&old->i_lock);
			spin_unlock(&inode_hash_lock);
			return -EBUSY;
		}
		__iget(old);
		spin_unlock(&old->i_lock);
		spin_unlock(&inode_hash_lock);
		if (smp_load_acquire(&old->i_state) & I_NEW)
			wait_on_state_bit(old, I_NEW);
		bool hashed = !inode_unhashed(old);
		iput(old);
		if (hashed)
			return -EBUSY;
	}
}

int insert_inode_locked4(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			 void *data)
{
	{
		Guard<spinlock_t> guard(&inode->i_lock);
		inode->i_state |= I_IN_CREATION;
	}
	struct inode *old = inode_insert5(inode, hashval, test, nullptr, data);
	if (old != inode) {
		iput(old);
		return -EBUSY;
	}
	return 0;
}

struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			      void *data)
{
	Guard<spinlock_t> guard(&inode_hash_lock);
	struct inode *inode = find_inode(sb, bucket(sb, hashval), test, data);
	return IS_ERR(inode) ? nullptr : inode;
}

struct inode *ilookup5(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
		       void *data)
{
	struct inode *inode;
again:
	inode = ilookup5_nowait(sb, hashval, test, data);
	if (inode && !wait_new_inode(inode))
		goto again;
	return inode;
}

struct inode *ilookup(struct super_block *sb, unsigned long ino)
{
	struct inode *inode = lookup_by_ino(sb, bucket(sb, ino), ino);
	return IS_ERR(inode) ? nullptr : inode;
}

struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
				int (*match)(struct inode *, unsigned long, void *), void *data)
{
	struct inode *inode;
	Guard<spinlock_t> guard(&inode_hash_lock);
	hlist_for_each_entry(inode, bucket(sb, hashval), i_hash) {
		if (inode->i_sb != sb)
			continue;
		int mval = match(inode, hashval, data);
		if (mval == 0)
			continue;
		return mval == 1 ? inode : nullptr;
	}
	return nullptr;
}

struct inode *find_inode_rcu(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			     void *data)
{
	struct inode *inode;
	hlist_for_each_entry_rcu(inode, bucket(sb, hashval), i_hash) {
		if (inode->i_sb == sb && !(READ_ONCE(inode->i_state) & (I_FREEING | I_WILL_FREE)) &&
		    test(inode, data))
			return inode;
	}
	return nullptr;
}

struct inode *find_inode_by_ino_rcu(struct super_block *sb, unsigned long ino)
{
	struct inode *inode;
	hlist_for_each_entry_rcu(inode, bucket(sb, ino), i_hash) {
		if (inode->i_ino == ino && inode->i_sb == sb &&
		    !(READ_ONCE(inode->i_state) & (I_FREEING | I_WILL_FREE)))
			return inode;
	}
	return nullptr;
}

unsigned long iunique(struct super_block *sb, unsigned long max_reserved)
{
	unsigned long res;
	Guard<RcuRead> rcu;
	Guard<spinlock_t> guard(&iunique_lock);
	do {
		if (iunique_counter <= max_reserved)
			iunique_counter = max_reserved + 1;
		res = iunique_counter++;
	} while (!test_inode_iunique(sb, res));
	return res;
}

unsigned int get_next_ino(void)
{
	preempt_disable();
	unsigned int *p = last_ino.local();
	unsigned int res = *p;
	constexpr unsigned int LAST_INO_BATCH = 1024;
	if (unlikely((res & (LAST_INO_BATCH - 1)) == 0))
		res = (unsigned int)atomic_add_return(LAST_INO_BATCH, &shared_last_ino) - LAST_INO_BATCH;
	res++;
	// 0 is no inode number.
	if (unlikely(!res))
		res++;
	*p = res;
	preempt_enable();
	return res;
}

void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev)
{
	inode->i_mode = mode;
	if (S_ISCHR(mode)) {
		inode->i_fop = &def_chr_fops;
		inode->i_rdev = rdev;
	} else if (S_ISBLK(mode)) {
		inode->i_fop = &def_blk_fops;
		inode->i_rdev = rdev;
	} else if (S_ISFIFO(mode)) {
		inode->i_fop = &pipefifo_fops;
	} else if (!S_ISSOCK(mode)) {
		printk(KERN_DEBUG "init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode,
		       inode->i_sb->s_id, inode->i_ino);
	}
}

void iput(struct inode *inode) __no_thread_safety_analysis
{
	if (!inode)
		return;
	BUG_ON(inode->i_state & I_CLEAR);
retry:
	if (atomic_dec_and_lock(&inode->i_count, &inode->i_lock)) {
		if (inode->i_nlink && (inode->i_state & I_DIRTY_TIME)) {
			atomic_inc(&inode->i_count);
			spin_unlock(&inode->i_lock);
			mark_inode_dirty_sync(inode);
			goto retry;
		}
		iput_final(inode);
	}
}

int generic_delete_inode(struct inode *inode)
{
	return 1;
}

void clear_inode(struct inode *inode)
{
	// Nobody may be adding pages now.
	xa_lock_irq(&inode->i_data.i_pages);
	BUG_ON(inode->i_data.nrpages);
	xa_unlock_irq(&inode->i_data.i_pages);
	BUG_ON(!list_empty(&inode->i_data.private_list));
	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(inode->i_state & I_CLEAR);
	BUG_ON(!list_empty(&inode->i_wb_list));
	inode->i_state = I_FREEING | I_CLEAR;
}

void inode_add_lru(struct inode *inode)
{
	__inode_add_lru(inode, false);
}

long prune_icache_sb(struct super_block *sb, struct shrink_control *sc)
{
	LIST_HEAD(freeable);
	long freed = list_lru_walk_one(&sb->s_inode_lru, sc->nid, sc->memcg, inode_lru_isolate, &freeable,
				       &sc->nr_to_scan);
	dispose_list(&freeable);
	return freed;
}

void evict_inodes(struct super_block *sb)
{
	(void)collect_inodes(sb, true, false);
}

int invalidate_inodes(struct super_block *sb, bool kill_dirty)
{
	return collect_inodes(sb, kill_dirty, true);
}

void inc_nlink(struct inode *inode)
{
	if (unlikely(inode->i_nlink == 0)) {
		WARN_ON(!(inode->i_state & I_MAY_LINK));
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	inode->__i_nlink++;
}

// A drop at 0 links warns and leaves 0 rather than wrapping around.
void drop_nlink(struct inode *inode)
{
	if (WARN_ON(inode->i_nlink == 0))
		return;
	inode->__i_nlink--;
	if (!inode->i_nlink)
		atomic_long_inc(&inode->i_sb->s_remove_count);
}

void clear_nlink(struct inode *inode)
{
	if (inode->i_nlink) {
		inode->__i_nlink = 0;
		atomic_long_inc(&inode->i_sb->s_remove_count);
	}
}

void set_nlink(struct inode *inode, unsigned int nlink)
{
	if (!nlink) {
		clear_nlink(inode);
		return;
	}
	if (inode->i_nlink == 0)
		atomic_long_dec(&inode->i_sb->s_remove_count);
	inode->__i_nlink = nlink;
}

void inode_init_early(void)
{
	inode_hashtable = (struct hlist_head *)alloc_large_system_hash(
		"Inode-cache", sizeof(struct hlist_head), ihash_entries, 14, HASHTAB_FROM_BOOTMEM | HASHTAB_ZEROED,
		&i_hash_shift, &i_hash_mask, 0, 0);
}

void inode_init(void)
{
	inode_cachep = kmem_cache_create("inode_cache", sizeof(struct inode), 0,
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_MEM_SPREAD | SLAB_ACCOUNT, init_once);
}
}


/*
 * Timestamps, access time and ownership.
 */
namespace {
constexpr int CAP_FOWNER = 3;
constexpr int CAP_FSETID = 4;
// The open file's "no time updates" mode bit.
constexpr fmode_t FMODE_NOCMTIME_BIT = 0x800;
// The request's "must not block" flag.
constexpr int IOCB_NOWAIT_BIT = KI_NO_BLOCK;

// TODO: the version counter helpers of the simple-filesystem library; the
// lowest bit marks a value that was read and must change on update.
bool inode_maybe_inc_iversion(struct inode *inode, bool force)
{
	s64 cur = atomic64_read(&inode->i_version);
	for (;;) {
		if (!force && !(cur & 1))
			return false;
		s64 next = (cur & ~1LL) + 2;
		if (atomic64_try_cmpxchg(&inode->i_version, &cur, next))
			return true;
	}
}

inline bool timespec64_eq(const struct timespec64 &a, const struct timespec64 &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a write at now has to update; 0 for nothing.
int inode_needs_update_time(struct inode *inode, const struct timespec64 &now)
{
	int sync_it = 0;

	if (inode->i_flags & IFL_NO_CMTIME)
		return 0;
	if (!timespec64_eq(inode->i_mtime, now))
		sync_it = S_MTIME;
	if (!timespec64_eq(inode->i_ctime, now))
		sync_it |= S_CTIME;
	if ((inode->i_sb->s_flags & SBF_IVERSION) && (atomic64_read(&inode->i_version) & 1))
		sync_it |= S_VERSION;
	return sync_it;
}

int __file_update_time(struct file *file, struct timespec64 *now, int sync_mode)
{
	struct inode *inode = file_inode(file);
	int ret;

	// A mount that refuses writing has no times to keep current either.
	if (__mnt_want_write_file(file))
		return 0;
	ret = inode_update_time(inode, now, sync_mode);
	__mnt_drop_write_file(file);
	return ret;
}

int __remove_privs(struct user_namespace *mnt_userns, struct dentry *dentry, int kill)
{
	struct iattr newattrs = {};

	newattrs.ia_valid = IA_FORCE | kill;
	return notify_change(mnt_userns, dentry, &newattrs, nullptr);
}

int __file_remove_privs(struct file *file, unsigned int flags)
{
	struct dentry *dentry = file->f_path.dentry;
	struct inode *inode = file_inode(file);
	int error = 0;
	int kill;

	if ((dentry->d_flags & DFL_OP_REAL) && dentry->d_op->d_real)
		dentry = dentry->d_op->d_real(dentry, nullptr);
	if ((inode->i_flags & IFL_NO_PRIVS) || !S_ISREG(inode->i_mode))
		return 0;

	kill = dentry_needs_remove_privs(file->f_path.mnt->mnt_userns, dentry);
	if (kill < 0)
		return kill;
	if (kill) {
		if (flags & IOCB_NOWAIT_BIT)
			return -EAGAIN;
		error = __remove_privs(file->f_path.mnt->mnt_userns, dentry, kill);
	}
	// Nothing set-id on a filesystem that promises none: skip the test next time.
	if (!error && !(inode->i_mode & (S_ISUID | S_ISGID)) && (inode->i_sb->s_flags & SBF_NOSEC))
		inode->i_flags |= IFL_NO_PRIVS;
	return error;
}

int file_modified_flags(struct file *file, int flags)
{
	int ret;
	struct inode *inode = file_inode(file);
	struct timespec64 now = current_time(inode);

	ret = __file_remove_privs(file, flags);
	if (ret)
		return ret;
	if (unlikely(file->f_mode & FMODE_NOCMTIME_BIT) || (inode->i_flags & IFL_NO_CMTIME))
		return 0;
	ret = inode_needs_update_time(inode, now);
	if (ret <= 0)
		return ret;
	if (flags & IOCB_NOWAIT_BIT)
		return -EAGAIN;
	// Data written under times the mount may not update would leave them
	// stale: fail the write instead.
	int err = __mnt_want_write_file(file);
	if (err)
		return err;
	err = inode_update_time(inode, &now, ret);
	__mnt_drop_write_file(file);
	return err;
}
} // namespace

extern "C" {
struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned int gran = sb->s_time_gran;

	if (t.tv_sec >= sb->s_time_max)
		t.tv_sec = sb->s_time_max;
	else if (t.tv_sec < sb->s_time_min)
		t.tv_sec = sb->s_time_min;
	if (t.tv_sec == sb->s_time_max || t.tv_sec == sb->s_time_min)
		t.tv_nsec = 0;

	if (likely(gran == 1))
		;
	else if (gran == NSEC_PER_SEC)
		t.tv_nsec = 0;
	else if (gran > 1 && gran < NSEC_PER_SEC)
		t.tv_nsec -= t.tv_nsec % gran;
	else
		WARN(1, "invalid file time granularity: %u", gran);
	return t;
}

struct timespec64 current_time(struct inode *inode)
{
	struct timespec64 now;

	ktime_get_coarse_real_ts64(&now);
	if (unlikely(!inode->i_sb)) {
		WARN(1, "current_time() called with uninitialized super_block in the inode");
		return now;
	}
	return timestamp_truncate(now, inode);
}

struct timespec64 inode_set_ctime_current(struct inode *inode)
{
	struct timespec64 now = current_time(inode);

	inode->i_ctime = now;
	return now;
}

bool atime_needs_update(const struct path *path, struct inode *inode)
{
	struct vfsmount *mnt = path->mnt;
	struct timespec64 now;

	if (inode->i_flags & IFL_NOATIME)
		return false;
	// Ids the filesystem cannot store: writing back the inode would corrupt them.
	if (HAS_UNMAPPED_ID(mnt->mnt_userns, inode))
		return false;
	if (inode->i_sb->s_flags & (SBF_READONLY | SBF_NOATIME))
		return false;
	if ((inode->i_sb->s_flags & SBF_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;
	if (mnt->mnt_flags & MNTF_NOATIME)
		return false;
	if ((mnt->mnt_flags & MNTF_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;

	now = current_time(inode);
	if (mnt->mnt_flags & MNTF_RELATIME) {
		// Relative: only after a change, or once a day.
		if (timespec64_compare(&inode->i_mtime, &inode->i_atime) < 0 &&
		    timespec64_compare(&inode->i_ctime, &inode->i_atime) < 0 &&
		    (s32)(now.tv_sec - inode->i_atime.tv_sec) < 24 * 60 * 60)
			return false;
	}
	if (timespec64_eq(inode->i_atime, now))
		return false;
	return true;
}

void touch_atime(const struct path *path)
{
	struct vfsmount *mnt = path->mnt;
	struct inode *inode = path->dentry->d_inode;
	struct timespec64 now;

	if (!atime_needs_update(path, inode))
		return;
	// Never wait for a frozen filesystem for an access time.
	if (!sb_start_write_trylock(inode->i_sb))
		return;
	if (__mnt_want_write(mnt) != 0)
		goto skip_update;
	now = current_time(inode);
	(void)inode_update_time(inode, &now, S_ATIME);
	__mnt_drop_write(mnt);
skip_update:
	sb_end_write(inode->i_sb);
}

// The access time of a read, unless the opener asked for none.
void file_accessed(struct file *file)
{
	if (!(file->f_flags & OF_NOATIME))
		touch_atime(&file->f_path);
}

int generic_update_time(struct inode *inode, struct timespec64 *time, int flags)
{
	int dirty_flags = 0;

	if (flags & (S_ATIME | S_CTIME | S_MTIME)) {
		if (flags & S_ATIME)
			inode->i_atime = *time;
		if (flags & S_CTIME)
			inode->i_ctime = *time;
		if (flags & S_MTIME)
			inode->i_mtime = *time;
		dirty_flags = (inode->i_sb->s_flags & SBF_LAZYTIME) ? I_DIRTY_TIME : I_DIRTY_SYNC;
	}
	if ((flags & S_VERSION) && inode_maybe_inc_iversion(inode, false))
		dirty_flags |= I_DIRTY_SYNC;
	__mark_inode_dirty(inode, dirty_flags);
	return 0;
}

int inode_update_time(struct inode *inode, struct timespec64 *time, int flags)
{
	if (inode->i_op->update_time)
		return inode->i_op->update_time(inode, time, flags);
	return generic_update_time(inode, time, flags);
}

int file_update_time(struct file *file)
{
	struct inode *inode = file_inode(file);
	struct timespec64 now = current_time(inode);
	int ret = inode_needs_update_time(inode, now);

	if (ret <= 0)
		return ret;
	return __file_update_time(file, &now, ret);
}

int file_modified(struct file *file) { return file_modified_flags(file, 0); }

int kiocb_modified(struct kiocb *iocb) { return file_modified_flags(iocb->ki_filp, iocb->ki_flags); }

int file_remove_privs(struct file *file) { return __file_remove_privs(file, 0); }

int dentry_needs_remove_privs(struct user_namespace *mnt_userns, struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	int mask = 0;
	int ret;

	if (inode->i_flags & IFL_NO_PRIVS)
		return 0;
	mask = setattr_should_drop_suidgid(mnt_userns, inode);
	ret = security_inode_need_killpriv(dentry);
	if (ret < 0)
		return ret;
	if (ret)
		mask |= IA_KILL_PRIV;
	return mask;
}

void inode_init_owner(struct user_namespace *mnt_userns, struct inode *inode, const struct inode *dir,
		      umode_t mode)
{
	struct user_namespace *fs_userns = i_user_ns(inode);

	inode->i_uid = mapped_kuid_user(mnt_userns, fs_userns, current_fsuid());
	if (dir && (dir->i_mode & S_ISGID)) {
		// Set-group-id directories hand their group down.
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else {
		inode->i_gid = mapped_kgid_user(mnt_userns, fs_userns, current_fsgid());
	}
	inode->i_mode = mode;
}

bool inode_owner_or_capable(struct user_namespace *mnt_userns, const struct inode *inode)
{
	struct user_namespace *ns;
	kuid_t i_uid = i_uid_into_mnt(mnt_userns, inode);

	if (uid_eq(current_fsuid(), i_uid))
		return true;
	ns = current_user_ns();
	return kuid_has_mapping(ns, i_uid) && ns_capable(ns, CAP_FOWNER);
}

bool in_group_or_capable(struct user_namespace *mnt_userns, const struct inode *inode, kgid_t gid)
{
	if (in_group_p(gid))
		return true;
	return capable_wrt_inode_uidgid(mnt_userns, inode, CAP_FSETID);
}

umode_t mode_strip_sgid(struct user_namespace *mnt_userns, const struct inode *dir, umode_t mode)
{
	if ((mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP))
		return mode;
	if (S_ISDIR(mode) || !dir || !(dir->i_mode & S_ISGID))
		return mode;
	if (in_group_or_capable(mnt_userns, dir, i_gid_into_mnt(mnt_userns, dir)))
		return mode;
	return mode & ~S_ISGID;
}

void inode_dio_wait(struct inode *inode)
{
	if (!atomic_read(&inode->i_dio_count))
		return;
	wait_event(*state_waitqueue(inode), !atomic_read(&inode->i_dio_count));
}

void __inode_add_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks += bytes >> 9;
	bytes &= 511;
	inode->i_bytes += bytes;
	if (inode->i_bytes >= 512) {
		inode->i_blocks++;
		inode->i_bytes -= 512;
	}
}

void inode_add_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	__inode_add_bytes(inode, bytes);
	spin_unlock(&inode->i_lock);
}

void __inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks -= bytes >> 9;
	bytes &= 511;
	if (inode->i_bytes < bytes) {
		inode->i_blocks--;
		inode->i_bytes += 512;
	}
	inode->i_bytes -= bytes;
}

void inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	__inode_sub_bytes(inode, bytes);
	spin_unlock(&inode->i_lock);
}

loff_t inode_get_bytes(struct inode *inode)
{
	loff_t ret;

	spin_lock(&inode->i_lock);
	ret = ((loff_t)inode->i_blocks << 9) + inode->i_bytes;
	spin_unlock(&inode->i_lock);
	return ret;
}

void inode_set_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks = bytes >> 9;
	inode->i_bytes = bytes & 511;
}

bool inode_needs_sync(struct inode *inode)
{
	if ((inode->i_sb->s_flags & SBF_SYNCWRITE) || (inode->i_flags & IFL_SYNC))
		return true;
	if (S_ISDIR(inode->i_mode) && ((inode->i_sb->s_flags & SBF_DIRSYNC) || (inode->i_flags & IFL_DIRSYNC)))
		return true;
	return false;
}

void inode_nohighmem(struct inode *inode) { mapping_set_gfp_mask(inode->i_mapping, GFP_USER); }

void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask)
{
	WARN_ON_ONCE(flags & ~mask);
	unsigned int old = READ_ONCE(inode->i_flags);
	while (!__atomic_compare_exchange_n(&inode->i_flags, &old, (old & ~mask) | flags, false, __ATOMIC_SEQ_CST,
					    __ATOMIC_RELAXED))
		;
}

void lock_two_nondirectories(struct inode *a, struct inode *b) __no_thread_safety_analysis
{
	if (a > b) {
		struct inode *t = a;
		a = b;
		b = t;
	}
	if (a && !S_ISDIR(a->i_mode))
		down_write(&a->i_rwsem);
	if (b && !S_ISDIR(b->i_mode) && b != a)
		down_write(&b->i_rwsem);
}

void unlock_two_nondirectories(struct inode *a, struct inode *b) __no_thread_safety_analysis
{
	if (a && !S_ISDIR(a->i_mode))
		up_write(&a->i_rwsem);
	if (b && !S_ISDIR(b->i_mode) && b != a)
		up_write(&b->i_rwsem);
}

void lock_two_inodes(struct inode *inode1, struct inode *inode2, unsigned subclass1,
		     unsigned subclass2) __no_thread_safety_analysis
{
	if (!inode1 || !inode2) {
		// TODO: lock subclasses label locks for dependency checking once it exists.
		struct inode *only = inode1 ? inode1 : inode2;
		if (only)
			down_write(&only->i_rwsem);
		return;
	}
	// A directory first: the other may live inside it.
	if (S_ISDIR(inode1->i_mode) == S_ISDIR(inode2->i_mode)) {
		if (inode1 > inode2) {
			struct inode *t = inode1;
			inode1 = inode2;
			inode2 = t;
		}
	} else if (!S_ISDIR(inode1->i_mode)) {
		struct inode *t = inode1;
		inode1 = inode2;
		inode2 = t;
	}
	down_write(&inode1->i_rwsem);
	if (inode2 != inode1)
		down_write(&inode2->i_rwsem);
}
}
