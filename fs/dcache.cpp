/*
 * The dentry cache: names in directories tied to inodes, a global hash for
 * lock-free lookups, in-lookup entries that make concurrent lookups of one
 * missing name wait for each other, and the per-superblock LRU that keeps
 * unused entries until memory pressure or unmount reclaims them.
 *
 * Every reference-count change takes the dentry lock (it sleeps here, so
 * there is no lock-free count path). Readers of names, parents and inodes
 * run under RCU and validate with d_seq and rename_lock; a reader that meets
 * a writer takes and releases the writer's lock once instead of spinning.
 */
#include <telvo/fs.h>
#include <telvo/file.h>
#include <telvo/cdev.h>
#include <telvo/dcache.h>
#include <telvo/path.h>
#include <telvo/slab.h>
#include <telvo/memblock.h>
#include <telvo/list_lru.h>
#include <telvo/percpu.h>
#include <telvo/preempt.h>
#include <telvo/sched.h>
#include <telvo/wait.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/init.h>
#include <telvo/kstrtox.h>
#include <telvo/sysctl.h>
#include <telvo/string.h>
#include <telvo/stat.h>
#include <telvo/security.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/sprintf.h>
#include <telvo/shrinker.h>
#include <stddef.h>
#include <telvo/mount.h>
#include "internal.h"

extern "C" {
constinit seqlock_t rename_lock = __SEQLOCK_UNLOCKED(rename_lock);
constinit const struct qstr slash_name = QSTR_INIT("/", 1);
constinit const struct qstr empty_name = QSTR_INIT("", 0);
constinit struct dentry_stat_t dentry_stat = { .age_limit = 45 };
constinit int sysctl_vfs_cache_pressure = 100;
constinit struct kmem_cache *names_cachep;
constinit unsigned int d_hash_shift;
constinit struct hlist_bl_head *dentry_hashtable;
}

namespace {
constinit struct kmem_cache *dentry_cache;
constinit unsigned long dhash_entries;

#define IN_LOOKUP_SHIFT 10
constinit struct hlist_bl_head in_lookup_hashtable[1 << IN_LOOKUP_SHIFT];

constinit DEFINE_PER_CPU(long, nr_dentry) = {};
constinit DEFINE_PER_CPU(long, nr_dentry_unused) = {};
constinit DEFINE_PER_CPU(long, nr_dentry_negative) = {};

// A long name, shared by dentries and snapshots after a move.
struct external_name {
	union {
		atomic_t count;
		struct callback_head head;
	} u;
	unsigned char name[];
};

struct external_name *external_name(struct dentry *dentry)
{
	return container_of(dentry->d_name.name, struct external_name, name);
}

bool dname_external(const struct dentry *dentry)
{
	return dentry->d_name.name != dentry->d_iname;
}

struct hlist_bl_head *d_hash(unsigned int hash)
{
	return dentry_hashtable + (hash >> d_hash_shift);
}

struct hlist_bl_head *in_lookup_hash(const struct dentry *parent, unsigned int hash)
{
	hash += (unsigned long)parent / 64;
	return in_lookup_hashtable + ((u32)(hash * 0x61C88647u) >> (32 - IN_LOOKUP_SHIFT));
}

// Compares ct bytes of a name published with its NUL; the tail word is
// compared only in the bytes that remain, so nothing past the name is read
// from the cached side.
int dentry_string_cmp(const unsigned char *cs, const unsigned char *ct, unsigned tcount)
{
	while (tcount >= sizeof(u32)) {
		u32 a, b;
		memcpy(&a, cs, sizeof(a));
		memcpy(&b, ct, sizeof(b));
		if (a != b)
			return 1;
		cs += sizeof(u32);
		ct += sizeof(u32);
		tcount -= sizeof(u32);
	}
	while (tcount--) {
		if (*cs++ != *ct++)
			return 1;
	}
	return 0;
}

int dentry_cmp(const struct dentry *dentry, const unsigned char *ct, unsigned tcount)
{
	const unsigned char *cs = (const unsigned char *)smp_load_acquire(&dentry->d_name.name);
	return dentry_string_cmp(cs, ct, tcount);
}

// A reader that meets a write in progress waits for the writer's lock once.
unsigned int d_seq_sample(struct dentry *dentry)
{
	unsigned int seq = __atomic_load_n(&dentry->d_seq.sequence, __ATOMIC_ACQUIRE);
	if (seq & 1) {
		rt_spin_lock_unlock(&dentry->d_lockref.lock);
		seq = __atomic_load_n(&dentry->d_seq.sequence, __ATOMIC_ACQUIRE);
	}
	smp_rmb();
	return seq & ~1u;
}

void dentry_free_rcu(struct callback_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);
	kmem_cache_free(dentry_cache, dentry);
}

void external_dentry_free_rcu(struct callback_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);
	kfree(external_name(dentry));
	kmem_cache_free(dentry_cache, dentry);
}

void external_name_free_rcu(struct callback_head *head)
{
	kfree(container_of(head, struct external_name, u.head));
}

void put_external_name(struct external_name *name)
{
	if (atomic_dec_and_test(&name->u.count))
		call_rcu(&name->u.head, external_name_free_rcu);
}

void dentry_free(struct dentry *dentry)
{
	WARN_ON(!hlist_unhashed(&dentry->d_u.d_alias));
	if (unlikely(dname_external(dentry))) {
		struct external_name *p = external_name(dentry);
		if (likely(atomic_dec_and_test(&p->u.count))) {
			call_rcu(&dentry->d_u.d_rcu, external_dentry_free_rcu);
			return;
		}
	}
	if (dentry->d_flags & DFL_NORCU)
		dentry_free_rcu(&dentry->d_u.d_rcu);
	else
		call_rcu(&dentry->d_u.d_rcu, dentry_free_rcu);
}

unsigned int d_flags_for_inode(struct inode *inode)
{
	unsigned int add_flags = DFL_TYPE_REGULAR;

	if (!inode)
		return DFL_TYPE_NEGATIVE;
	if (S_ISDIR(inode->i_mode)) {
		add_flags = DFL_TYPE_DIRECTORY;
		if (unlikely(!(inode->i_opflags & IOPF_HAS_LOOKUP))) {
			if (unlikely(!inode->i_op->lookup))
				add_flags = DFL_TYPE_AUTODIR;
			else
				inode->i_opflags |= IOPF_HAS_LOOKUP;
		}
		goto type_determined;
	}
	if (unlikely(!(inode->i_opflags & IOPF_NO_GET_LINK))) {
		if (unlikely(inode->i_op->get_link)) {
			add_flags = DFL_TYPE_SYMLINK;
			goto type_determined;
		}
		inode->i_opflags |= IOPF_NO_GET_LINK;
	}
	if (unlikely(!S_ISREG(inode->i_mode)))
		add_flags = DFL_TYPE_SPECIAL;
type_determined:
	if (unlikely(inode->i_flags & IFL_AUTOMOUNT))
		add_flags |= DFL_NEED_AUTOMOUNT;
	return add_flags;
}

// Stored with release ordering after d_inode, so lock-free readers that
// see the type also see the inode.
void __d_set_inode_and_type(struct dentry *dentry, struct inode *inode, unsigned type_flags)
{
	dentry->d_inode = inode;
	unsigned flags = READ_ONCE(dentry->d_flags);
	flags &= ~(DFL_TYPE_MASK | DFL_FALLTHRU);
	flags |= type_flags;
	smp_store_release(&dentry->d_flags, flags);
}

void __d_clear_type_and_inode(struct dentry *dentry)
{
	unsigned flags = READ_ONCE(dentry->d_flags);
	flags &= ~(DFL_TYPE_MASK | DFL_FALLTHRU);
	WRITE_ONCE(dentry->d_flags, flags);
	dentry->d_inode = nullptr;
	if (dentry->d_flags & DFL_LRU_LIST && !(dentry->d_flags & DFL_SHRINK_LIST))
		percpu_count(nr_dentry_negative, 1);
}

void d_set_parent_watched(struct dentry *dentry)
{
	struct inode *dir = dentry->d_parent->d_inode;
	u32 mask = dir ? READ_ONCE(dir->i_fsnotify_mask) : 0;
	if ((mask & 0x8000000) && (mask & 0x7103f))
		dentry->d_flags |= DFL_PARENT_WATCHED;
	else
		dentry->d_flags &= ~DFL_PARENT_WATCHED;
}

void __d_instantiate(struct dentry *dentry, struct inode *inode) __no_thread_safety_analysis
{
	unsigned add_flags = d_flags_for_inode(inode);
	WARN_ON(d_in_lookup(dentry));

	spin_lock(&dentry->d_lockref.lock);
	if (dentry->d_flags & DFL_LRU_LIST && !(dentry->d_flags & DFL_SHRINK_LIST))
		percpu_count(nr_dentry_negative, -1);
	hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	write_seqcount_begin(&dentry->d_seq);
	__d_set_inode_and_type(dentry, inode, add_flags);
	write_seqcount_end(&dentry->d_seq);
	d_set_parent_watched(dentry);
	spin_unlock(&dentry->d_lockref.lock);
}

void __d_rehash(struct dentry *entry)
{
	struct hlist_bl_head *b = d_hash(entry->d_name.hash);

	hlist_bl_lock(b);
	hlist_bl_add_head_rcu(&entry->d_hash, b);
	hlist_bl_unlock(b);
}

// Directory-add sections: odd i_dir_seq while an in-lookup dentry turns
// into a hashed result.
unsigned start_dir_add(struct inode *dir)
{
	preempt_disable();
	for (;;) {
		unsigned n = READ_ONCE(dir->i_dir_seq);
		if (!(n & 1) && __atomic_compare_exchange_n(&dir->i_dir_seq, &n, n + 1, false, __ATOMIC_SEQ_CST,
							    __ATOMIC_RELAXED))
			return n;
		cpu_relax();
	}
}

void end_dir_add(struct inode *dir, unsigned n, struct wait_queue_head *d_wait)
{
	smp_store_release(&dir->i_dir_seq, n + 2);
	preempt_enable();
	if (d_wait)
		wake_up_all(d_wait);
}

// The dentry lock is held.
struct wait_queue_head *__d_lookup_unhash(struct dentry *dentry)
{
	struct hlist_bl_head *b = in_lookup_hash(dentry->d_parent, dentry->d_name.hash);

	hlist_bl_lock(b);
	dentry->d_flags &= ~DFL_PAR_LOOKUP;
	__hlist_bl_del(&dentry->d_u.d_in_lookup_hash);
	struct wait_queue_head *d_wait = dentry->d_wait;
	dentry->d_wait = nullptr;
	hlist_bl_unlock(b);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	INIT_LIST_HEAD(&dentry->d_lru);
	return d_wait;
}

// Sleeps with the dentry lock dropped until the lookup ends. The entry
// stays on the looker's queue, which is never touched after the wake-up.
void d_wait_lookup(struct dentry *dentry) __no_thread_safety_analysis
{
	if (d_in_lookup(dentry)) {
		DECLARE_WAITQUEUE(wait, current);
		add_wait_queue(dentry->d_wait, &wait);
		do {
			set_current_state(TASK_UNINTERRUPTIBLE);
			spin_unlock(&dentry->d_lockref.lock);
			schedule();
			spin_lock(&dentry->d_lockref.lock);
		} while (d_in_lookup(dentry));
		__set_current_state(TASK_RUNNING);
	}
}

/*
 * LRU bookkeeping, all under the dentry lock.
 */
#define D_FLAG_VERIFY(dentry, x) WARN_ON_ONCE(((dentry)->d_flags & (DFL_LRU_LIST | DFL_SHRINK_LIST)) != (x))

void d_lru_add(struct dentry *dentry)
{
	D_FLAG_VERIFY(dentry, 0);
	dentry->d_flags |= DFL_LRU_LIST;
	percpu_count(nr_dentry_unused, 1);
	if (d_is_negative(dentry))
		percpu_count(nr_dentry_negative, 1);
	WARN_ON_ONCE(!list_lru_add(&dentry->d_sb->s_dentry_lru, &dentry->d_lru));
}

void d_lru_del(struct dentry *dentry)
{
	D_FLAG_VERIFY(dentry, DFL_LRU_LIST);
	dentry->d_flags &= ~DFL_LRU_LIST;
	percpu_count(nr_dentry_unused, -1);
	if (d_is_negative(dentry))
		percpu_count(nr_dentry_negative, -1);
	WARN_ON_ONCE(!list_lru_del(&dentry->d_sb->s_dentry_lru, &dentry->d_lru));
}

void d_shrink_del(struct dentry *dentry)
{
	D_FLAG_VERIFY(dentry, DFL_SHRINK_LIST | DFL_LRU_LIST);
	list_del_init(&dentry->d_lru);
	dentry->d_flags &= ~(DFL_SHRINK_LIST | DFL_LRU_LIST);
	percpu_count(nr_dentry_unused, -1);
}

void d_shrink_add(struct dentry *dentry, struct list_head *list)
{
	D_FLAG_VERIFY(dentry, 0);
	list_add(&dentry->d_lru, list);
	dentry->d_flags |= DFL_SHRINK_LIST | DFL_LRU_LIST;
	percpu_count(nr_dentry_unused, 1);
}

void d_lru_isolate(struct list_lru_one *lru, struct dentry *dentry)
{
	D_FLAG_VERIFY(dentry, DFL_LRU_LIST);
	dentry->d_flags &= ~DFL_LRU_LIST;
	percpu_count(nr_dentry_unused, -1);
	if (d_is_negative(dentry))
		percpu_count(nr_dentry_negative, -1);
	list_lru_isolate(lru, &dentry->d_lru);
}

void d_lru_shrink_move(struct list_lru_one *lru, struct dentry *dentry, struct list_head *list)
{
	D_FLAG_VERIFY(dentry, DFL_LRU_LIST);
	dentry->d_flags |= DFL_SHRINK_LIST;
	if (d_is_negative(dentry))
		percpu_count(nr_dentry_negative, -1);
	list_lru_isolate_move(lru, &dentry->d_lru, list);
}

// Lets go of the inode; releases the dentry lock and i_lock.
void dentry_unlink_inode(struct dentry *dentry) __no_thread_safety_analysis
{
	struct inode *inode = dentry->d_inode;

	write_seqcount_begin(&dentry->d_seq);
	__d_clear_type_and_inode(dentry);
	hlist_del_init(&dentry->d_u.d_alias);
	write_seqcount_end(&dentry->d_seq);
	spin_unlock(&dentry->d_lockref.lock);
	spin_unlock(&inode->i_lock);
	// TODO: delete-self notification and mark removal once file-change
	// notification exists.
	if (dentry->d_op && dentry->d_op->d_iput)
		dentry->d_op->d_iput(dentry, inode);
	else
		iput(inode);
}

/*
 * Kills a dentry with its lock, its parent's lock and (positive) the
 * inode's i_lock held; releases them all.
 */
void __dentry_kill(struct dentry *dentry) __no_thread_safety_analysis
{
	struct dentry *parent = IS_ROOT(dentry) ? nullptr : dentry->d_parent;

	lockref_mark_dead(&dentry->d_lockref);
	if (dentry->d_flags & DFL_OP_PRUNE)
		dentry->d_op->d_prune(dentry);
	if (dentry->d_flags & DFL_LRU_LIST) {
		if (!(dentry->d_flags & DFL_SHRINK_LIST))
			d_lru_del(dentry);
	}
	__d_drop(dentry);

	// A walk resuming from here must not land on a cursor that may move.
	dentry->d_flags |= DFL_KILLED;
	if (dentry->d_child.next != &dentry->d_child) {
		struct list_head *next = dentry->d_child.next;
		__list_del(dentry->d_child.prev, next);
		if (parent) {
			while (next != &parent->d_subdirs &&
			       (list_entry(next, struct dentry, d_child)->d_flags & DFL_CURSOR))
				next = next->next;
		}
		dentry->d_child.next = next;
		dentry->d_child.prev = nullptr;
	}
	if (parent)
		spin_unlock(&parent->d_lockref.lock);
	if (dentry->d_inode)
		dentry_unlink_inode(dentry);
	else
		spin_unlock(&dentry->d_lockref.lock);
	percpu_count(nr_dentry, -1);
	if (dentry->d_op && dentry->d_op->d_release)
		dentry->d_op->d_release(dentry);

	spin_lock(&dentry->d_lockref.lock);
	if (dentry->d_flags & DFL_SHRINK_LIST) {
		dentry->d_flags |= DFL_MAY_FREE;
		spin_unlock(&dentry->d_lockref.lock);
	} else {
		spin_unlock(&dentry->d_lockref.lock);
		dentry_free(dentry);
	}
}

// Locks the parent of a locked dentry in order; null for a root.
struct dentry *__lock_parent(struct dentry *dentry) __no_thread_safety_analysis
{
	struct dentry *parent;

	rcu_read_lock();
	spin_unlock(&dentry->d_lockref.lock);
again:
	parent = READ_ONCE(dentry->d_parent);
	spin_lock(&parent->d_lockref.lock);
	if (unlikely(parent != dentry->d_parent)) {
		spin_unlock(&parent->d_lockref.lock);
		goto again;
	}
	rcu_read_unlock();
	if (parent != dentry)
		spin_lock(&dentry->d_lockref.lock);
	else
		parent = nullptr;
	return parent;
}

struct dentry *lock_parent(struct dentry *dentry) __no_thread_safety_analysis
{
	struct dentry *parent = dentry->d_parent;
	if (IS_ROOT(dentry))
		return nullptr;
	if (likely(spin_trylock(&parent->d_lockref.lock)))
		return parent;
	return __lock_parent(dentry);
}

bool retain_dentry(struct dentry *dentry)
{
	WARN_ON(d_in_lookup(dentry));
	if (unlikely(d_unhashed(dentry)))
		return false;
	if (unlikely(dentry->d_flags & DFL_DISCONNECTED))
		return false;
	if (unlikely(dentry->d_flags & DFL_OP_DELETE)) {
		if (dentry->d_op->d_delete(dentry))
			return false;
	}
	if (unlikely(dentry->d_flags & DFL_DONTCACHE))
		return false;
	// Stays cached: count 0 on the LRU, second chance on a later use.
	dentry->d_lockref.count = 0;
	if (unlikely(!(dentry->d_flags & DFL_LRU_LIST)))
		d_lru_add(dentry);
	else if (unlikely(!(dentry->d_flags & DFL_REFERENCED)))
		dentry->d_flags |= DFL_REFERENCED;
	return true;
}

/*
 * Takes i_lock and the parent's lock around a locked dentry whose count is
 * 1 and that retain_dentry let go. Returns the parent to continue with,
 * or null when the dentry must not die after all (all locks dropped).
 */
bool lock_for_kill(struct dentry *dentry) __no_thread_safety_analysis
{
	struct inode *inode = dentry->d_inode;
	struct dentry *parent = nullptr;
	bool dropped = false;

	if (inode && unlikely(!spin_trylock(&inode->i_lock))) {
		spin_unlock(&dentry->d_lockref.lock);
		spin_lock(&inode->i_lock);
		spin_lock(&dentry->d_lockref.lock);
		dropped = true;
	}
	if (!IS_ROOT(dentry)) {
		parent = dentry->d_parent;
		if (unlikely(!spin_trylock(&parent->d_lockref.lock))) {
			parent = __lock_parent(dentry);
			dropped = true;
		}
	}
	if (unlikely(dentry->d_inode != inode)) {
		// A negative dentry became positive meanwhile: take its i_lock in order.
		if (parent)
			spin_unlock(&parent->d_lockref.lock);
		if (inode)
			spin_unlock(&inode->i_lock);
		inode = dentry->d_inode;
		spin_unlock(&dentry->d_lockref.lock);
		if (inode)
			spin_lock(&inode->i_lock);
		spin_lock(&dentry->d_lockref.lock);
		parent = lock_parent(dentry);
		dropped = true;
		if (unlikely(dentry->d_inode != inode))
			goto busy;
	}
	if (!dropped)
		return true;
	if (unlikely(dentry->d_lockref.count != 1)) {
		dentry->d_lockref.count--;
		goto busy;
	}
	if (unlikely(retain_dentry(dentry)))
		goto busy;
	return true;
busy:
	if (parent)
		spin_unlock(&parent->d_lockref.lock);
	if (inode)
		spin_unlock(&inode->i_lock);
	spin_unlock(&dentry->d_lockref.lock);
	return false;
}

/*
 * The count part of a put. True: done, lock released. False: the dentry
 * lock is held and the count is 1 (the last reference).
 */
bool fast_dput(struct dentry *dentry) __no_thread_safety_analysis
{
	spin_lock(&dentry->d_lockref.lock);
	if (dentry->d_flags & DFL_OP_DELETE) {
		if (dentry->d_lockref.count > 1) {
			dentry->d_lockref.count--;
			spin_unlock(&dentry->d_lockref.lock);
			return true;
		}
		return false;
	}
	if (WARN_ON_ONCE(dentry->d_lockref.count <= 0)) {
		spin_unlock(&dentry->d_lockref.lock);
		return true;
	}
	if (--dentry->d_lockref.count > 0) {
		spin_unlock(&dentry->d_lockref.lock);
		return true;
	}
	dentry->d_lockref.count = 1;
	return false;
}

// The dentry lock is held.
void __dput_to_list(struct dentry *dentry, struct list_head *list)
{
	if (dentry->d_flags & DFL_SHRINK_LIST) {
		--dentry->d_lockref.count;
	} else {
		if (dentry->d_flags & DFL_LRU_LIST)
			d_lru_del(dentry);
		if (!--dentry->d_lockref.count)
			d_shrink_add(dentry, list);
	}
}

/*
 * The kill locks of a dispose-list entry whose lock is held: fails when it
 * is in use again. A failure keeps only the dentry lock.
 */
bool shrink_lock_dentry(struct dentry *dentry) __no_thread_safety_analysis
{
	struct inode *inode;
	struct dentry *parent;

	if (dentry->d_lockref.count)
		return false;
	inode = dentry->d_inode;
	if (inode && unlikely(!spin_trylock(&inode->i_lock))) {
		spin_unlock(&dentry->d_lockref.lock);
		spin_lock(&inode->i_lock);
		spin_lock(&dentry->d_lockref.lock);
		if (unlikely(dentry->d_lockref.count))
			goto drop_inode;
		if (unlikely(inode != dentry->d_inode))
			goto drop_inode;
	}
	parent = dentry->d_parent;
	if (IS_ROOT(dentry) || likely(spin_trylock(&parent->d_lockref.lock)))
		return true;

	spin_unlock(&dentry->d_lockref.lock);
	spin_lock(&parent->d_lockref.lock);
	if (unlikely(parent != dentry->d_parent)) {
		spin_unlock(&parent->d_lockref.lock);
		spin_lock(&dentry->d_lockref.lock);
		goto drop_inode;
	}
	spin_lock(&dentry->d_lockref.lock);
	if (likely(!dentry->d_lockref.count))
		return true;
	spin_unlock(&parent->d_lockref.lock);
drop_inode:
	if (inode)
		spin_unlock(&inode->i_lock);
	return false;
}

enum lru_status dentry_lru_isolate(struct list_head *item, struct list_lru_one *lru, spinlock_t *lru_lock,
				   void *arg) __no_thread_safety_analysis
{
	struct list_head *freeable = (struct list_head *)arg;
	struct dentry *dentry = container_of(item, struct dentry, d_lru);

	if (!spin_trylock(&dentry->d_lockref.lock))
		return LRU_SKIP;
	if (dentry->d_lockref.count) {
		d_lru_isolate(lru, dentry);
		spin_unlock(&dentry->d_lockref.lock);
		return LRU_REMOVED;
	}
	if (dentry->d_flags & DFL_REFERENCED) {
		dentry->d_flags &= ~DFL_REFERENCED;
		spin_unlock(&dentry->d_lockref.lock);
		return LRU_ROTATE;
	}
	d_lru_shrink_move(lru, dentry, freeable);
	spin_unlock(&dentry->d_lockref.lock);
	return LRU_REMOVED;
}

enum lru_status dentry_lru_isolate_shrink(struct list_head *item, struct list_lru_one *lru,
					  spinlock_t *lru_lock, void *arg) __no_thread_safety_analysis
{
	struct list_head *freeable = (struct list_head *)arg;
	struct dentry *dentry = container_of(item, struct dentry, d_lru);

	if (!spin_trylock(&dentry->d_lockref.lock))
		return LRU_SKIP;
	d_lru_shrink_move(lru, dentry, freeable);
	spin_unlock(&dentry->d_lockref.lock);
	return LRU_REMOVED;
}

struct select_data {
	struct dentry *start;
	union {
		long found;
		struct dentry *victim;
	};
	struct list_head dispose;
};

enum d_walk_ret select_collect(void *_data, struct dentry *dentry)
{
	struct select_data *data = (struct select_data *)_data;
	enum d_walk_ret ret = D_WALK_CONTINUE;

	if (data->start == dentry)
		goto out;
	if (dentry->d_flags & DFL_SHRINK_LIST) {
		data->found++;
	} else {
		if (dentry->d_flags & DFL_LRU_LIST)
			d_lru_del(dentry);
		if (!dentry->d_lockref.count) {
			d_shrink_add(dentry, &data->dispose);
			data->found++;
		}
	}
	// Yield between batches once something is collected.
	if (!list_empty(&data->dispose))
		ret = need_resched() ? D_WALK_QUIT : D_WALK_NORETRY;
out:
	return ret;
}

enum d_walk_ret select_collect2(void *_data, struct dentry *dentry)
{
	struct select_data *data = (struct select_data *)_data;
	enum d_walk_ret ret = D_WALK_CONTINUE;

	if (data->start == dentry)
		goto out;
	if (dentry->d_flags & DFL_SHRINK_LIST) {
		if (!dentry->d_lockref.count) {
			rcu_read_lock();
			data->victim = dentry;
			return D_WALK_QUIT;
		}
	} else {
		if (dentry->d_flags & DFL_LRU_LIST)
			d_lru_del(dentry);
		if (!dentry->d_lockref.count)
			d_shrink_add(dentry, &data->dispose);
	}
	if (!list_empty(&data->dispose))
		ret = need_resched() ? D_WALK_QUIT : D_WALK_NORETRY;
out:
	return ret;
}

enum d_walk_ret find_submount(void *_data, struct dentry *dentry)
{
	struct dentry **victim = (struct dentry **)_data;
	if (d_mountpoint(dentry)) {
		*victim = dget_dlock(dentry);
		return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}

enum d_walk_ret umount_check(void *_data, struct dentry *dentry)
{
	struct dentry *root = (struct dentry *)_data;

	if (!list_empty(&dentry->d_subdirs))
		return D_WALK_CONTINUE;
	if (dentry == root && dentry->d_lockref.count == 1)
		return D_WALK_CONTINUE;
	pr_err("BUG: Dentry %p{i=%lx,n=%pd}  still in use (%d) [unmount of %s %s]\n", dentry,
	       dentry->d_inode ? dentry->d_inode->i_ino : 0UL, dentry, dentry->d_lockref.count,
	       dentry->d_sb->s_type->name, dentry->d_sb->s_id);
	WARN_ON(1);
	return D_WALK_CONTINUE;
}

void do_one_tree(struct dentry *dentry)
{
	shrink_dcache_parent(dentry);
	d_walk(dentry, dentry, umount_check);
	d_drop(dentry);
	dput(dentry);
}

enum d_walk_ret d_genocide_kill(void *data, struct dentry *dentry)
{
	struct dentry *root = (struct dentry *)data;
	if (dentry != root) {
		if (d_unhashed(dentry) || !dentry->d_inode)
			return D_WALK_SKIP;
		if (!(dentry->d_flags & DFL_GENOCIDE)) {
			dentry->d_flags |= DFL_GENOCIDE;
			dentry->d_lockref.count--;
		}
	}
	return D_WALK_CONTINUE;
}

// The parent's lock is held; shared by allocation and the cursor.
void d_link_child(struct dentry *parent, struct dentry *dentry)
{
	__dget_dlock(parent);
	dentry->d_parent = parent;
	list_add(&dentry->d_child, &parent->d_subdirs);
}

void swap_names(struct dentry *dentry, struct dentry *target)
{
	if (unlikely(dname_external(target))) {
		if (unlikely(dname_external(dentry))) {
			const unsigned char *tmp = target->d_name.name;
			target->d_name.name = dentry->d_name.name;
			dentry->d_name.name = tmp;
		} else {
			memcpy(target->d_iname, dentry->d_name.name, dentry->d_name.len + 1);
			dentry->d_name.name = target->d_name.name;
			target->d_name.name = target->d_iname;
		}
	} else {
		if (unlikely(dname_external(dentry))) {
			memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
			target->d_name.name = dentry->d_name.name;
			dentry->d_name.name = dentry->d_iname;
		} else {
			unsigned char tmp[DNAME_INLINE_LEN];
			memcpy(tmp, dentry->d_iname, DNAME_INLINE_LEN);
			memcpy(dentry->d_iname, target->d_iname, DNAME_INLINE_LEN);
			memcpy(target->d_iname, tmp, DNAME_INLINE_LEN);
		}
	}
	u64 tmp = dentry->d_name.hash_len;
	dentry->d_name.hash_len = target->d_name.hash_len;
	target->d_name.hash_len = tmp;
}

void copy_name(struct dentry *dentry, struct dentry *target)
{
	struct external_name *old_name = nullptr;
	if (unlikely(dname_external(dentry)))
		old_name = external_name(dentry);
	if (unlikely(dname_external(target))) {
		atomic_inc(&external_name(target)->u.count);
		dentry->d_name = target->d_name;
	} else {
		memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
		dentry->d_name.name = dentry->d_iname;
		dentry->d_name.hash_len = target->d_name.hash_len;
	}
	if (old_name)
		put_external_name(old_name);
}

/*
 * Moves dentry onto target's place (or swaps the two); rename_lock is held
 * for writing.
 */
void __d_move(struct dentry *dentry, struct dentry *target, bool exchange) __no_thread_safety_analysis
{
	struct dentry *old_parent, *p;
	struct wait_queue_head *d_wait = nullptr;
	struct inode *dir = nullptr;
	unsigned n = 0;

	WARN_ON(!dentry->d_inode);
	if (WARN_ON(dentry == target))
		return;

	old_parent = dentry->d_parent;
	p = d_ancestor(old_parent, target);
	if (IS_ROOT(dentry)) {
		BUG_ON(p);
		spin_lock(&target->d_parent->d_lockref.lock);
	} else if (!p) {
		spin_lock(&target->d_parent->d_lockref.lock);
		spin_lock(&old_parent->d_lockref.lock);
	} else {
		BUG_ON(p == dentry);
		spin_lock(&old_parent->d_lockref.lock);
		if (p != target)
			spin_lock(&target->d_parent->d_lockref.lock);
	}
	spin_lock(&dentry->d_lockref.lock);
	spin_lock(&target->d_lockref.lock);

	if (unlikely(d_in_lookup(target))) {
		dir = target->d_parent->d_inode;
		n = start_dir_add(dir);
		d_wait = __d_lookup_unhash(target);
	}

	write_seqcount_begin(&dentry->d_seq);
	write_seqcount_begin(&target->d_seq);

	// Off the chains, still marked hashed.
	if (!d_unhashed(dentry))
		___d_drop(dentry);
	if (!d_unhashed(target))
		___d_drop(target);

	dentry->d_parent = target->d_parent;
	if (!exchange) {
		copy_name(dentry, target);
		target->d_hash.pprev = nullptr;
		dentry->d_parent->d_lockref.count++;
		if (dentry != old_parent)
			WARN_ON(!--old_parent->d_lockref.count);
	} else {
		target->d_parent = old_parent;
		swap_names(dentry, target);
		list_move(&target->d_child, &target->d_parent->d_subdirs);
		__d_rehash(target);
		d_set_parent_watched(target);
	}
	list_move(&dentry->d_child, &dentry->d_parent->d_subdirs);
	__d_rehash(dentry);
	d_set_parent_watched(dentry);
	dentry->d_flags &= ~DFL_NOKEY_NAME;

	write_seqcount_end(&target->d_seq);
	write_seqcount_end(&dentry->d_seq);

	if (dir)
		end_dir_add(dir, n, d_wait);

	if (dentry->d_parent != old_parent)
		spin_unlock(&dentry->d_parent->d_lockref.lock);
	if (dentry != old_parent)
		spin_unlock(&old_parent->d_lockref.lock);
	spin_unlock(&target->d_lockref.lock);
	spin_unlock(&dentry->d_lockref.lock);
}

/*
 * Moves a directory alias into place for d_splice_alias; rename_lock is
 * held and is released here. The old parent is locked by trylock only.
 */
int __d_unalias(struct dentry *dentry, struct dentry *alias) __no_thread_safety_analysis
{
	struct mutex *m1 = nullptr;
	struct rw_semaphore *m2 = nullptr;
	int ret = -ESTALE;

	if (alias->d_parent == dentry->d_parent)
		goto out_move;
	if (!mutex_trylock(&dentry->d_sb->s_vfs_rename_mutex))
		goto out_err;
	m1 = &dentry->d_sb->s_vfs_rename_mutex;
	if (!down_read_trylock(&alias->d_parent->d_inode->i_rwsem))
		goto out_err;
	m2 = &alias->d_parent->d_inode->i_rwsem;
out_move:
	__d_move(alias, dentry, false);
	ret = 0;
out_err:
	if (m2)
		up_read(m2);
	if (m1)
		mutex_unlock(m1);
	return ret;
}

struct dentry *d_find_any_alias_locked(struct inode *inode)
{
	if (hlist_empty(&inode->i_dentry))
		return nullptr;
	struct dentry *alias = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
	lockref_get(&alias->d_lockref);
	return alias;
}
} // namespace

/*
 * The two anonymous forms share this binding: an existing first alias
 * wins; otherwise the dentry is bound, disconnected or on s_roots.
 */
static struct dentry *__d_instantiate_anon(struct dentry *dentry, struct inode *inode,
					   bool disconnected) __no_thread_safety_analysis
{
	struct dentry *res;
	unsigned add_flags;

	security_d_instantiate(dentry, inode);
	spin_lock(&inode->i_lock);
	if (!hlist_empty(&inode->i_dentry)) {
		res = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
		__dget(res);
		spin_unlock(&inode->i_lock);
		dput(dentry);
		iput(inode);
		return res;
	}
	add_flags = d_flags_for_inode(inode);
	if (disconnected)
		add_flags |= DFL_DISCONNECTED;

	spin_lock(&dentry->d_lockref.lock);
	__d_set_inode_and_type(dentry, inode, add_flags);
	hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	if (!disconnected) {
		hlist_bl_lock(&dentry->d_sb->s_roots);
		hlist_bl_add_head_rcu(&dentry->d_hash, &dentry->d_sb->s_roots);
		hlist_bl_unlock(&dentry->d_sb->s_roots);
	}
	spin_unlock(&dentry->d_lockref.lock);
	spin_unlock(&inode->i_lock);
	return dentry;
}

extern "C" {

/*
 * Allocation.
 */
struct dentry *__d_alloc(struct super_block *sb, const struct qstr *name)
{
	struct dentry *dentry;
	unsigned char *dname;

	dentry = (struct dentry *)kmem_cache_alloc_lru(dentry_cache, &sb->s_dentry_lru, GFP_KERNEL);
	if (!dentry)
		return nullptr;

	dentry->d_iname[DNAME_INLINE_LEN - 1] = 0;
	if (unlikely(!name)) {
		name = &slash_name;
		dname = dentry->d_iname;
	} else if (name->len > DNAME_INLINE_LEN - 1) {
		size_t size = offsetof(struct external_name, name[1]);
		struct external_name *p =
			(struct external_name *)kmalloc(size + name->len, GFP_KERNEL_ACCOUNT | __GFP_RECLAIMABLE);
		if (!p) {
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
		atomic_set(&p->u.count, 1);
		dname = p->name;
	} else {
		dname = dentry->d_iname;
	}

	dentry->d_name.len = name->len;
	dentry->d_name.hash = name->hash;
	memcpy(dname, name->name, name->len);
	dname[name->len] = 0;
	// The NUL is visible before the pointer.
	smp_store_release(&dentry->d_name.name, dname);

	dentry->d_lockref.count = 1;
	dentry->d_flags = 0;
	spin_lock_init(&dentry->d_lockref.lock);
	seqcount_init(&dentry->d_seq);
	dentry->d_inode = nullptr;
	dentry->d_parent = dentry;
	dentry->d_sb = sb;
	dentry->d_op = nullptr;
	dentry->d_fsdata = nullptr;
	dentry->d_time = 0;
	INIT_HLIST_BL_NODE(&dentry->d_hash);
	INIT_LIST_HEAD(&dentry->d_lru);
	INIT_LIST_HEAD(&dentry->d_subdirs);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	INIT_LIST_HEAD(&dentry->d_child);
	d_set_d_op(dentry, dentry->d_sb->s_d_op);

	if (dentry->d_op && dentry->d_op->d_init) {
		if (dentry->d_op->d_init(dentry)) {
			if (dname_external(dentry))
				kfree(external_name(dentry));
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
	}
	percpu_count(nr_dentry, 1);
	return dentry;
}

struct dentry *d_alloc(struct dentry *parent, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(parent->d_sb, name);
	if (!dentry)
		return nullptr;
	Guard<spinlock_t> g(&parent->d_lockref.lock);
	d_link_child(parent, dentry);
	return dentry;
}

struct dentry *d_alloc_name(struct dentry *parent, const char *name)
{
	struct qstr q;
	q.name = (const unsigned char *)name;
	q.hash_len = hashlen_string(parent, name);
	return d_alloc(parent, &q);
}

struct dentry *d_alloc_anon(struct super_block *sb)
{
	return __d_alloc(sb, nullptr);
}

struct dentry *d_alloc_cursor(struct dentry *parent)
{
	struct dentry *dentry = d_alloc_anon(parent->d_sb);
	if (dentry) {
		dentry->d_flags |= DFL_CURSOR;
		dentry->d_parent = dget(parent);
	}
	return dentry;
}

struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(sb, name);
	if (likely(dentry))
		dentry->d_flags |= DFL_NORCU;
	return dentry;
}

struct dentry *d_make_root(struct inode *root_inode)
{
	struct dentry *res = nullptr;

	if (root_inode) {
		res = d_alloc_anon(root_inode->i_sb);
		if (res)
			d_instantiate(res, root_inode);
		else
			iput(root_inode);
	}
	return res;
}

void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op)
{
	WARN_ON_ONCE(dentry->d_op);
	WARN_ON_ONCE(dentry->d_flags & (DFL_OP_HASH | DFL_OP_COMPARE | DFL_OP_REVALIDATE |
					DFL_OP_WEAK_REVALIDATE | DFL_OP_DELETE | DFL_OP_REAL));
	dentry->d_op = op;
	if (!op)
		return;
	if (op->d_hash)
		dentry->d_flags |= DFL_OP_HASH;
	if (op->d_compare)
		dentry->d_flags |= DFL_OP_COMPARE;
	if (op->d_revalidate)
		dentry->d_flags |= DFL_OP_REVALIDATE;
	if (op->d_weak_revalidate)
		dentry->d_flags |= DFL_OP_WEAK_REVALIDATE;
	if (op->d_delete)
		dentry->d_flags |= DFL_OP_DELETE;
	if (op->d_prune)
		dentry->d_flags |= DFL_OP_PRUNE;
	if (op->d_real)
		dentry->d_flags |= DFL_OP_REAL;
}

/*
 * Binding to inodes.
 */
void d_instantiate(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	if (inode) {
		security_d_instantiate(entry, inode);
		Guard<spinlock_t> g(&inode->i_lock);
		__d_instantiate(entry, inode);
	}
}

void d_instantiate_new(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	BUG_ON(!inode);
	security_d_instantiate(entry, inode);
	spin_lock(&inode->i_lock);
	__d_instantiate(entry, inode);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~(I_NEW | I_IN_CREATION);
	smp_mb();
	inode_wake_up_state(inode);
	spin_unlock(&inode->i_lock);
}

/*
 * Instantiates (inode may be null) and hashes, ending an in-lookup state;
 * releases the inode's i_lock, which the caller took.
 */
static void __d_add(struct dentry *dentry, struct inode *inode) __no_thread_safety_analysis
{
	struct wait_queue_head *d_wait = nullptr;
	struct inode *dir = nullptr;
	unsigned n = 0;

	spin_lock(&dentry->d_lockref.lock);
	if (unlikely(d_in_lookup(dentry))) {
		dir = dentry->d_parent->d_inode;
		n = start_dir_add(dir);
		d_wait = __d_lookup_unhash(dentry);
	}
	if (inode) {
		unsigned add_flags = d_flags_for_inode(inode);
		hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
		write_seqcount_begin(&dentry->d_seq);
		__d_set_inode_and_type(dentry, inode, add_flags);
		write_seqcount_end(&dentry->d_seq);
		d_set_parent_watched(dentry);
	}
	__d_rehash(dentry);
	if (dir)
		end_dir_add(dir, n, d_wait);
	spin_unlock(&dentry->d_lockref.lock);
	if (inode)
		spin_unlock(&inode->i_lock);
}

void d_add(struct dentry *entry, struct inode *inode) __no_thread_safety_analysis
{
	if (inode) {
		security_d_instantiate(entry, inode);
		spin_lock(&inode->i_lock);
	}
	__d_add(entry, inode);
}

struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry) __no_thread_safety_analysis
{
	if (IS_ERR(inode))
		return (struct dentry *)inode;

	BUG_ON(!d_unhashed(dentry));

	if (!inode)
		goto out;

	security_d_instantiate(dentry, inode);
	spin_lock(&inode->i_lock);
	if (S_ISDIR(inode->i_mode)) {
		struct dentry *new_dentry = d_find_any_alias_locked(inode);
		if (unlikely(new_dentry)) {
			spin_unlock(&inode->i_lock);
			write_seqlock(&rename_lock);
			if (unlikely(d_ancestor(new_dentry, dentry))) {
				write_sequnlock(&rename_lock);
				dput(new_dentry);
				new_dentry = (struct dentry *)ERR_PTR(-ELOOP);
				if (printk_ratelimit())
					pr_warn("VFS: Lookup of '%s' in %s %s would have caused loop\n",
						dentry->d_name.name, inode->i_sb->s_type->name, inode->i_sb->s_id);
			} else if (!IS_ROOT(new_dentry)) {
				struct dentry *old_parent = dget(new_dentry->d_parent);
				int err = __d_unalias(dentry, new_dentry);
				write_sequnlock(&rename_lock);
				if (err) {
					dput(new_dentry);
					new_dentry = (struct dentry *)ERR_PTR(err);
				}
				dput(old_parent);
			} else {
				__d_move(new_dentry, dentry, false);
				write_sequnlock(&rename_lock);
			}
			iput(inode);
			return new_dentry;
		}
	}
out:
	__d_add(dentry, inode);
	return nullptr;
}

struct dentry *d_instantiate_anon(struct dentry *dentry, struct inode *inode)
{
	return __d_instantiate_anon(dentry, inode, true);
}

static struct dentry *obtain_alias(struct inode *inode, bool disconnected)
{
	struct dentry *res;

	if (!inode)
		return (struct dentry *)ERR_PTR(-ESTALE);
	if (IS_ERR(inode))
		return (struct dentry *)inode;
	res = d_find_any_alias(inode);
	if (res) {
		iput(inode);
		return res;
	}
	res = d_alloc_anon(inode->i_sb);
	if (!res) {
		iput(inode);
		return (struct dentry *)ERR_PTR(-ENOMEM);
	}
	return __d_instantiate_anon(res, inode, disconnected);
}

struct dentry *d_obtain_alias(struct inode *inode)
{
	return obtain_alias(inode, true);
}

struct dentry *d_obtain_root(struct inode *inode)
{
	return obtain_alias(inode, false);
}

struct dentry *d_exact_alias(struct dentry *entry, struct inode *inode) __no_thread_safety_analysis
{
	struct dentry *alias;
	unsigned int hash = entry->d_name.hash;

	Guard<spinlock_t> g(&inode->i_lock);
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		if (alias->d_name.hash != hash)
			continue;
		if (alias->d_parent != entry->d_parent)
			continue;
		if (!d_same_name(alias, entry->d_parent, &entry->d_name))
			continue;
		spin_lock(&alias->d_lockref.lock);
		if (!d_unhashed(alias)) {
			spin_unlock(&alias->d_lockref.lock);
			alias = nullptr;
		} else {
			__dget_dlock(alias);
			__d_rehash(alias);
			spin_unlock(&alias->d_lockref.lock);
		}
		return alias;
	}
	return nullptr;
}

struct dentry *d_find_any_alias(struct inode *inode)
{
	Guard<spinlock_t> g(&inode->i_lock);
	return d_find_any_alias_locked(inode);
}

static struct dentry *__d_find_alias(struct inode *inode) __no_thread_safety_analysis
{
	struct dentry *alias;

	if (S_ISDIR(inode->i_mode))
		return d_find_any_alias_locked(inode);
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		spin_lock(&alias->d_lockref.lock);
		if (!d_unhashed(alias)) {
			__dget_dlock(alias);
			spin_unlock(&alias->d_lockref.lock);
			return alias;
		}
		spin_unlock(&alias->d_lockref.lock);
	}
	return nullptr;
}

struct dentry *d_find_alias(struct inode *inode)
{
	if (hlist_empty(&inode->i_dentry))
		return nullptr;
	Guard<spinlock_t> g(&inode->i_lock);
	return __d_find_alias(inode);
}

struct dentry *d_find_alias_rcu(struct inode *inode)
{
	struct hlist_head *l = &inode->i_dentry;
	struct dentry *de = nullptr;

	Guard<spinlock_t> g(&inode->i_lock);
	if (likely(!(inode->i_state & I_FREEING) && !hlist_empty(l))) {
		if (S_ISDIR(inode->i_mode)) {
			de = hlist_entry(l->first, struct dentry, d_u.d_alias);
		} else {
			hlist_for_each_entry(de, l, d_u.d_alias)
				if (!d_unhashed(de))
					break;
		}
	}
	return de;
}

void d_tmpfile(struct file *file, struct inode *inode) __no_thread_safety_analysis
{
	struct dentry *dentry = file->f_path.dentry;

	drop_nlink(inode);
	__mark_inode_dirty(inode, I_DIRTY);
	BUG_ON(dentry->d_name.name != dentry->d_iname || !hlist_unhashed(&dentry->d_u.d_alias) ||
	       !d_unlinked(dentry));
	spin_lock(&dentry->d_parent->d_lockref.lock);
	spin_lock(&dentry->d_lockref.lock);
	dentry->d_name.len = snprintf((char *)dentry->d_iname, DNAME_INLINE_LEN, "#%llu",
				      (unsigned long long)inode->i_ino);
	spin_unlock(&dentry->d_lockref.lock);
	spin_unlock(&dentry->d_parent->d_lockref.lock);
	d_instantiate(dentry, inode);
}

/*
 * Moves.
 */
void d_move(struct dentry *dentry, struct dentry *target)
{
	write_seqlock(&rename_lock);
	__d_move(dentry, target, false);
	write_sequnlock(&rename_lock);
}

void d_exchange(struct dentry *dentry1, struct dentry *dentry2)
{
	write_seqlock(&rename_lock);
	WARN_ON(!dentry1->d_inode);
	WARN_ON(!dentry2->d_inode);
	WARN_ON(IS_ROOT(dentry1));
	WARN_ON(IS_ROOT(dentry2));
	__d_move(dentry1, dentry2, true);
	write_sequnlock(&rename_lock);
}

struct dentry *dget_parent(struct dentry *dentry) __no_thread_safety_analysis
{
	struct dentry *ret;
	unsigned seq;

	rcu_read_lock();
	seq = d_seq_sample(dentry);
	ret = READ_ONCE(dentry->d_parent);
	if (lockref_get_not_zero(&ret->d_lockref)) {
		rcu_read_unlock();
		if (!read_seqcount_retry(&dentry->d_seq, seq))
			return ret;
		dput(ret);
	} else {
		rcu_read_unlock();
	}

repeat:
	rcu_read_lock();
	ret = dentry->d_parent;
	spin_lock(&ret->d_lockref.lock);
	if (unlikely(ret != dentry->d_parent)) {
		spin_unlock(&ret->d_lockref.lock);
		rcu_read_unlock();
		goto repeat;
	}
	rcu_read_unlock();
	BUG_ON(!ret->d_lockref.count);
	ret->d_lockref.count++;
	spin_unlock(&ret->d_lockref.lock);
	return ret;
}

void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry)
{
	Guard<spinlock_t> g(&dentry->d_lockref.lock);
	name->name = dentry->d_name;
	if (unlikely(dname_external(dentry))) {
		atomic_inc(&external_name(dentry)->u.count);
	} else {
		memcpy(name->inline_name, dentry->d_iname, dentry->d_name.len + 1);
		name->name.name = name->inline_name;
	}
}

void release_dentry_name_snapshot(struct name_snapshot *name)
{
	if (unlikely(name->name.name != name->inline_name))
		put_external_name(container_of(name->name.name, struct external_name, name));
}

void d_mark_dontcache(struct inode *inode)
{
	struct dentry *de;

	Guard<spinlock_t> g(&inode->i_lock);
	hlist_for_each_entry(de, &inode->i_dentry, d_u.d_alias) {
		Guard<spinlock_t> d(&de->d_lockref.lock);
		de->d_flags |= DFL_DONTCACHE;
	}
	inode->i_state |= I_NO_CACHE;
}

void d_set_fallthru(struct dentry *dentry)
{
	Guard<spinlock_t> g(&dentry->d_lockref.lock);
	dentry->d_flags |= DFL_FALLTHRU;
}

int d_set_mounted(struct dentry *dentry) __no_thread_safety_analysis
{
	struct dentry *p;
	int ret = -ENOENT;

	write_seqlock(&rename_lock);
	for (p = dentry->d_parent; !IS_ROOT(p); p = p->d_parent) {
		spin_lock(&p->d_lockref.lock);
		if (unlikely(d_unhashed(p))) {
			spin_unlock(&p->d_lockref.lock);
			goto out;
		}
		spin_unlock(&p->d_lockref.lock);
	}
	spin_lock(&dentry->d_lockref.lock);
	if (!d_unlinked(dentry)) {
		ret = -EBUSY;
		if (!d_mountpoint(dentry)) {
			dentry->d_flags |= DFL_MOUNTED;
			ret = 0;
		}
	}
	spin_unlock(&dentry->d_lockref.lock);
out:
	write_sequnlock(&rename_lock);
	return ret;
}

/*
 * Hash and lookup.
 */
static struct dentry *__d_lookup_rcu_op_compare(const struct dentry *parent, const struct qstr *name,
						unsigned *seqp)
{
	u64 hashlen = name->hash_len;
	struct hlist_bl_head *b = d_hash(hashlen_hash(hashlen));
	struct hlist_bl_node *node;
	struct dentry *dentry;

	hlist_bl_for_each_entry_rcu(dentry, node, b, d_hash) {
		int tlen;
		const char *tname;
		unsigned seq;

seqretry:
		seq = d_seq_sample(dentry);
		if (dentry->d_parent != parent)
			continue;
		if (d_unhashed(dentry))
			continue;
		if (dentry->d_name.hash != hashlen_hash(hashlen))
			continue;
		tlen = dentry->d_name.len;
		tname = (const char *)dentry->d_name.name;
		// Length and pointer must be a consistent pair.
		if (read_seqcount_retry(&dentry->d_seq, seq)) {
			cpu_relax();
			goto seqretry;
		}
		if (parent->d_op->d_compare(dentry, tlen, tname, name) != 0)
			continue;
		*seqp = seq;
		return dentry;
	}
	return nullptr;
}

struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct qstr *name, unsigned *seqp)
{
	u64 hashlen = name->hash_len;
	const unsigned char *str = name->name;
	struct hlist_bl_head *b = d_hash(hashlen_hash(hashlen));
	struct hlist_bl_node *node;
	struct dentry *dentry;

	if (unlikely(parent->d_flags & DFL_OP_COMPARE))
		return __d_lookup_rcu_op_compare(parent, name, seqp);

	hlist_bl_for_each_entry_rcu(dentry, node, b, d_hash) {
		unsigned seq = d_seq_sample(dentry);

		if (dentry->d_parent != parent)
			continue;
		if (d_unhashed(dentry))
			continue;
		if (READ_ONCE(dentry->d_name.hash_len) != hashlen)
			continue;
		if (dentry_cmp(dentry, str, hashlen_len(hashlen)) != 0)
			continue;
		*seqp = seq;
		return dentry;
	}
	return nullptr;
}

bool d_same_name(const struct dentry *dentry, const struct dentry *parent, const struct qstr *name)
{
	if (likely(!(parent->d_flags & DFL_OP_COMPARE))) {
		if (dentry->d_name.len != name->len)
			return false;
		return dentry_cmp(dentry, name->name, name->len) == 0;
	}
	return parent->d_op->d_compare(dentry, dentry->d_name.len, (const char *)dentry->d_name.name, name) == 0;
}

struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name) __no_thread_safety_analysis
{
	unsigned int hash = name->hash;
	struct hlist_bl_head *b = d_hash(hash);
	struct hlist_bl_node *node;
	struct dentry *found = nullptr;
	struct dentry *dentry;

	rcu_read_lock();
	hlist_bl_for_each_entry_rcu(dentry, node, b, d_hash) {
		if (dentry->d_name.hash != hash)
			continue;
		spin_lock(&dentry->d_lockref.lock);
		if (dentry->d_parent != parent)
			goto next;
		if (d_unhashed(dentry))
			goto next;
		if (!d_same_name(dentry, parent, name))
			goto next;
		dentry->d_lockref.count++;
		found = dentry;
		spin_unlock(&dentry->d_lockref.lock);
		break;
next:
		spin_unlock(&dentry->d_lockref.lock);
	}
	rcu_read_unlock();
	return found;
}

struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name)
{
	struct dentry *dentry;
	unsigned seq;

	do {
		seq = read_seqbegin(&rename_lock);
		dentry = __d_lookup(parent, name);
		if (dentry)
			break;
	} while (read_seqretry(&rename_lock, seq));
	return dentry;
}

struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name)
{
	name->hash = full_name_hash(dir, (const char *)name->name, name->len);
	if (dir->d_flags & DFL_OP_HASH) {
		int err = dir->d_op->d_hash(dir, name);
		if (unlikely(err < 0))
			return (struct dentry *)ERR_PTR(err);
	}
	return d_lookup(dir, name);
}

struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name,
				struct wait_queue_head *wq) __no_thread_safety_analysis
{
	unsigned int hash = name->hash;
	struct hlist_bl_head *b = in_lookup_hash(parent, hash);
	struct hlist_bl_node *node;
	struct dentry *n = d_alloc(parent, name);
	struct dentry *dentry;
	unsigned seq, r_seq, d_seq;

	if (unlikely(!n))
		return (struct dentry *)ERR_PTR(-ENOMEM);

retry:
	rcu_read_lock();
	seq = smp_load_acquire(&parent->d_inode->i_dir_seq);
	r_seq = read_seqbegin(&rename_lock);
	dentry = __d_lookup_rcu(parent, name, &d_seq);
	if (unlikely(dentry)) {
		if (!lockref_get_not_dead(&dentry->d_lockref)) {
			rcu_read_unlock();
			goto retry;
		}
		if (read_seqcount_retry(&dentry->d_seq, d_seq)) {
			rcu_read_unlock();
			dput(dentry);
			goto retry;
		}
		rcu_read_unlock();
		dput(n);
		return dentry;
	}
	if (unlikely(read_seqretry(&rename_lock, r_seq))) {
		rcu_read_unlock();
		goto retry;
	}
	if (unlikely(seq & 1)) {
		rcu_read_unlock();
		goto retry;
	}

	hlist_bl_lock(b);
	if (unlikely(READ_ONCE(parent->d_inode->i_dir_seq) != seq)) {
		hlist_bl_unlock(b);
		rcu_read_unlock();
		goto retry;
	}
	// Someone else may be looking the same name up already.
	hlist_bl_for_each_entry(dentry, node, b, d_u.d_in_lookup_hash) {
		if (dentry->d_name.hash != hash)
			continue;
		if (dentry->d_parent != parent)
			continue;
		if (!d_same_name(dentry, parent, name))
			continue;
		hlist_bl_unlock(b);
		if (!lockref_get_not_dead(&dentry->d_lockref)) {
			rcu_read_unlock();
			goto retry;
		}
		rcu_read_unlock();
		spin_lock(&dentry->d_lockref.lock);
		d_wait_lookup(dentry);
		// The other lookup is over; is its result what we want?
		if (unlikely(dentry->d_name.hash != hash))
			goto mismatch;
		if (unlikely(dentry->d_parent != parent))
			goto mismatch;
		if (unlikely(d_unhashed(dentry)))
			goto mismatch;
		if (unlikely(!d_same_name(dentry, parent, name)))
			goto mismatch;
		spin_unlock(&dentry->d_lockref.lock);
		dput(n);
		return dentry;
	}
	rcu_read_unlock();
	n->d_flags |= DFL_PAR_LOOKUP;
	n->d_wait = wq;
	hlist_bl_add_head_rcu(&n->d_u.d_in_lookup_hash, b);
	hlist_bl_unlock(b);
	return n;
mismatch:
	spin_unlock(&dentry->d_lockref.lock);
	dput(dentry);
	goto retry;
}

void __d_lookup_unhash_wake(struct dentry *dentry)
{
	Guard<spinlock_t> g(&dentry->d_lockref.lock);
	struct wait_queue_head *d_wait = __d_lookup_unhash(dentry);
	// Waiters leave only after seeing the flag clear under this lock.
	if (d_wait)
		wake_up_all(d_wait);
}

struct dentry *d_add_ci(struct dentry *dentry, struct inode *inode, struct qstr *name)
{
	struct dentry *found, *res;

	found = d_hash_and_lookup(dentry->d_parent, name);
	if (found) {
		iput(inode);
		return found;
	}
	if (d_in_lookup(dentry)) {
		found = d_alloc_parallel(dentry->d_parent, name, dentry->d_wait);
		if (IS_ERR(found) || !d_in_lookup(found)) {
			iput(inode);
			return found;
		}
	} else {
		found = d_alloc(dentry->d_parent, name);
		if (!found) {
			iput(inode);
			return (struct dentry *)ERR_PTR(-ENOMEM);
		}
	}
	res = d_splice_alias(inode, found);
	if (res) {
		d_lookup_done(found);
		dput(found);
		return res;
	}
	return found;
}

void d_rehash(struct dentry *entry)
{
	Guard<spinlock_t> g(&entry->d_lockref.lock);
	__d_rehash(entry);
}

void ___d_drop(struct dentry *dentry)
{
	struct hlist_bl_head *b;

	if (unlikely(IS_ROOT(dentry)))
		b = &dentry->d_sb->s_roots;
	else
		b = d_hash(dentry->d_name.hash);
	hlist_bl_lock(b);
	__hlist_bl_del(&dentry->d_hash);
	hlist_bl_unlock(b);
}

void __d_drop(struct dentry *dentry)
{
	if (!d_unhashed(dentry)) {
		___d_drop(dentry);
		dentry->d_hash.pprev = nullptr;
		// Every lock-free reader holding an older sample fails its check.
		smp_wmb();
		__atomic_store_n(&dentry->d_seq.sequence, dentry->d_seq.sequence + 2, __ATOMIC_RELAXED);
	}
}

void d_drop(struct dentry *dentry)
{
	Guard<spinlock_t> g(&dentry->d_lockref.lock);
	__d_drop(dentry);
}

static int set_dhash_entries(char *str)
{
	if (!str)
		return 0;
	dhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("dhash_entries=", set_dhash_entries);

void dcache_init_early(void)
{
	dentry_hashtable = (struct hlist_bl_head *)alloc_large_system_hash(
		"Dentry cache", sizeof(struct hlist_bl_head), dhash_entries, 13, HASHTAB_FROM_BOOTMEM | HASHTAB_ZEROED,
		&d_hash_shift, nullptr, 0, 0);
	d_hash_shift = 32 - d_hash_shift;
}

/*
 * Lifetime.
 */
void dput(struct dentry *dentry) __no_thread_safety_analysis
{
	while (dentry) {
		rcu_read_lock();
		if (likely(fast_dput(dentry))) {
			rcu_read_unlock();
			return;
		}
		rcu_read_unlock();
		if (likely(retain_dentry(dentry))) {
			spin_unlock(&dentry->d_lockref.lock);
			return;
		}
		if (!lock_for_kill(dentry))
			return;
		struct dentry *parent = IS_ROOT(dentry) ? nullptr : dentry->d_parent;
		__dentry_kill(dentry);
		dentry = parent;
	}
}

void dput_to_list(struct dentry *dentry, struct list_head *list) __no_thread_safety_analysis
{
	rcu_read_lock();
	if (likely(fast_dput(dentry))) {
		rcu_read_unlock();
		return;
	}
	rcu_read_unlock();
	if (!retain_dentry(dentry))
		__dput_to_list(dentry, list);
	spin_unlock(&dentry->d_lockref.lock);
}

void shrink_dentry_list(struct list_head *list) __no_thread_safety_analysis
{
	while (!list_empty(list)) {
		struct dentry *dentry = list_entry(list->prev, struct dentry, d_lru);
		struct dentry *parent;

		spin_lock(&dentry->d_lockref.lock);
		rcu_read_lock();
		if (!shrink_lock_dentry(dentry)) {
			bool can_free;
			rcu_read_unlock();
			d_shrink_del(dentry);
			can_free = dentry->d_lockref.count < 0 && (dentry->d_flags & DFL_MAY_FREE);
			spin_unlock(&dentry->d_lockref.lock);
			if (can_free)
				dentry_free(dentry);
			continue;
		}
		rcu_read_unlock();
		d_shrink_del(dentry);
		parent = dentry->d_parent;
		if (parent != dentry)
			__dput_to_list(parent, list);
		__dentry_kill(dentry);
	}
}

long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc)
{
	LIST_HEAD(dispose);
	long freed;

	freed = list_lru_walk_one(&sb->s_dentry_lru, sc->nid, sc->memcg, dentry_lru_isolate, &dispose, &sc->nr_to_scan);
	shrink_dentry_list(&dispose);
	return freed;
}

void shrink_dcache_sb(struct super_block *sb)
{
	do {
		LIST_HEAD(dispose);
		list_lru_walk(&sb->s_dentry_lru, dentry_lru_isolate_shrink, &dispose, 1024);
		shrink_dentry_list(&dispose);
	} while (list_lru_count(&sb->s_dentry_lru) > 0);
}

void d_walk(struct dentry *parent, void *data, enum d_walk_ret (*enter)(void *, struct dentry *))
	__no_thread_safety_analysis
{
	struct dentry *this_parent;
	struct list_head *next;
	unsigned seq = 0;
	enum d_walk_ret ret;
	bool retry = true;

again:
	read_seqbegin_or_lock(&rename_lock, &seq);
	this_parent = parent;
	spin_lock(&this_parent->d_lockref.lock);

	ret = enter(data, this_parent);
	switch (ret) {
	case D_WALK_CONTINUE:
		break;
	case D_WALK_QUIT:
	case D_WALK_SKIP:
		goto out_unlock;
	case D_WALK_NORETRY:
		retry = false;
		break;
	}
repeat:
	next = this_parent->d_subdirs.next;
resume:
	while (next != &this_parent->d_subdirs) {
		struct list_head *tmp = next;
		struct dentry *dentry = list_entry(tmp, struct dentry, d_child);
		next = tmp->next;

		if (unlikely(dentry->d_flags & DFL_CURSOR))
			continue;

		spin_lock(&dentry->d_lockref.lock);
		ret = enter(data, dentry);
		switch (ret) {
		case D_WALK_CONTINUE:
			break;
		case D_WALK_QUIT:
			spin_unlock(&dentry->d_lockref.lock);
			goto out_unlock;
		case D_WALK_NORETRY:
			retry = false;
			break;
		case D_WALK_SKIP:
			spin_unlock(&dentry->d_lockref.lock);
			continue;
		}

		if (!list_empty(&dentry->d_subdirs)) {
			spin_unlock(&this_parent->d_lockref.lock);
			this_parent = dentry;
			goto repeat;
		}
		spin_unlock(&dentry->d_lockref.lock);
	}
	// All done at this level: ascend and resume the search.
	rcu_read_lock();
ascend:
	if (this_parent != parent) {
		struct dentry *child = this_parent;
		this_parent = child->d_parent;

		spin_unlock(&child->d_lockref.lock);
		spin_lock(&this_parent->d_lockref.lock);

		if (need_seqretry(&rename_lock, seq))
			goto rename_retry;
		// Siblings killed meanwhile point past cursors to live entries.
		do {
			next = child->d_child.next;
			if (next == &this_parent->d_subdirs)
				goto ascend;
			child = list_entry(next, struct dentry, d_child);
		} while (unlikely(child->d_flags & DFL_KILLED));
		rcu_read_unlock();
		goto resume;
	}
	if (need_seqretry(&rename_lock, seq))
		goto rename_retry;
	rcu_read_unlock();

out_unlock:
	spin_unlock(&this_parent->d_lockref.lock);
	done_seqretry(&rename_lock, seq);
	return;

rename_retry:
	spin_unlock(&this_parent->d_lockref.lock);
	rcu_read_unlock();
	BUG_ON(seq & 1);
	if (!retry)
		return;
	seq = 1;
	goto again;
}

void shrink_dcache_parent(struct dentry *parent) __no_thread_safety_analysis
{
	for (;;) {
		struct select_data data = { .start = parent, .found = 0 };
		INIT_LIST_HEAD(&data.dispose);

		d_walk(parent, &data, select_collect);

		if (!list_empty(&data.dispose)) {
			shrink_dentry_list(&data.dispose);
			continue;
		}

		if (need_resched())
			schedule();
		if (!data.found)
			break;
		data.victim = nullptr;
		d_walk(parent, &data, select_collect2);
		if (data.victim) {
			struct dentry *v = data.victim;

			spin_lock(&v->d_lockref.lock);
			if (!shrink_lock_dentry(v)) {
				spin_unlock(&v->d_lockref.lock);
				rcu_read_unlock();
			} else {
				rcu_read_unlock();
				struct dentry *p = v->d_parent;
				if (p != v)
					__dput_to_list(p, &data.dispose);
				__dentry_kill(v);
			}
		}
		if (!list_empty(&data.dispose))
			shrink_dentry_list(&data.dispose);
	}
}

void d_invalidate(struct dentry *dentry) __no_thread_safety_analysis
{
	bool had_submounts = false;

	spin_lock(&dentry->d_lockref.lock);
	if (d_unhashed(dentry)) {
		spin_unlock(&dentry->d_lockref.lock);
		return;
	}
	__d_drop(dentry);
	spin_unlock(&dentry->d_lockref.lock);

	if (!dentry->d_inode)
		return;

	shrink_dcache_parent(dentry);
	for (;;) {
		struct dentry *victim = nullptr;
		d_walk(dentry, &victim, find_submount);
		if (!victim) {
			if (had_submounts)
				shrink_dcache_parent(dentry);
			return;
		}
		had_submounts = true;
		if (d_mountpoint(victim))
			__detach_mounts(victim);
		dput(victim);
	}
}

struct check_mount {
	struct vfsmount *mnt;
	unsigned int mounted;
};

static enum d_walk_ret path_check_mount(void *data, struct dentry *dentry)
{
	struct check_mount *info = (struct check_mount *)data;

	if (likely(!d_mountpoint(dentry)))
		return D_WALK_CONTINUE;
	// TODO: pass over mounts with the synchronous-unmount flag (0x2000000)
	// once mount objects exist.
	if (__lookup_mnt(info->mnt, dentry)) {
		info->mounted = 1;
		return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}

int path_has_submounts(const struct path *parent)
{
	struct check_mount data = { .mnt = parent->mnt, .mounted = 0 };

	// TODO: hold mount_lock exclusively for reading once mounts exist.
	d_walk(parent->dentry, &data, path_check_mount);
	return data.mounted;
}

void shrink_dcache_for_umount(struct super_block *sb)
{
	struct dentry *dentry;

	if (down_read_trylock(&sb->s_umount)) {
		WARN(1, "s_umount should've been locked");
		up_read(&sb->s_umount);
	}
	dentry = sb->s_root;
	sb->s_root = nullptr;
	if (dentry)
		do_one_tree(dentry);

	while (!hlist_bl_empty(&sb->s_roots)) {
		dentry = dget(hlist_bl_entry(hlist_bl_first(&sb->s_roots), struct dentry, d_hash));
		do_one_tree(dentry);
	}
}

void d_genocide(struct dentry *parent)
{
	d_walk(parent, parent, d_genocide_kill);
}

void d_delete(struct dentry *dentry) __no_thread_safety_analysis
{
	struct inode *inode = dentry->d_inode;

	spin_lock(&inode->i_lock);
	spin_lock(&dentry->d_lockref.lock);
	// The only user: it turns negative and stays hashed.
	if (dentry->d_lockref.count == 1) {
		dentry->d_flags &= ~DFL_CANT_MOUNT;
		dentry_unlink_inode(dentry);
	} else {
		__d_drop(dentry);
		spin_unlock(&dentry->d_lockref.lock);
		spin_unlock(&inode->i_lock);
	}
}

void d_prune_aliases(struct inode *inode) __no_thread_safety_analysis
{
	struct dentry *dentry;
restart:
	spin_lock(&inode->i_lock);
	hlist_for_each_entry(dentry, &inode->i_dentry, d_u.d_alias) {
		spin_lock(&dentry->d_lockref.lock);
		if (!dentry->d_lockref.count) {
			struct dentry *parent = lock_parent(dentry);
			if (likely(!dentry->d_lockref.count)) {
				__dentry_kill(dentry);
				dput(parent);
				goto restart;
			}
			if (parent)
				spin_unlock(&parent->d_lockref.lock);
		}
		spin_unlock(&dentry->d_lockref.lock);
	}
	spin_unlock(&inode->i_lock);
}

struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2)
{
	struct dentry *p;

	for (p = p2; !IS_ROOT(p); p = p->d_parent) {
		if (p->d_parent == p1)
			return p;
	}
	return nullptr;
}

bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry) __no_thread_safety_analysis
{
	bool subdir;
	unsigned seq;

	if (new_dentry == old_dentry)
		return true;

	rcu_read_lock();
	seq = read_seqbegin(&rename_lock);
	subdir = d_ancestor(old_dentry, new_dentry);
	if (read_seqretry(&rename_lock, seq)) {
		spin_lock(&rename_lock.lock);
		subdir = d_ancestor(old_dentry, new_dentry);
		spin_unlock(&rename_lock.lock);
	}
	rcu_read_unlock();
	return subdir;
}

long nr_dentry_total(void)
{
	return percpu_sum(nr_dentry);
}

int proc_nr_dentry(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	dentry_stat.nr_dentry = percpu_sum(nr_dentry);
	dentry_stat.nr_unused = percpu_sum(nr_dentry_unused);
	dentry_stat.nr_negative = percpu_sum(nr_dentry_negative);
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

constinit struct ctl_table fs_dcache_sysctls[] = {
	{
		.procname = "dentry-state",
		.data = &dentry_stat,
		.maxlen = 6 * sizeof(long),
		.mode = 0444,
		.proc_handler = proc_nr_dentry,
	},
	{},
};

static int init_fs_dcache_sysctls(void)
{
	register_sysctl_init("fs", fs_dcache_sysctls);
	return 0;
}
fs_initcall(init_fs_dcache_sysctls);

void dcache_init(void)
{
	dentry_cache = kmem_cache_create_usercopy(
		"dentry", sizeof(struct dentry), alignof(struct dentry),
		SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_MEM_SPREAD | SLAB_ACCOUNT, offsetof(struct dentry, d_iname),
		sizeof(((struct dentry *)nullptr)->d_iname), nullptr);
}

void vfs_caches_init_early(void)
{
	for (unsigned i = 0; i < (1u << IN_LOOKUP_SHIFT); i++)
		INIT_HLIST_BL_HEAD(&in_lookup_hashtable[i]);
	dcache_init_early();
	inode_init_early();
}

void vfs_caches_init(void)
{
	names_cachep = kmem_cache_create_usercopy("names_cache", 4096, 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, 0,
						  4096, nullptr);
	dcache_init();
	inode_init();
	files_init();
	files_maxfiles_init();
	init_fs_stat_sysctls();
	mnt_init();
	// TODO: block devices start here once they exist.
	chrdev_init();
}
}
