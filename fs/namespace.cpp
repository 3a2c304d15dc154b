/*
 * Mounts: the mount records with their per-CPU counts, the mount and
 * mount-point hashes, the final release, write access, creating and cloning
 * mounts, and the operations that change mount trees.
 */
#include <telvo/fs.h>
#include <telvo/fs_context.h>
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/task_work.h>
#include <telvo/workqueue.h>
#include <telvo/user_namespace.h>
#include <telvo/memblock.h>
#include <telvo/rwsem.h>
#include <telvo/slab.h>
#include <telvo/idr.h>
#include <telvo/string.h>
#include <telvo/kstrtox.h>
#include <telvo/init.h>
#include <telvo/panic.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/guard.h>
#include <telvo/errno.h>
#include <telvo/irqflags.h>
#include <telvo/preempt.h>
#include "internal.h"
#include <telvo/fs_struct.h>
#include <telvo/capability.h>
#include <telvo/cred.h>
#include "mount.h"
#include <telvo/nsproxy.h>
#include <telvo/timekeeping.h>
#include <telvo/uaccess.h>
#include <telvo/fcntl.h>
#include <telvo/mm.h>
#include <telvo/namei.h>
#include <telvo/fdtable.h>
#include <telvo/seq_file.h>
#include <telvo/sysctl.h>
#include <telvo/root_dev.h>

constinit seqlock_t mount_lock = __SEQLOCK_UNLOCKED(mount_lock);
constinit struct hlist_head *mount_hashtable;
constinit unsigned int m_hash_shift, m_hash_mask, mp_hash_shift, mp_hash_mask;
constinit struct hlist_head *mountpoint_hashtable;
constinit struct kmem_cache *mnt_cache;
constinit unsigned int sysctl_mount_max = 100000;
// Creation order of namespaces; the first non-anonymous one gets 1.
constinit atomic64_t mnt_ns_seq = ATOMIC64_INIT(0);

namespace {
constexpr unsigned long HASH_LINE = 64;

constinit DEFINE_IDA(mnt_id_ida);
constinit DEFINE_IDA(mnt_group_ida);
constinit unsigned long mhash_entries;
constinit unsigned long mphash_entries;
constinit DECLARE_RWSEM(namespace_sem);
// Bumped on every change of any namespace's tree; under namespace_sem.
constinit u64 event;
// Mounts taken out of trees; dropped by the next namespace_unlock.
constinit HLIST_HEAD(unmounted);
// Dentries whose mount-point record died; put by the next namespace_unlock.
constinit LIST_HEAD(ex_mountpoints);
constinit LLIST_HEAD(delayed_mntput_list);

inline struct hlist_head *m_hash(struct vfsmount *mnt, struct dentry *dentry)
{
	unsigned long tmp = (unsigned long)mnt / HASH_LINE;
	tmp += (unsigned long)dentry / HASH_LINE;
	tmp = tmp + (tmp >> m_hash_shift);
	return &mount_hashtable[tmp & m_hash_mask];
}

inline struct hlist_head *mp_hash(struct dentry *dentry)
{
	unsigned long tmp = (unsigned long)dentry / HASH_LINE;
	tmp = tmp + (tmp >> mp_hash_shift);
	return &mountpoint_hashtable[tmp & mp_hash_mask];
}

// The per-CPU parts change with interrupts off on this CPU.
inline void pcp_add(int *counter, int delta)
{
	unsigned long flags;
	local_irq_save(flags);
#ifdef TELVO_HOST
	// Host threads may play the same CPU.
	(void)__atomic_add_fetch(counter, delta, __ATOMIC_RELAXED);
#else
	*counter += delta;
#endif
	local_irq_restore(flags);
}

inline void mnt_inc_writers(struct mount *mnt) { pcp_add(&mnt->mnt_pcp->local()->mnt_writers, 1); }
inline void mnt_dec_writers(struct mount *mnt) { pcp_add(&mnt->mnt_pcp->local()->mnt_writers, -1); }

inline bool sb_rdonly(const struct super_block *sb) { return sb->s_flags & SBF_READONLY; }
inline bool cant_mount(const struct dentry *dentry) { return READ_ONCE(dentry->d_flags) & DFL_CANT_MOUNT; }

inline void read_seqlock_excl(seqlock_t *sl) __no_thread_safety_analysis { spin_lock(&sl->lock); }
inline void read_sequnlock_excl(seqlock_t *sl) __no_thread_safety_analysis { spin_unlock(&sl->lock); }

int mnt_alloc_id(struct mount *mnt)
{
	int res = ida_alloc(&mnt_id_ida, GFP_KERNEL);
	if (res < 0)
		return res;
	mnt->mnt_id = res;
	return 0;
}

void mnt_free_id(struct mount *mnt) { ida_free(&mnt_id_ida, mnt->mnt_id); }

int mnt_alloc_group_id(struct mount *mnt)
{
	int res = ida_alloc_min(&mnt_group_ida, 1, GFP_KERNEL);
	if (res < 0)
		return res;
	mnt->mnt_group_id = res;
	return 0;
}

void free_vfsmnt(struct mount *mnt)
{
	struct user_namespace *ns = mnt->mnt.mnt_userns;
	if (ns && ns != &init_user_ns)
		put_user_ns(ns);
	kfree_const(mnt->mnt_devname);
	free_percpu(mnt->mnt_pcp);
	kmem_cache_free(mnt_cache, mnt);
}

void delayed_free_vfsmnt(struct callback_head *head)
{
	free_vfsmnt(container_of(head, struct mount, mnt_rcu));
}

// TODO: filesystem pins and change-notification marks; neither exists yet.
void mnt_pin_kill(struct mount *mnt) {}
void fsnotify_vfsmount_delete(struct vfsmount *mnt) {}

void cleanup_mnt(struct mount *mnt)
{
	struct hlist_node *n;
	struct mount *m;

	WARN_ON(mnt_get_writers(mnt));
	if (unlikely(!hlist_empty(&mnt->mnt_pins)))
		mnt_pin_kill(mnt);
	hlist_for_each_entry_safe(m, n, &mnt->mnt_stuck_children, mnt_umount) {
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
	fsnotify_vfsmount_delete(&mnt->mnt);
	dput(mnt->mnt.mnt_root);
	deactivate_super(mnt->mnt.mnt_sb);
	mnt_free_id(mnt);
	call_rcu(&mnt->mnt_rcu, delayed_free_vfsmnt);
}

void __cleanup_mnt(struct callback_head *head) { cleanup_mnt(container_of(head, struct mount, mnt_rcu)); }

void delayed_mntput(struct work_struct *unused)
{
	struct llist_node *node = llist_del_all(&delayed_mntput_list);
	struct llist_node *next;

	for (; node; node = next) {
		next = node->next;
		cleanup_mnt(llist_entry(node, struct mount, mnt_llist));
	}
}
constinit DECLARE_DELAYED_WORK(delayed_mntput_work, delayed_mntput);

void __put_mountpoint(struct mountpoint *mp, struct list_head *list)
{
	if (!--mp->m_count) {
		struct dentry *dentry = mp->m_dentry;
		BUG_ON(!hlist_empty(&mp->m_list));
		spin_lock(&dentry->d_lockref.lock);
		dentry->d_flags &= ~DFL_MOUNTED;
		spin_unlock(&dentry->d_lockref.lock);
		dput_to_list(dentry, list);
		hlist_del(&mp->m_hash);
		kfree(mp);
	}
}

struct mountpoint *unhash_mnt(struct mount *mnt)
{
	struct mountpoint *mp;
	mnt->mnt_parent = mnt;
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	list_del_init(&mnt->mnt_child);
	hlist_del_init_rcu(&mnt->mnt_hash);
	hlist_del_init(&mnt->mnt_mp_list);
	mp = mnt->mnt_mp;
	mnt->mnt_mp = nullptr;
	return mp;
}

void umount_mnt(struct mount *mnt) { put_mountpoint(unhash_mnt(mnt)); }

void __attach_mnt(struct mount *mnt, struct mount *parent)
{
	hlist_add_head_rcu(&mnt->mnt_hash, m_hash(&parent->mnt, mnt->mnt_mountpoint));
	list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
}

void attach_mnt(struct mount *mnt, struct mount *parent, struct mountpoint *mp)
{
	mnt_set_mountpoint(parent, mp, mnt);
	__attach_mnt(mnt, parent);
}

void commit_tree(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m;
	LIST_HEAD(head);
	struct mnt_namespace *n = parent->mnt_ns;

	BUG_ON(parent == mnt);
	list_add_tail(&head, &mnt->mnt_list);
	list_for_each_entry(m, &head, mnt_list)
		m->mnt_ns = n;
	list_splice_tail(&head, &n->list);
	n->mounts += n->pending_mounts;
	n->pending_mounts = 0;
	__attach_mnt(mnt, parent);
	touch_mnt_namespace(n);
}

// The caller's mount namespace.
inline bool check_mnt(struct mount *mnt) { return mnt->mnt_ns && mnt->mnt_ns == current_mnt_ns(); }
} // namespace

extern "C" {
/*
 * Records and counts.
 */
struct mount *alloc_vfsmnt(const char *name)
{
	auto *mnt = (struct mount *)kmem_cache_zalloc(mnt_cache, GFP_KERNEL);
	if (!mnt)
		return nullptr;
	if (mnt_alloc_id(mnt))
		goto out_free_cache;
	if (name) {
		mnt->mnt_devname = kstrdup_const(name, GFP_KERNEL_ACCOUNT);
		if (!mnt->mnt_devname)
			goto out_free_id;
	}
	mnt->mnt_pcp = alloc_percpu(struct mnt_pcp);
	if (!mnt->mnt_pcp)
		goto out_free_devname;
	mnt->mnt_pcp->local()->mnt_count = 1;

	INIT_HLIST_NODE(&mnt->mnt_hash);
	INIT_LIST_HEAD(&mnt->mnt_child);
	INIT_LIST_HEAD(&mnt->mnt_mounts);
	INIT_LIST_HEAD(&mnt->mnt_list);
	INIT_LIST_HEAD(&mnt->mnt_expire);
	INIT_LIST_HEAD(&mnt->mnt_share);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	INIT_LIST_HEAD(&mnt->mnt_slave);
	INIT_HLIST_NODE(&mnt->mnt_mp_list);
	INIT_LIST_HEAD(&mnt->mnt_umounting);
	INIT_HLIST_HEAD(&mnt->mnt_stuck_children);
	mnt->mnt.mnt_userns = &init_user_ns;
	return mnt;

out_free_devname:
	kfree_const(mnt->mnt_devname);
out_free_id:
	mnt_free_id(mnt);
out_free_cache:
	kmem_cache_free(mnt_cache, mnt);
	return nullptr;
}

void mnt_add_count(struct mount *mnt, int n) { pcp_add(&mnt->mnt_pcp->local()->mnt_count, n); }

int mnt_get_count(struct mount *mnt)
{
	int count = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		count += READ_ONCE(per_cpu_ptr(mnt->mnt_pcp, cpu)->mnt_count);
	return count;
}

int mnt_get_writers(struct mount *mnt)
{
	int count = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		count += READ_ONCE(per_cpu_ptr(mnt->mnt_pcp, cpu)->mnt_writers);
	return count;
}

struct vfsmount *mntget(struct vfsmount *mnt)
{
	if (mnt)
		mnt_add_count(real_mount(mnt), 1);
	return mnt;
}

void mntput_no_expire(struct mount *mnt) __no_thread_safety_analysis
{
	LIST_HEAD(list);
	int count;

	rcu_read_lock();
	if (likely(READ_ONCE(mnt->mnt_ns))) {
		// The tree or the owner still holds a reference.
		mnt_add_count(mnt, -1);
		rcu_read_unlock();
		return;
	}
	lock_mount_hash();
	smp_mb(); // pairs with __legitimize_mnt
	mnt_add_count(mnt, -1);
	count = mnt_get_count(mnt);
	if (count != 0) {
		WARN_ON(count < 0);
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	if (unlikely(mnt->mnt.mnt_flags & MNTF_DOOMED)) {
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	mnt->mnt.mnt_flags |= MNTF_DOOMED;
	rcu_read_unlock();
	list_del(&mnt->mnt_instance);

	if (unlikely(!list_empty(&mnt->mnt_mounts))) {
		struct mount *p, *tmp;
		list_for_each_entry_safe(p, tmp, &mnt->mnt_mounts, mnt_child) {
			__put_mountpoint(unhash_mnt(p), &list);
			hlist_add_head(&p->mnt_umount, &mnt->mnt_stuck_children);
		}
	}
	unlock_mount_hash();
	shrink_dentry_list(&list);

	if (likely(!(mnt->mnt.mnt_flags & MNTF_INTERNAL))) {
		struct task_struct *task = current;
		if (likely(!(task->flags & TASKF_KTHREAD))) {
			init_task_work(&mnt->mnt_rcu, __cleanup_mnt);
			if (!task_work_add(task, &mnt->mnt_rcu, TWA_RESUME))
				return;
		}
		if (llist_add(&mnt->mnt_llist, &delayed_mntput_list))
			queue_delayed_work(system_wq, &delayed_mntput_work, 1);
		return;
	}
	cleanup_mnt(mnt);
}

void mntput(struct vfsmount *mnt)
{
	if (mnt) {
		struct mount *m = real_mount(mnt);
		if (unlikely(m->mnt_expiry_mark))
			WRITE_ONCE(m->mnt_expiry_mark, 0);
		mntput_no_expire(m);
	}
}

void namespace_lock(void) __no_thread_safety_analysis { down_write(&namespace_sem); }

void namespace_unlock(void) __no_thread_safety_analysis
{
	struct hlist_head head;
	struct hlist_node *n;
	struct mount *m;
	LIST_HEAD(list);

	hlist_move_list(&unmounted, &head);
	list_splice_init(&ex_mountpoints, &list);
	up_write(&namespace_sem);

	shrink_dentry_list(&list);
	if (likely(hlist_empty(&head)))
		return;
	// TODO: an expedited grace period once expedited RCU exists; a plain one
	// serves meanwhile.
	synchronize_rcu_expedited();
	hlist_for_each_entry_safe(m, n, &head, mnt_umount) {
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
}

/*
 * Lookup.
 */
struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry)
{
	struct hlist_head *head = m_hash(mnt, dentry);
	struct mount *p;

	hlist_for_each_entry_rcu(p, head, mnt_hash)
		if (&p->mnt_parent->mnt == mnt && p->mnt_mountpoint == dentry)
			return p;
	return nullptr;
}

int __legitimize_mnt(struct vfsmount *bastard, unsigned int seq) __no_thread_safety_analysis
{
	struct mount *mnt;

	if (read_seqretry(&mount_lock, seq))
		return 1;
	if (bastard == nullptr)
		return 0;
	mnt = real_mount(bastard);
	mnt_add_count(mnt, 1);
	smp_mb(); // pairs with mntput_no_expire
	if (likely(!read_seqretry(&mount_lock, seq)))
		return 0;
	lock_mount_hash();
	if (unlikely(bastard->mnt_flags & (MNTF_SYNC_UMOUNT | MNTF_DOOMED))) {
		mnt_add_count(mnt, -1);
		unlock_mount_hash();
		return 1;
	}
	unlock_mount_hash();
	return -1;
}

struct vfsmount *lookup_mnt(const struct path *path)
{
	struct mount *child_mnt;
	struct vfsmount *m;
	unsigned int seq;

	rcu_read_lock();
	for (;;) {
		seq = read_seqbegin(&mount_lock);
		child_mnt = __lookup_mnt(path->mnt, path->dentry);
		m = child_mnt ? &child_mnt->mnt : nullptr;
		int res = __legitimize_mnt(m, seq);
		if (!res)
			break;
		if (res < 0) {
			rcu_read_unlock();
			mntput(m);
			rcu_read_lock();
		}
	}
	rcu_read_unlock();
	return m;
}

bool path_is_mountpoint(const struct path *path)
{
	unsigned int seq;
	bool res;

	if (!d_mountpoint(path->dentry))
		return false;
	rcu_read_lock();
	do {
		seq = read_seqbegin(&mount_lock);
		struct mount *m = __lookup_mnt(path->mnt, path->dentry);
		res = m && !(m->mnt.mnt_flags & MNTF_SYNC_UMOUNT);
	} while (read_seqretry(&mount_lock, seq));
	rcu_read_unlock();
	return res;
}

struct mount *next_mnt(struct mount *p, struct mount *root)
{
	struct list_head *next = p->mnt_mounts.next;
	if (next == &p->mnt_mounts) {
		for (;;) {
			if (p == root)
				return nullptr;
			next = p->mnt_child.next;
			if (next != &p->mnt_parent->mnt_mounts)
				break;
			p = p->mnt_parent;
		}
	}
	return list_entry(next, struct mount, mnt_child);
}

struct mount *skip_mnt_tree(struct mount *p)
{
	struct list_head *prev = p->mnt_mounts.prev;
	while (prev != &p->mnt_mounts) {
		p = list_entry(prev, struct mount, mnt_child);
		prev = p->mnt_mounts.prev;
	}
	return p;
}

struct mountpoint *lookup_mountpoint(struct dentry *dentry)
{
	struct mountpoint *mp;

	hlist_for_each_entry(mp, mp_hash(dentry), m_hash) {
		if (mp->m_dentry == dentry) {
			mp->m_count++;
			return mp;
		}
	}
	return nullptr;
}

/*
 * Start-up.
 */
static int set_entries(char *str, unsigned long *entries)
{
	if (!str)
		return 0;
	*entries = simple_strtoul(str, &str, 0);
	return 1;
}

int set_mhash_entries(char *str) { return set_entries(str, &mhash_entries); }
__setup("mhash_entries=", set_mhash_entries);

int set_mphash_entries(char *str) { return set_entries(str, &mphash_entries); }
__setup("mphash_entries=", set_mphash_entries);

/*
 * TODO: kernfs and sysfs start-up, the "fs" kernel object, the shared-memory
 * filesystem and the initial mount tree come with their subsystems; until
 * then start-up makes only the records and the hashes.
 */
void mnt_init(void)
{
	mnt_cache = kmem_cache_create("mnt_cache", sizeof(struct mount), 0,
				      SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	mount_hashtable = (struct hlist_head *)alloc_large_system_hash(
		"Mount-cache", sizeof(struct hlist_head), mhash_entries, 19, HASHTAB_ZEROED, &m_hash_shift,
		&m_hash_mask, 0, 0);
	mountpoint_hashtable = (struct hlist_head *)alloc_large_system_hash(
		"Mountpoint-cache", sizeof(struct hlist_head), mphash_entries, 19, HASHTAB_ZEROED, &mp_hash_shift,
		&mp_hash_mask, 0, 0);
	if (!mount_hashtable || !mountpoint_hashtable)
		panic("Failed to allocate mount hash table\n");
	// TODO: kernfs and sysfs start, the "fs" object and shmem_init come
	// with their subsystems.
	init_rootfs();
	init_mount_tree();
}
} // extern "C"

extern "C" {
/*
 * Write access.
 */
bool __mnt_is_readonly(struct vfsmount *mnt)
{
	return (READ_ONCE(mnt->mnt_flags) & MNTF_READONLY) || sb_rdonly(mnt->mnt_sb);
}

bool mnt_is_readonly(struct vfsmount *mnt)
{
	// A remount to read-only sets this before the superblock flag shows.
	if (READ_ONCE(mnt->mnt_sb->s_readonly_remount))
		return true;
	smp_rmb();
	return __mnt_is_readonly(mnt);
}

int __mnt_want_write(struct vfsmount *m) __no_thread_safety_analysis
{
	struct mount *mnt = real_mount(m);
	int ret = 0;

	preempt_disable();
	mnt_inc_writers(mnt);
	smp_mb(); // the unit shows before the flags are read
	while (READ_ONCE(mnt->mnt.mnt_flags) & MNTF_WRITE_HOLD) {
		// The holder keeps mount_lock for its whole decision: sleep on it.
		preempt_enable();
		lock_mount_hash();
		unlock_mount_hash();
		preempt_disable();
	}
	smp_rmb();
	if (mnt_is_readonly(m)) {
		mnt_dec_writers(mnt);
		ret = -EROFS;
	}
	preempt_enable();
	return ret;
}

int mnt_want_write(struct vfsmount *m)
{
	sb_start_write(m->mnt_sb);
	int ret = __mnt_want_write(m);
	if (ret)
		sb_end_write(m->mnt_sb);
	return ret;
}

void __mnt_drop_write(struct vfsmount *mnt)
{
	preempt_disable();
	mnt_dec_writers(real_mount(mnt));
	preempt_enable();
}

void mnt_drop_write(struct vfsmount *mnt)
{
	__mnt_drop_write(mnt);
	sb_end_write(mnt->mnt_sb);
}

int __mnt_want_write_file(struct file *file)
{
	// A file opened for writing holds its unit from the open.
	if (file->f_mode & FMODE_WRITER)
		return __mnt_is_readonly(file->f_path.mnt) ? -EROFS : 0;
	return __mnt_want_write(file->f_path.mnt);
}

int mnt_want_write_file(struct file *file)
{
	sb_start_write(file_inode(file)->i_sb);
	int ret = __mnt_want_write_file(file);
	if (ret)
		sb_end_write(file_inode(file)->i_sb);
	return ret;
}

void __mnt_drop_write_file(struct file *file)
{
	if (!(file->f_mode & FMODE_WRITER))
		__mnt_drop_write(file->f_path.mnt);
}

void mnt_drop_write_file(struct file *file)
{
	__mnt_drop_write_file(file);
	sb_end_write(file_inode(file)->i_sb);
}

int mnt_hold_writers(struct mount *mnt)
{
	mnt->mnt.mnt_flags |= MNTF_WRITE_HOLD;
	smp_mb(); // the flag shows before the units are summed
	if (mnt_get_writers(mnt) > 0)
		return -EBUSY;
	return 0;
}

void mnt_unhold_writers(struct mount *mnt)
{
	smp_wmb();
	WRITE_ONCE(mnt->mnt.mnt_flags, mnt->mnt.mnt_flags & ~MNTF_WRITE_HOLD);
}

int mnt_make_readonly(struct mount *mnt)
{
	int ret = mnt_hold_writers(mnt);
	if (!ret)
		mnt->mnt.mnt_flags |= MNTF_READONLY;
	mnt_unhold_writers(mnt);
	return ret;
}

int sb_prepare_remount_readonly(struct super_block *sb)
{
	struct mount *mnt;
	int err = 0;

	// Unlinked inodes still open would need a write when closed.
	if (atomic_long_read(&sb->s_remove_count))
		return -EBUSY;
	lock_mount_hash();
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (!(mnt->mnt.mnt_flags & MNTF_READONLY)) {
			err = mnt_hold_writers(mnt);
			if (err)
				break;
		}
	}
	if (!err && atomic_long_read(&sb->s_remove_count))
		err = -EBUSY;
	if (!err) {
		sb->s_readonly_remount = 1;
		smp_wmb();
	}
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (mnt->mnt.mnt_flags & MNTF_WRITE_HOLD)
			mnt->mnt.mnt_flags &= ~MNTF_WRITE_HOLD;
	}
	unlock_mount_hash();
	return err;
}

/*
 * Creating and cloning.
 */
struct vfsmount *vfs_create_mount(struct fs_context *fc)
{
	struct mount *mnt;
	struct super_block *sb;

	if (!fc->root)
		return (struct vfsmount *)ERR_PTR(-EINVAL);
	mnt = alloc_vfsmnt(fc->source ? fc->source : "none");
	if (!mnt)
		return (struct vfsmount *)ERR_PTR(-ENOMEM);
	if (fc->sb_flags & SBF_KERNMOUNT)
		mnt->mnt.mnt_flags = MNTF_INTERNAL;

	sb = fc->root->d_sb;
	atomic_inc(&sb->s_active);
	mnt->mnt.mnt_sb = sb;
	mnt->mnt.mnt_root = dget(fc->root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	if (sb->s_user_ns && sb->s_user_ns != &init_user_ns)
		mnt->mnt.mnt_userns = get_user_ns(sb->s_user_ns);

	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &sb->s_mounts);
	unlock_mount_hash();
	return &mnt->mnt;
}

struct vfsmount *fc_mount(struct fs_context *fc)
{
	int err = vfs_get_tree(fc);
	if (err)
		return (struct vfsmount *)ERR_PTR(err);
	up_write(&fc->root->d_sb->s_umount);
	return vfs_create_mount(fc);
}

struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data)
{
	struct fs_context *fc;
	struct vfsmount *mnt;
	int ret = 0;

	if (!type)
		return (struct vfsmount *)ERR_PTR(-EINVAL);
	fc = fs_context_for_mount(type, flags);
	if (IS_ERR(fc))
		return (struct vfsmount *)fc;
	if (name)
		ret = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!ret)
		ret = parse_monolithic_mount_data(fc, data);
	if (!ret)
		mnt = fc_mount(fc);
	else
		mnt = (struct vfsmount *)ERR_PTR(ret);
	put_fs_context(fc);
	return mnt;
}

struct vfsmount *vfs_submount(const struct dentry *mountpoint, struct file_system_type *type,
			      const char *name, void *data)
{
	struct user_namespace *ns = mountpoint->d_sb->s_user_ns;
	if (ns && ns != &init_user_ns)
		return (struct vfsmount *)ERR_PTR(-EPERM);
	return vfs_kern_mount(type, SBF_SUBMOUNT, name, data);
}

struct vfsmount *kern_mount(struct file_system_type *type)
{
	struct vfsmount *mnt = vfs_kern_mount(type, SBF_KERNMOUNT, type->name, nullptr);
	if (!IS_ERR(mnt))
		real_mount(mnt)->mnt_ns = MNT_NS_INTERNAL;
	return mnt;
}

void kern_unmount(struct vfsmount *mnt)
{
	if (!IS_ERR_OR_NULL(mnt)) {
		WRITE_ONCE(real_mount(mnt)->mnt_ns, nullptr);
		// No fast-path mntput that saw the marker may still run.
		synchronize_rcu();
		mntput(mnt);
	}
}

void kern_unmount_array(struct vfsmount *mnt[], unsigned int num)
{
	for (unsigned int i = 0; i < num; i++)
		if (mnt[i])
			WRITE_ONCE(real_mount(mnt[i])->mnt_ns, nullptr);
	synchronize_rcu_expedited();
	for (unsigned int i = 0; i < num; i++)
		mntput(mnt[i]);
}

void mnt_release_group_id(struct mount *mnt)
{
	ida_free(&mnt_group_ida, mnt->mnt_group_id);
	mnt->mnt_group_id = 0;
}

struct mount *clone_mnt(struct mount *old, struct dentry *root, int flag)
{
	struct super_block *sb = old->mnt.mnt_sb;
	struct mount *mnt;
	int err;

	mnt = alloc_vfsmnt(old->mnt_devname);
	if (!mnt)
		return (struct mount *)ERR_PTR(-ENOMEM);
	if (flag & (CPF_SLAVE | CPF_PRIVATE | CPF_SHARED_TO_SLAVE))
		mnt->mnt_group_id = 0;
	else
		mnt->mnt_group_id = old->mnt_group_id;
	if ((flag & CPF_MAKE_SHARED) && !mnt->mnt_group_id) {
		err = mnt_alloc_group_id(mnt);
		if (err) {
			mnt_free_id(mnt);
			free_vfsmnt(mnt);
			return (struct mount *)ERR_PTR(err);
		}
	}
	mnt->mnt.mnt_flags = old->mnt.mnt_flags & ~(MNTF_WRITE_HOLD | MNTF_MARKED | MNTF_INTERNAL);

	atomic_inc(&sb->s_active);
	mnt->mnt.mnt_userns = old->mnt.mnt_userns;
	if (mnt->mnt.mnt_userns != &init_user_ns)
		get_user_ns(mnt->mnt.mnt_userns);
	mnt->mnt.mnt_sb = sb;
	mnt->mnt.mnt_root = dget(root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &sb->s_mounts);
	unlock_mount_hash();

	if ((flag & CPF_SLAVE) || ((flag & CPF_SHARED_TO_SLAVE) && (old->mnt.mnt_flags & MNTF_SHARED))) {
		list_add(&mnt->mnt_slave, &old->mnt_slave_list);
		mnt->mnt_master = old;
		mnt->mnt.mnt_flags &= ~MNTF_SHARED;
	} else if (!(flag & CPF_PRIVATE)) {
		if ((flag & CPF_MAKE_SHARED) || (old->mnt.mnt_flags & MNTF_SHARED))
			list_add(&mnt->mnt_share, &old->mnt_share);
		if (old->mnt_master)
			list_add(&mnt->mnt_slave, &old->mnt_slave);
		mnt->mnt_master = old->mnt_master;
	} else {
		mnt->mnt.mnt_flags &= ~MNTF_SHARED;
	}
	if (flag & CPF_MAKE_SHARED) {
		mnt->mnt.mnt_flags &= ~MNTF_UNBINDABLE;
		mnt->mnt.mnt_flags |= MNTF_SHARED;
	}
	if ((flag & CPF_EXPIRE) && !list_empty(&old->mnt_expire))
		list_add(&mnt->mnt_expire, &old->mnt_expire);
	return mnt;
}

struct vfsmount *mnt_clone_internal(const struct path *path)
{
	struct mount *p = clone_mnt(real_mount(path->mnt), path->dentry, CPF_PRIVATE);
	if (IS_ERR(p))
		return (struct vfsmount *)p;
	p->mnt.mnt_flags |= MNTF_INTERNAL;
	return &p->mnt;
}

struct vfsmount *clone_private_mount(const struct path *path) __no_thread_safety_analysis
{
	struct mount *old = real_mount(path->mnt);
	struct mount *mnt;

	down_read(&namespace_sem);
	if ((old->mnt.mnt_flags & MNTF_UNBINDABLE) || !check_mnt(old))
		goto invalid;
	if (!ns_capable(old->mnt_ns->user_ns, CAP_SYS_ADMIN)) {
		up_read(&namespace_sem);
		return (struct vfsmount *)ERR_PTR(-EPERM);
	}
	if (has_locked_children(old, path->dentry))
		goto invalid;
	mnt = clone_mnt(old, path->dentry, CPF_PRIVATE);
	up_read(&namespace_sem);
	if (IS_ERR(mnt))
		return (struct vfsmount *)mnt;
	mnt->mnt_ns = MNT_NS_INTERNAL;
	return &mnt->mnt;

invalid:
	up_read(&namespace_sem);
	return (struct vfsmount *)ERR_PTR(-EINVAL);
}

void cleanup_group_ids(struct mount *mnt, struct mount *end)
{
	struct mount *p;
	for (p = mnt; p != end; p = next_mnt(p, mnt)) {
		if (p->mnt_group_id && !(p->mnt.mnt_flags & MNTF_SHARED))
			mnt_release_group_id(p);
	}
}

int invent_group_ids(struct mount *mnt, bool recurse)
{
	struct mount *p;
	for (p = mnt; p; p = recurse ? next_mnt(p, mnt) : nullptr) {
		if (!p->mnt_group_id && !(p->mnt.mnt_flags & MNTF_SHARED)) {
			int err = mnt_alloc_group_id(p);
			if (err) {
				cleanup_group_ids(mnt, p);
				return err;
			}
		}
	}
	return 0;
}

/*
 * Mount points and the tree.
 */
struct mountpoint *get_mountpoint(struct dentry *dentry) __no_thread_safety_analysis
{
	struct mountpoint *mp, *n = nullptr;
	int ret;

	if (d_mountpoint(dentry)) {
		// A dentry unlinked from under us cannot take a mount.
	mountpoint:
		if (d_unlinked(dentry))
			return (struct mountpoint *)ERR_PTR(-ENOENT);
		read_seqlock_excl(&mount_lock);
		mp = lookup_mountpoint(dentry);
		read_sequnlock_excl(&mount_lock);
		if (mp)
			goto done;
	}
	if (!n)
		n = (struct mountpoint *)kmalloc(sizeof(*n), GFP_KERNEL);
	if (!n)
		return (struct mountpoint *)ERR_PTR(-ENOMEM);

	ret = d_set_mounted(dentry);
	// Somebody else set DFL_MOUNTED first.
	if (ret == -EBUSY)
		goto mountpoint;
	mp = (struct mountpoint *)ERR_PTR(ret);
	if (ret)
		goto done;

	read_seqlock_excl(&mount_lock);
	n->m_dentry = dget(dentry);
	n->m_count = 1;
	hlist_add_head(&n->m_hash, mp_hash(dentry));
	INIT_HLIST_HEAD(&n->m_list);
	read_sequnlock_excl(&mount_lock);
	mp = n;
	n = nullptr;
done:
	kfree(n);
	return mp;
}

void put_mountpoint(struct mountpoint *mp) { __put_mountpoint(mp, &ex_mountpoints); }

void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt)
{
	mp->m_count++;
	mnt_add_count(mnt, 1); // the child holds its parent
	child_mnt->mnt_mountpoint = mp->m_dentry;
	child_mnt->mnt_parent = mnt;
	child_mnt->mnt_mp = mp;
	hlist_add_head(&child_mnt->mnt_mp_list, &mp->m_list);
}

void mnt_change_mountpoint(struct mount *parent, struct mountpoint *mp, struct mount *mnt)
{
	struct mountpoint *old_mp = mnt->mnt_mp;
	struct mount *old_parent = mnt->mnt_parent;

	list_del_init(&mnt->mnt_child);
	hlist_del_init(&mnt->mnt_mp_list);
	hlist_del_init_rcu(&mnt->mnt_hash);
	attach_mnt(mnt, parent, mp);
	put_mountpoint(old_mp);
	mnt_add_count(old_parent, -1);
}

// The global event counter moves under namespace_sem; pollers of the
// namespace's mount listings see the change.
void touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns) {
		ns->event = ++event;
		wake_up_interruptible(&ns->poll);
	}
}

// One unmount request moves the counter once; each namespace wakes once.
void __touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns && ns->event != event) {
		ns->event = event;
		wake_up_interruptible(&ns->poll);
	}
}

// TODO: propagation to peers and slaves; until it exists nothing is copied.
int propagate_mnt(struct mount *dest_mnt, struct mountpoint *dest_mp, struct mount *source_mnt,
		  struct hlist_head *tree_list)
{
	return 0;
}

int count_mounts(struct mnt_namespace *ns, struct mount *mnt)
{
	unsigned int max = READ_ONCE(sysctl_mount_max);
	unsigned int mounts = 0;
	struct mount *p;

	if (ns->mounts >= max)
		return -ENOSPC;
	max -= ns->mounts;
	if (ns->pending_mounts >= max)
		return -ENOSPC;
	max -= ns->pending_mounts;
	for (p = mnt; p; p = next_mnt(p, mnt))
		mounts++;
	if (mounts > max)
		return -ENOSPC;
	ns->pending_mounts += mounts;
	return 0;
}

/*
 * TODO: propagation to peers and slaves; until it exists every mount is
 * private, so no walk over a parent's peers finds anything and these
 * reduce to the mount's own checks.
 */
namespace {
bool propagate_mount_busy(struct mount *mnt, int refcnt)
{
	if (!mnt_has_parent(mnt))
		return mnt_get_count(mnt) > refcnt;
	return !list_empty(&mnt->mnt_mounts) || mnt_get_count(mnt) > refcnt;
}

void propagate_mount_unlock(struct mount *mnt) { BUG_ON(!mnt_has_parent(mnt)); }
void propagate_umount(struct list_head *list) {}
void change_mnt_propagation_private(struct mount *mnt) {}

// Whether a removed mount leaves its parent; a lazily removed subtree keeps
// its locked mounts so that nothing they hid becomes reachable through it.
bool disconnect_mount(struct mount *mnt, int how)
{
	if (how & UMOUNT_SYNC)
		return true;
	if (!mnt_has_parent(mnt))
		return true;
	if (!(mnt->mnt_parent->mnt.mnt_flags & MNTF_UMOUNT))
		return true;
	if (how & UMOUNT_CONNECTED)
		return false;
	if (mnt->mnt.mnt_flags & MNTF_LOCKED)
		return false;
	return true;
}
} // namespace

// Caller holds namespace_sem and mount_lock for writing.
void umount_tree(struct mount *mnt, int how)
{
	LIST_HEAD(tmp_list);
	struct mount *p;

	if (how & UMOUNT_PROPAGATE)
		propagate_mount_unlock(mnt);

	// Reverse pre-order: children come off before their parents.
	for (p = mnt; p; p = next_mnt(p, mnt)) {
		p->mnt.mnt_flags |= MNTF_UMOUNT;
		list_move(&p->mnt_list, &tmp_list);
	}
	// Hide the removed mounts from tree walks.
	list_for_each_entry(p, &tmp_list, mnt_list)
		list_del_init(&p->mnt_child);

	if (how & UMOUNT_PROPAGATE)
		propagate_umount(&tmp_list);

	while (!list_empty(&tmp_list)) {
		struct mnt_namespace *ns;
		bool disconnect;
		p = list_first_entry(&tmp_list, struct mount, mnt_list);
		list_del_init(&p->mnt_expire);
		list_del_init(&p->mnt_list);
		ns = p->mnt_ns;
		if (ns && !IS_ERR(ns)) {
			ns->mounts--;
			__touch_mnt_namespace(ns);
		}
		p->mnt_ns = nullptr;
		if (how & UMOUNT_SYNC)
			p->mnt.mnt_flags |= MNTF_SYNC_UMOUNT;

		disconnect = disconnect_mount(p, how);
		if (mnt_has_parent(p)) {
			mnt_add_count(p->mnt_parent, -1);
			if (!disconnect)
				list_add_tail(&p->mnt_child, &p->mnt_parent->mnt_mounts);
			else
				umount_mnt(p);
		}
		change_mnt_propagation_private(p);
		if (disconnect)
			hlist_add_head(&p->mnt_umount, &unmounted);
	}
}

/*
 * Unused automounted descendants, leaves first; a busy leaf or one with
 * children of its own stays. Returns how many went to the graveyard.
 */
int select_submounts(struct mount *parent, struct list_head *graveyard)
{
	struct mount *this_parent = parent;
	struct list_head *next;
	int found = 0;

repeat:
	next = this_parent->mnt_mounts.next;
resume:
	while (next != &this_parent->mnt_mounts) {
		struct list_head *tmp = next;
		struct mount *mnt = list_entry(tmp, struct mount, mnt_child);

		next = tmp->next;
		if (!(mnt->mnt.mnt_flags & MNTF_SHRINKABLE))
			continue;
		if (!list_empty(&mnt->mnt_mounts)) {
			this_parent = mnt;
			goto repeat;
		}
		if (!propagate_mount_busy(mnt, 1)) {
			list_move_tail(&mnt->mnt_expire, graveyard);
			found++;
		}
	}
	// Back up one level and go on with the next sibling.
	if (this_parent != parent) {
		next = this_parent->mnt_child.next;
		this_parent = this_parent->mnt_parent;
		goto resume;
	}
	return found;
}

// Each round peels one more level of unused automounted submounts.
void shrink_submounts(struct mount *mnt)
{
	LIST_HEAD(graveyard);
	struct mount *m;

	while (select_submounts(mnt, &graveyard)) {
		while (!list_empty(&graveyard)) {
			m = list_first_entry(&graveyard, struct mount, mnt_expire);
			touch_mnt_namespace(m->mnt_ns);
			umount_tree(m, UMOUNT_PROPAGATE | UMOUNT_SYNC);
		}
	}
}

// 1 when neither the mount nor its propagated copies are in use.
int may_umount(struct vfsmount *mnt) __no_thread_safety_analysis
{
	bool busy;

	down_read(&namespace_sem);
	lock_mount_hash();
	busy = propagate_mount_busy(real_mount(mnt), 2);
	unlock_mount_hash();
	up_read(&namespace_sem);
	return busy ? 0 : 1;
}

// 1 when no mount of the subtree is held beyond the tree's own references.
int may_umount_tree(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	int actual_refs = 0;
	int minimum_refs = 0;
	struct mount *p;

	BUG_ON(!m);
	lock_mount_hash();
	for (p = mnt; p; p = next_mnt(p, mnt)) {
		actual_refs += mnt_get_count(p);
		minimum_refs += 2;
	}
	unlock_mount_hash();
	return actual_refs > minimum_refs ? 0 : 1;
}

void mnt_set_expiry(struct vfsmount *mnt, struct list_head *expiry_list)
{
	namespace_lock();
	list_add_tail(&real_mount(mnt)->mnt_expire, expiry_list);
	namespace_unlock();
}

/*
 * A mount goes on the second scan after its last use: the first marks it,
 * every mntput clears the mark.
 */
void mark_mounts_for_expiry(struct list_head *mounts)
{
	struct mount *mnt, *next;
	LIST_HEAD(graveyard);

	if (list_empty(mounts))
		return;

	namespace_lock();
	lock_mount_hash();
	list_for_each_entry_safe(mnt, next, mounts, mnt_expire) {
		if (!xchg(&mnt->mnt_expiry_mark, 1) || propagate_mount_busy(mnt, 1))
			continue;
		list_move(&mnt->mnt_expire, &graveyard);
	}
	while (!list_empty(&graveyard)) {
		mnt = list_first_entry(&graveyard, struct mount, mnt_expire);
		touch_mnt_namespace(mnt->mnt_ns);
		umount_tree(mnt, UMOUNT_PROPAGATE | UMOUNT_SYNC);
	}
	unlock_mount_hash();
	namespace_unlock();
}

int attach_recursive_mnt(struct mount *source_mnt, struct mount *dest_mnt, struct mountpoint *dest_mp,
			 bool moving)
{
	struct mnt_namespace *ns = dest_mnt->mnt_ns;
	HLIST_HEAD(tree_list);
	struct mountpoint *smp;
	struct mount *child, *p;
	struct hlist_node *n;
	int err;

	// In case propagated copies must be tucked under existing mounts.
	smp = get_mountpoint(source_mnt->mnt.mnt_root);
	if (IS_ERR(smp))
		return PTR_ERR(smp);

	if (!moving) {
		err = count_mounts(ns, source_mnt);
		if (err)
			goto out;
	}
	if (dest_mnt->mnt.mnt_flags & MNTF_SHARED) {
		err = invent_group_ids(source_mnt, true);
		if (err)
			goto out;
		err = propagate_mnt(dest_mnt, dest_mp, source_mnt, &tree_list);
		lock_mount_hash();
		if (err)
			goto out_cleanup_ids;
		for (p = source_mnt; p; p = next_mnt(p, source_mnt)) {
			p->mnt.mnt_flags &= ~MNTF_UNBINDABLE;
			p->mnt.mnt_flags |= MNTF_SHARED;
		}
	} else {
		lock_mount_hash();
	}
	if (moving) {
		unhash_mnt(source_mnt);
		attach_mnt(source_mnt, dest_mnt, dest_mp);
		touch_mnt_namespace(source_mnt->mnt_ns);
	} else {
		if (source_mnt->mnt_ns && !IS_ERR(source_mnt->mnt_ns)) {
			// An anonymous namespace: leave the ring to commit_tree.
			list_del_init(&source_mnt->mnt_ns->list);
		}
		mnt_set_mountpoint(dest_mnt, dest_mp, source_mnt);
		commit_tree(source_mnt);
	}

	hlist_for_each_entry_safe(child, n, &tree_list, mnt_hash) {
		struct mount *q;
		hlist_del_init(&child->mnt_hash);
		if (child->mnt_parent->mnt_ns->user_ns != (ns ? ns->user_ns : nullptr))
			lock_mnt_tree(child);
		child->mnt.mnt_flags &= ~MNTF_LOCKED;
		q = __lookup_mnt(&child->mnt_parent->mnt, child->mnt_mountpoint);
		if (q)
			mnt_change_mountpoint(child, smp, q);
		commit_tree(child);
	}
	put_mountpoint(smp);
	unlock_mount_hash();
	return 0;

out_cleanup_ids:
	while (!hlist_empty(&tree_list)) {
		child = hlist_entry(tree_list.first, struct mount, mnt_hash);
		hlist_del_init(&child->mnt_hash);
		child->mnt_parent->mnt_ns->pending_mounts = 0;
		umount_tree(child, UMOUNT_SYNC);
	}
	unlock_mount_hash();
	cleanup_group_ids(source_mnt, nullptr);
out:
	ns->pending_mounts = 0;
	read_seqlock_excl(&mount_lock);
	put_mountpoint(smp);
	read_sequnlock_excl(&mount_lock);
	return err;
}

int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp)
{
	if (mnt->mnt.mnt_sb->s_flags & SBF_NOUSER)
		return -EINVAL;
	if (d_is_dir(mp->m_dentry) != d_is_dir(mnt->mnt.mnt_root))
		return -ENOTDIR;
	return attach_recursive_mnt(mnt, p, mp, false);
}

int do_add_mount(struct mount *newmnt, struct mountpoint *mp, const struct path *path, int mnt_flags)
{
	struct mount *parent = real_mount(path->mnt);

	mnt_flags &= ~MNTF_INTERNAL_FLAGS;
	if (unlikely(!check_mnt(parent))) {
		// Only an automount whose parent is still in a namespace.
		if (!(mnt_flags & MNTF_SHRINKABLE))
			return -EINVAL;
		if (!parent->mnt_ns || IS_ERR(parent->mnt_ns))
			return -EINVAL;
	}
	// The same filesystem mounted again on its own root.
	if (path->mnt->mnt_sb == newmnt->mnt.mnt_sb && path->mnt->mnt_root == path->dentry)
		return -EBUSY;
	if (d_is_symlink(newmnt->mnt.mnt_root))
		return -EINVAL;
	newmnt->mnt.mnt_flags = mnt_flags;
	return graft_tree(newmnt, parent, mp);
}

struct mountpoint *lock_mount(struct path *path) __no_thread_safety_analysis
{
	struct vfsmount *mnt;
	struct dentry *dentry;
	struct mountpoint *mp;

	for (;;) {
		dentry = path->dentry;
		down_write(&dentry->d_inode->i_rwsem);
		if (unlikely(cant_mount(dentry))) {
			up_write(&dentry->d_inode->i_rwsem);
			return (struct mountpoint *)ERR_PTR(-ENOENT);
		}
		namespace_lock();
		mnt = lookup_mnt(path);
		if (likely(!mnt)) {
			mp = get_mountpoint(dentry);
			if (IS_ERR(mp)) {
				namespace_unlock();
				up_write(&dentry->d_inode->i_rwsem);
			}
			return mp;
		}
		// Covered: climb onto the mount on top and try again there.
		namespace_unlock();
		up_write(&path->dentry->d_inode->i_rwsem);
		path_put(path);
		path->mnt = mnt;
		path->dentry = dget(mnt->mnt_root);
	}
}

void unlock_mount(struct mountpoint *where) __no_thread_safety_analysis
{
	struct dentry *dentry = where->m_dentry;

	read_seqlock_excl(&mount_lock);
	put_mountpoint(where);
	read_sequnlock_excl(&mount_lock);
	namespace_unlock();
	up_write(&dentry->d_inode->i_rwsem);
}

// TODO: mount-namespace files come with mount namespaces; none exists yet.
static bool is_mnt_ns_file(struct dentry *dentry) { return false; }

struct mount *copy_tree(struct mount *mnt, struct dentry *dentry, int flag)
{
	struct mount *res, *p, *q, *r, *parent;

	if (!(flag & CPF_COPY_UNBINDABLE) && (mnt->mnt.mnt_flags & MNTF_UNBINDABLE))
		return (struct mount *)ERR_PTR(-EINVAL);
	if (!(flag & CPF_COPY_MNT_NS_FILE) && is_mnt_ns_file(dentry))
		return (struct mount *)ERR_PTR(-EINVAL);

	res = q = clone_mnt(mnt, dentry, flag);
	if (IS_ERR(q))
		return q;
	q->mnt_mountpoint = mnt->mnt_mountpoint;

	p = mnt;
	list_for_each_entry(r, &mnt->mnt_mounts, mnt_child) {
		struct mount *s;
		if (!is_subdir(r->mnt_mountpoint, dentry))
			continue;
		for (s = r; s; s = next_mnt(s, r)) {
			if (!(flag & CPF_COPY_UNBINDABLE) && (s->mnt.mnt_flags & MNTF_UNBINDABLE)) {
				if (s->mnt.mnt_flags & MNTF_LOCKED) {
					// Leaving it out would reveal what it hides.
					q = (struct mount *)ERR_PTR(-EPERM);
					goto out;
				}
				s = skip_mnt_tree(s);
				continue;
			}
			if (!(flag & CPF_COPY_MNT_NS_FILE) && is_mnt_ns_file(s->mnt.mnt_root)) {
				s = skip_mnt_tree(s);
				continue;
			}
			while (p != s->mnt_parent) {
				p = p->mnt_parent;
				q = q->mnt_parent;
			}
			p = s;
			parent = q;
			q = clone_mnt(p, p->mnt.mnt_root, flag);
			if (IS_ERR(q))
				goto out;
			lock_mount_hash();
			list_add_tail(&q->mnt_list, &res->mnt_list);
			attach_mnt(q, parent, p->mnt_mp);
			unlock_mount_hash();
		}
	}
	return res;
out:
	if (res) {
		lock_mount_hash();
		umount_tree(res, UMOUNT_SYNC);
		unlock_mount_hash();
	}
	return q;
}

struct vfsmount *collect_mounts(const struct path *path)
{
	struct mount *tree;

	namespace_lock();
	if (!check_mnt(real_mount(path->mnt)))
		tree = (struct mount *)ERR_PTR(-EINVAL);
	else
		tree = copy_tree(real_mount(path->mnt), path->dentry,
				 CPF_COPY_UNBINDABLE | CPF_PRIVATE | CPF_COPY_MNT_NS_FILE);
	namespace_unlock();
	if (IS_ERR(tree))
		return (struct vfsmount *)tree;
	return &tree->mnt;
}

void drop_collected_mounts(struct vfsmount *mnt)
{
	namespace_lock();
	lock_mount_hash();
	umount_tree(real_mount(mnt), 0);
	unlock_mount_hash();
	namespace_unlock();
}

int iterate_mounts(int (*f)(struct vfsmount *, void *), void *arg, struct vfsmount *root)
{
	struct mount *mnt;
	int res = f(root, arg);
	if (res)
		return res;
	list_for_each_entry(mnt, &real_mount(root)->mnt_list, mnt_list) {
		res = f(&mnt->mnt, arg);
		if (res)
			return res;
	}
	return 0;
}

void lock_mnt_tree(struct mount *mnt)
{
	struct mount *p;

	for (p = mnt; p; p = next_mnt(p, mnt)) {
		int flags = p->mnt.mnt_flags;
		flags |= MNTF_LOCK_ATIME;
		if (flags & MNTF_READONLY)
			flags |= MNTF_LOCK_READONLY;
		if (flags & MNTF_NODEV)
			flags |= MNTF_LOCK_NODEV;
		if (flags & MNTF_NOSUID)
			flags |= MNTF_LOCK_NOSUID;
		if (flags & MNTF_NOEXEC)
			flags |= MNTF_LOCK_NOEXEC;
		// Automounts on expiry lists may still expire.
		if (list_empty(&p->mnt_expire))
			flags |= MNTF_LOCKED;
		p->mnt.mnt_flags = flags;
	}
}

bool has_locked_children(struct mount *mnt, struct dentry *dentry)
{
	struct mount *child;

	list_for_each_entry(child, &mnt->mnt_mounts, mnt_child) {
		if (!is_subdir(child->mnt_mountpoint, dentry))
			continue;
		if (child->mnt.mnt_flags & MNTF_LOCKED)
			return true;
	}
	return false;
}

bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root)
{
	while (&mnt->mnt != root->mnt && mnt_has_parent(mnt)) {
		dentry = mnt->mnt_mountpoint;
		mnt = mnt->mnt_parent;
	}
	return &mnt->mnt == root->mnt && is_subdir(dentry, root->dentry);
}

bool path_is_under(const struct path *path1, const struct path *path2)
{
	bool res;
	read_seqlock_excl(&mount_lock);
	res = is_path_reachable(real_mount(path1->mnt), path1->dentry, path2);
	read_sequnlock_excl(&mount_lock);
	return res;
}

bool our_mnt(struct vfsmount *mnt) { return check_mnt(real_mount(mnt)); }

bool mnt_may_suid(struct vfsmount *mnt)
{
	// Mounts reached through another namespace are treated as nosuid.
	return !(mnt->mnt_flags & MNTF_NOSUID) && check_mnt(real_mount(mnt)) &&
	       current_in_userns(mnt->mnt_sb->s_user_ns);
}

bool current_chrooted(void)
{
	struct mnt_namespace *ns = current_mnt_ns();
	struct path ns_root, fs_root;
	bool chrooted;

	// TODO: the walk's follow_down_one; until path walk exists the top of
	// the namespace root is found here.
	if (!ns || !ns->root || !current->fs)
		return false;
	ns_root.mnt = mntget(&ns->root->mnt);
	ns_root.dentry = dget(ns_root.mnt->mnt_root);
	for (;;) {
		struct vfsmount *m;
		if (!d_mountpoint(ns_root.dentry))
			break;
		m = lookup_mnt(&ns_root);
		if (!m)
			break;
		path_put(&ns_root);
		ns_root.mnt = m;
		ns_root.dentry = dget(m->mnt_root);
	}
	get_fs_root(current->fs, &fs_root);
	chrooted = !path_equal(&fs_root, &ns_root);
	path_put(&fs_root);
	path_put(&ns_root);
	return chrooted;
}

bool __is_local_mountpoint(struct dentry *dentry) __no_thread_safety_analysis
{
	struct mnt_namespace *ns = current_mnt_ns();
	struct mount *mnt;
	bool is_covered = false;

	if (!ns)
		return false;
	down_read(&namespace_sem);
	spin_lock(&ns->ns_lock);
	list_for_each_entry(mnt, &ns->list, mnt_list) {
		if (mnt->mnt.mnt_flags & MNTF_CURSOR)
			continue;
		is_covered = (mnt->mnt_mountpoint == dentry);
		if (is_covered)
			break;
	}
	spin_unlock(&ns->ns_lock);
	up_read(&namespace_sem);
	return is_covered;
}
} // extern "C"

// A dentry leaving the name space takes whatever is mounted on it along.
void __detach_mounts(struct dentry *dentry) __no_thread_safety_analysis
{
	struct mountpoint *mp;
	struct mount *mnt;

	namespace_lock();
	lock_mount_hash();
	mp = lookup_mountpoint(dentry);
	if (!mp)
		goto out_unlock;

	event++;
	while (!hlist_empty(&mp->m_list)) {
		mnt = hlist_entry(mp->m_list.first, struct mount, mnt_mp_list);
		if (mnt->mnt.mnt_flags & MNTF_UMOUNT) {
			// Lazily unmounted and still hanging here.
			umount_mnt(mnt);
			hlist_add_head(&mnt->mnt_umount, &unmounted);
		} else {
			umount_tree(mnt, UMOUNT_CONNECTED);
		}
	}
	put_mountpoint(mp);
out_unlock:
	unlock_mount_hash();
	namespace_unlock();
}

extern "C" struct mnt_namespace *current_mnt_ns(void)
{
	struct nsproxy *ns = current->nsproxy;
	return ns ? ns->mnt_ns : nullptr;
}

/*
 * Mount namespaces: one tree and the ordered list of its mounts. A task
 * sees one through its namespace set; detached trees live in anonymous
 * namespaces (seq 0, no namespace file).
 */
namespace {

struct ucounts *inc_mnt_namespaces(struct user_namespace *ns)
{
	return inc_ucount(ns, current_euid(), UCOUNT_MNT_NAMESPACES);
}

void dec_mnt_namespaces(struct ucounts *ucounts) { dec_ucount(ucounts, UCOUNT_MNT_NAMESPACES); }

struct ns_common *mntns_get(struct task_struct *task)
{
	struct ns_common *ns = nullptr;
	Guard<spinlock_t> guard(&task->alloc_lock);
	struct nsproxy *nsproxy = task->nsproxy;
	if (nsproxy && nsproxy->mnt_ns) {
		ns = &nsproxy->mnt_ns->ns;
		get_mnt_ns(nsproxy->mnt_ns);
	}
	return ns;
}

void mntns_put(struct ns_common *ns) { put_mnt_ns(to_mnt_ns(ns)); }

struct user_namespace *mntns_owner(struct ns_common *ns) { return to_mnt_ns(ns)->user_ns; }

/*
 * TODO: setns; with no namespace files nothing can name a namespace, so
 * only the checks that need no lookup are made.
 */
int mntns_install(struct nsset *nsset, struct ns_common *ns)
{
	struct mnt_namespace *mnt_ns = to_mnt_ns(ns);
	if (!ns_capable(mnt_ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (is_anon_ns(mnt_ns))
		return -EINVAL;
	if (nsset->fs && nsset->fs->users != 1)
		return -EINVAL;
	return -EINVAL;
}

struct mount *mnt_list_next(struct mnt_namespace *ns, struct list_head *p)
{
	struct mount *mnt, *ret = nullptr;

	Guard<spinlock_t> guard(&ns->ns_lock);
	for (p = p->next; p != &ns->list; p = p->next) {
		mnt = list_entry(p, struct mount, mnt_list);
		if (!(mnt->mnt.mnt_flags & MNTF_CURSOR)) {
			ret = mnt;
			break;
		}
	}
	return ret;
}

void *m_start(struct seq_file *m, loff_t *pos) __no_thread_safety_analysis
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_data;
	struct list_head *prev;

	down_read(&namespace_sem);
	if (!*pos) {
		prev = &p->ns->list;
	} else {
		prev = &p->cursor.mnt_list;
		// The walk ended before: the cursor is out of the list.
		if (list_empty(prev))
			return nullptr;
	}
	return mnt_list_next(p->ns, prev);
}

void *m_next(struct seq_file *m, void *v, loff_t *pos)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_data;
	struct mount *mnt = (struct mount *)v;
	++*pos;
	return mnt_list_next(p->ns, &mnt->mnt_list);
}

void m_stop(struct seq_file *m, void *v) __no_thread_safety_analysis
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_data;
	struct mount *mnt = (struct mount *)v;
	{
		Guard<spinlock_t> guard(&p->ns->ns_lock);
		if (mnt)
			list_move_tail(&p->cursor.mnt_list, &mnt->mnt_list);
		else
			list_del_init(&p->cursor.mnt_list);
	}
	up_read(&namespace_sem);
}

int m_show(struct seq_file *m, void *v)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_data;
	struct mount *r = (struct mount *)v;
	return p->show(m, &r->mnt);
}

constinit int mount_max_min = 1;
constinit struct ctl_table fs_namespace_sysctls[] = {
	{
		.procname = "mount-max",
		.data = &sysctl_mount_max,
		.maxlen = sizeof(unsigned int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = &mount_max_min,
		.extra2 = nullptr,
	},
	{},
};

int __init init_fs_namespace_sysctls(void)
{
	register_sysctl_init("fs", fs_namespace_sysctls);
	return 0;
}
fs_initcall(init_fs_namespace_sysctls);

} // namespace

extern "C" {
constinit const struct proc_ns_operations mntns_operations = {
	.name = "mnt",
	.real_ns_name = nullptr,
	.type = CLONE_NEW_MOUNT_NS,
	.get = mntns_get,
	.put = mntns_put,
	.install = mntns_install,
	.owner = mntns_owner,
	.get_parent = nullptr,
};

constinit const struct seq_operations mounts_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = m_show,
};

void mnt_cursor_del(struct mnt_namespace *ns, struct mount *cursor) __no_thread_safety_analysis
{
	down_read(&namespace_sem);
	spin_lock(&ns->ns_lock);
	list_del(&cursor->mnt_list);
	spin_unlock(&ns->ns_lock);
	up_read(&namespace_sem);
}

void free_mnt_ns(struct mnt_namespace *ns)
{
	if (!is_anon_ns(ns))
		ns_free_inum(&ns->ns);
	dec_mnt_namespaces(ns->ucounts);
	put_user_ns(ns->user_ns);
	kfree(ns);
}

struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns, bool anon)
{
	struct mnt_namespace *new_ns;
	struct ucounts *ucounts;
	int ret;

	ucounts = inc_mnt_namespaces(user_ns);
	if (!ucounts)
		return (struct mnt_namespace *)ERR_PTR(-ENOSPC);

	new_ns = (struct mnt_namespace *)kzalloc(sizeof(struct mnt_namespace), GFP_KERNEL_ACCOUNT);
	if (!new_ns) {
		dec_mnt_namespaces(ucounts);
		return (struct mnt_namespace *)ERR_PTR(-ENOMEM);
	}
	if (!anon) {
		ret = ns_alloc_inum(&new_ns->ns);
		if (ret) {
			kfree(new_ns);
			dec_mnt_namespaces(ucounts);
			return (struct mnt_namespace *)ERR_PTR(ret);
		}
	}
	new_ns->ns.ops = &mntns_operations;
	if (!anon)
		new_ns->seq = atomic64_inc_return(&mnt_ns_seq);
	refcount_set(&new_ns->ns.count, 1);
	INIT_LIST_HEAD(&new_ns->list);
	init_waitqueue_head(&new_ns->poll);
	spin_lock_init(&new_ns->ns_lock);
	new_ns->user_ns = get_user_ns(user_ns);
	new_ns->ucounts = ucounts;
	return new_ns;
}

void put_mnt_ns(struct mnt_namespace *ns)
{
	if (!refcount_dec_and_test(&ns->ns.count))
		return;
	drop_collected_mounts(&ns->root->mnt);
	free_mnt_ns(ns);
}

struct mnt_namespace *copy_mnt_ns(unsigned long flags, struct mnt_namespace *ns, struct user_namespace *user_ns,
				  struct fs_struct *new_fs)
{
	struct mnt_namespace *new_ns;
	struct vfsmount *rootmnt = nullptr, *pwdmnt = nullptr;
	struct mount *p, *q;
	struct mount *old;
	struct mount *new_root;
	int copy_flags;

	BUG_ON(!ns);

	if (likely(!(flags & CLONE_NEW_MOUNT_NS))) {
		get_mnt_ns(ns);
		return ns;
	}

	old = ns->root;

	new_ns = alloc_mnt_ns(user_ns, false);
	if (IS_ERR(new_ns))
		return new_ns;

	namespace_lock();
	copy_flags = CPF_COPY_UNBINDABLE | CPF_EXPIRE;
	if (user_ns != ns->user_ns)
		copy_flags |= CPF_SHARED_TO_SLAVE;
	new_root = copy_tree(old, old->mnt.mnt_root, copy_flags);
	if (IS_ERR(new_root)) {
		namespace_unlock();
		free_mnt_ns(new_ns);
		return (struct mnt_namespace *)new_root;
	}
	if (user_ns != ns->user_ns) {
		// A less privileged owner may neither loosen nor uncover.
		lock_mount_hash();
		lock_mnt_tree(new_root);
		unlock_mount_hash();
	}
	new_ns->root = new_root;
	list_add_tail(&new_ns->list, &new_root->mnt_list);

	// Walk both trees together; source mounts that were not copied are skipped.
	p = old;
	q = new_root;
	while (p) {
		q->mnt_ns = new_ns;
		new_ns->mounts++;
		if (new_fs) {
			if (&p->mnt == new_fs->root.mnt) {
				new_fs->root.mnt = mntget(&q->mnt);
				rootmnt = &p->mnt;
			}
			if (&p->mnt == new_fs->pwd.mnt) {
				new_fs->pwd.mnt = mntget(&q->mnt);
				pwdmnt = &p->mnt;
			}
		}
		p = next_mnt(p, old);
		q = next_mnt(q, new_root);
		if (!q)
			break;
		while (p->mnt.mnt_root != q->mnt.mnt_root)
			p = next_mnt(p, old);
	}
	namespace_unlock();

	if (rootmnt)
		mntput(rootmnt);
	if (pwdmnt)
		mntput(pwdmnt);
	return new_ns;
}

/*
 * The initial tree: rootfs, locked so it can never be unmounted or
 * revealed, as root and working directory of the calling task.
 */
void __init init_mount_tree(void)
{
	struct vfsmount *mnt;
	struct mount *m;
	struct mnt_namespace *ns;
	struct path root;

	mnt = vfs_kern_mount(&rootfs_fs_type, 0, "rootfs", nullptr);
	if (IS_ERR(mnt))
		panic("Can't create rootfs");

	ns = alloc_mnt_ns(&init_user_ns, false);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");
	m = real_mount(mnt);
	m->mnt_ns = ns;
	ns->root = m;
	ns->mounts = 1;
	list_add(&m->mnt_list, &ns->list);
	init_task.nsproxy->mnt_ns = ns;
	get_mnt_ns(ns);

	m->mnt.mnt_flags |= MNTF_LOCKED;

	root.mnt = mnt;
	root.dentry = mnt->mnt_root;

	set_fs_pwd(current->fs, &root);
	set_fs_root(current->fs, &root);
}
} // extern "C"

/*
 * The classic mount calls: one call that, by its flags, creates, changes,
 * binds, re-types or moves a mount; the unmount call; pivot_root.
 */
namespace {

// Before the initial tree exists nobody may change mounts.
bool may_mount(void)
{
	struct mnt_namespace *ns = current_mnt_ns();
	return ns && ns_capable(ns->user_ns, CAP_SYS_ADMIN);
}

void warn_mandlock(void)
{
	pr_warn_once("=======================================================\n"
		     "WARNING: The mand mount option has been deprecated and\n"
		     "         and is ignored by this kernel. Remove the mand\n"
		     "         option from the mount to silence this warning.\n"
		     "=======================================================\n");
}

char *copy_mount_string(const void __user *data)
{
	return data ? strndup_user((const char __user *)data, PATH_MAX) : nullptr;
}

bool can_change_locked_flags(struct mount *mnt, unsigned int mnt_flags)
{
	unsigned int fl = mnt->mnt.mnt_flags;

	if ((fl & MNTF_LOCK_READONLY) && !(mnt_flags & MNTF_READONLY))
		return false;
	if ((fl & MNTF_LOCK_NODEV) && !(mnt_flags & MNTF_NODEV))
		return false;
	if ((fl & MNTF_LOCK_NOSUID) && !(mnt_flags & MNTF_NOSUID))
		return false;
	if ((fl & MNTF_LOCK_NOEXEC) && !(mnt_flags & MNTF_NOEXEC))
		return false;
	if ((fl & MNTF_LOCK_ATIME) && ((fl & MNTF_ATIME_MASK) != (mnt_flags & MNTF_ATIME_MASK)))
		return false;
	return true;
}

int change_mount_ro_state(struct mount *mnt, unsigned int mnt_flags)
{
	bool readonly_request = (mnt_flags & MNTF_READONLY);

	if (readonly_request == __mnt_is_readonly(&mnt->mnt))
		return 0;
	if (readonly_request)
		return mnt_make_readonly(mnt);
	mnt->mnt.mnt_flags &= ~MNTF_READONLY;
	return 0;
}

// Under mount_lock for writing.
void set_mount_attributes(struct mount *mnt, unsigned int mnt_flags)
{
	mnt_flags |= mnt->mnt.mnt_flags & ~MNTF_USER_SETTABLE_MASK;
	mnt->mnt.mnt_flags = mnt_flags;
	touch_mnt_namespace(mnt->mnt_ns);
}

void mnt_warn_timestamp_expiry(const struct path *mountpoint, struct vfsmount *mnt)
{
	struct super_block *sb = mnt->mnt_sb;

	if (!__mnt_is_readonly(mnt) && !(sb->s_iflags & SBI_TS_WARNED) &&
	    (ktime_get_real_seconds() + 946080000LL > sb->s_time_max)) {
		char *buf = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
		char *mntpath = buf ? d_path(mountpoint, buf, PATH_MAX) : (char *)ERR_PTR(-ENOMEM);
		if (IS_ERR(mntpath))
			mntpath = (char *)"(unknown)";
		struct timespec64 max = { sb->s_time_max, 0 };
		pr_warn("%s filesystem being %s at %s supports timestamps until %ptTd (0x%llx)\n",
			sb->s_type->name, is_mounted(mnt) ? "remounted" : "mounted", mntpath, &max,
			(unsigned long long)sb->s_time_max);
		sb->s_iflags |= SBI_TS_WARNED;
		kfree(buf);
	}
}

// Changes only this mount's flags; the superblock is left alone.
int do_reconfigure_mnt(const struct path *path, unsigned int mnt_flags) __no_thread_safety_analysis
{
	struct super_block *sb = path->mnt->mnt_sb;
	struct mount *mnt = real_mount(path->mnt);
	int ret;

	if (!check_mnt(mnt))
		return -EINVAL;
	if (path->dentry != mnt->mnt.mnt_root)
		return -EINVAL;
	if (!can_change_locked_flags(mnt, mnt_flags))
		return -EPERM;

	down_read(&sb->s_umount);
	lock_mount_hash();
	ret = change_mount_ro_state(mnt, mnt_flags);
	if (ret == 0)
		set_mount_attributes(mnt, mnt_flags);
	unlock_mount_hash();
	up_read(&sb->s_umount);

	mnt_warn_timestamp_expiry(path, &mnt->mnt);
	return ret;
}

int do_remount(const struct path *path, unsigned long ms_flags, unsigned int sb_flags, unsigned int mnt_flags,
	       void *data) __no_thread_safety_analysis
{
	struct super_block *sb = path->mnt->mnt_sb;
	struct mount *mnt = real_mount(path->mnt);
	struct fs_context *fc;
	int err;

	if (!check_mnt(mnt))
		return -EINVAL;
	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;
	if (!can_change_locked_flags(mnt, mnt_flags))
		return -EPERM;

	fc = fs_context_for_reconfigure(path->dentry, sb_flags, MSF_RMT_MASK);
	if (IS_ERR(fc))
		return PTR_ERR(fc);
	fc->oldapi = true;

	err = parse_monolithic_mount_data(fc, data);
	if (!err) {
		down_write(&sb->s_umount);
		err = -EPERM;
		if (ns_capable(sb->s_user_ns, CAP_SYS_ADMIN)) {
			err = reconfigure_super(fc);
			if (!err) {
				lock_mount_hash();
				set_mount_attributes(mnt, mnt_flags);
				unlock_mount_hash();
			}
		}
		up_write(&sb->s_umount);
	}

	mnt_warn_timestamp_expiry(path, &mnt->mnt);
	put_fs_context(fc);
	return err;
}

// TODO: namespace files; with none, no source can be one.
bool mnt_ns_loop(struct dentry *dentry) { return false; }

struct mount *__do_loopback(const struct path *old_path, int recurse)
{
	struct mount *mnt = (struct mount *)ERR_PTR(-EINVAL), *old = real_mount(old_path->mnt);

	if (IS_MNT_UNBINDABLE(old))
		return mnt;
	if (!check_mnt(old) && !is_mnt_ns_file(old_path->dentry))
		return mnt;
	if (!recurse && has_locked_children(old, old_path->dentry))
		return mnt;

	if (recurse)
		mnt = copy_tree(old, old_path->dentry, CPF_COPY_MNT_NS_FILE);
	else
		mnt = clone_mnt(old, old_path->dentry, 0);

	if (!IS_ERR(mnt))
		mnt->mnt.mnt_flags &= ~MNTF_LOCKED;
	return mnt;
}

int do_loopback(const struct path *path, const char *old_name, int recurse)
{
	struct path old_path;
	struct mount *mnt = nullptr, *parent;
	struct mountpoint *mp;
	int err;

	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, LKUP_FOLLOW | LKUP_AUTOMOUNT, &old_path);
	if (err)
		return err;

	err = -EINVAL;
	if (mnt_ns_loop(old_path.dentry))
		goto out;

	{
		struct path where = *path;
		mp = lock_mount(&where);
	}
	if (IS_ERR(mp)) {
		err = PTR_ERR(mp);
		goto out;
	}

	parent = real_mount(path->mnt);
	if (!check_mnt(parent))
		goto out2;

	mnt = __do_loopback(&old_path, recurse);
	if (IS_ERR(mnt)) {
		err = PTR_ERR(mnt);
		goto out2;
	}

	err = graft_tree(mnt, parent, mp);
	if (err) {
		lock_mount_hash();
		umount_tree(mnt, UMOUNT_SYNC);
		unlock_mount_hash();
	}
out2:
	unlock_mount(mp);
out:
	path_put(&old_path);
	return err;
}

/*
 * TODO: mount propagation; until it exists every mount is private, so
 * making one private changes nothing and the other types are refused.
 */
int do_change_type(const struct path *path, int ms_flags)
{
	struct mount *mnt = real_mount(path->mnt);
	int type;

	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;

	type = ms_flags & ~(MSF_REC | MSF_SILENT);
	if (type != MSF_SHARED && type != MSF_PRIVATE && type != MSF_SLAVE && type != MSF_UNBINDABLE)
		return -EINVAL;

	namespace_lock();
	int err = 0;
	if (IS_ERR_OR_NULL(mnt->mnt_ns))
		err = -EINVAL;
	else if (!ns_capable(mnt->mnt_ns->user_ns, CAP_SYS_ADMIN))
		err = -EPERM;
	else if (type != MSF_PRIVATE)
		err = -EINVAL;
	namespace_unlock();
	return err;
}

bool tree_contains_unbindable(struct mount *mnt)
{
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt))
		if (IS_MNT_UNBINDABLE(p))
			return true;
	return false;
}

bool check_for_nsfs_mounts(struct mount *subtree)
{
	for (struct mount *p = subtree; p; p = next_mnt(p, subtree))
		if (mnt_ns_loop(p->mnt.mnt_root))
			return false;
	return true;
}

int do_move_mount(struct path *old_path, struct path *new_path)
{
	struct mnt_namespace *ns;
	struct mount *p, *old, *parent;
	struct mountpoint *mp, *old_mp;
	int err;
	bool attached;

	mp = lock_mount(new_path);
	if (IS_ERR(mp))
		return PTR_ERR(mp);

	old = real_mount(old_path->mnt);
	p = real_mount(new_path->mnt);
	parent = old->mnt_parent;
	attached = mnt_has_parent(old);
	old_mp = old->mnt_mp;
	ns = old->mnt_ns;

	err = -EINVAL;
	if (!check_mnt(p))
		goto out;
	if (IS_ERR_OR_NULL(ns))
		goto out;
	if (attached ? !check_mnt(old) : !is_anon_ns(ns))
		goto out;
	if (old->mnt.mnt_flags & MNTF_LOCKED)
		goto out;
	if (old_path->dentry != old_path->mnt->mnt_root)
		goto out;
	if (d_is_dir(new_path->dentry) != d_is_dir(old_path->dentry))
		goto out;
	if (attached && IS_MNT_SHARED(parent))
		goto out;
	if (IS_MNT_SHARED(p) && tree_contains_unbindable(old))
		goto out;
	err = -ELOOP;
	{
		lock_mount_hash();
		bool ok = check_for_nsfs_mounts(old);
		unlock_mount_hash();
		if (!ok)
			goto out;
	}
	for (; mnt_has_parent(p); p = p->mnt_parent)
		if (p == old)
			goto out;
	if (p == old)
		goto out;

	err = attach_recursive_mnt(old, real_mount(new_path->mnt), mp, attached);
	if (err)
		goto out;

	// A moved mount no longer expires.
	list_del_init(&old->mnt_expire);
	if (attached)
		put_mountpoint(old_mp);
out:
	unlock_mount(mp);
	if (!err) {
		if (attached)
			mntput_no_expire(parent);
		else
			free_mnt_ns(ns);
	}
	return err;
}

int do_move_mount_old(struct path *path, const char *old_name)
{
	struct path old_path;
	int err;

	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, LKUP_FOLLOW, &old_path);
	if (err)
		return err;
	err = do_move_mount(&old_path, path);
	path_put(&old_path);
	return err;
}

// Whether this mount of a global-state filesystem shows no more than
// the caller's namespace already does.
bool mnt_already_visible(struct mnt_namespace *ns, const struct super_block *sb, int *new_mnt_flags)
	__no_thread_safety_analysis
{
	int new_flags = *new_mnt_flags;
	struct mount *mnt;
	bool visible = false;

	down_read(&namespace_sem);
	spin_lock(&ns->ns_lock);
	list_for_each_entry(mnt, &ns->list, mnt_list) {
		struct mount *child;
		int mnt_flags;

		if (mnt->mnt.mnt_flags & MNTF_CURSOR)
			continue;
		if (mnt->mnt.mnt_sb->s_type != sb->s_type)
			continue;
		if (mnt->mnt.mnt_root != mnt->mnt.mnt_sb->s_root)
			continue;

		mnt_flags = mnt->mnt.mnt_flags;
		if (sb_rdonly(mnt->mnt.mnt_sb))
			mnt_flags |= MNTF_LOCK_READONLY;
		if ((mnt_flags & MNTF_LOCK_READONLY) && !(new_flags & MNTF_READONLY))
			continue;
		if ((mnt_flags & MNTF_LOCK_ATIME) && ((mnt_flags & MNTF_ATIME_MASK) != (new_flags & MNTF_ATIME_MASK)))
			continue;

		bool hidden = false;
		list_for_each_entry(child, &mnt->mnt_mounts, mnt_child) {
			struct inode *inode = child->mnt_mountpoint->d_inode;
			if (!(child->mnt.mnt_flags & MNTF_LOCKED))
				continue;
			if (!is_empty_dir_inode(inode)) {
				hidden = true;
				break;
			}
		}
		if (hidden)
			continue;
		*new_mnt_flags |= mnt_flags & (MNTF_LOCK_READONLY | MNTF_LOCK_ATIME);
		visible = true;
		break;
	}
	spin_unlock(&ns->ns_lock);
	up_read(&namespace_sem);
	return visible;
}

bool mount_too_revealing(const struct super_block *sb, int *new_mnt_flags)
{
	const unsigned long required_iflags = SBI_NOEXEC | SBI_NODEV;
	struct mnt_namespace *ns = current_mnt_ns();
	unsigned long s_iflags;

	if (ns->user_ns == &init_user_ns)
		return false;
	s_iflags = sb->s_iflags;
	if (!(s_iflags & SBI_USERNS_VISIBLE))
		return false;
	if ((s_iflags & required_iflags) != required_iflags) {
		WARN_ONCE(1, "Expected s_iflags to contain 0x%lx\n", required_iflags);
		return true;
	}
	return !mnt_already_visible(ns, sb, new_mnt_flags);
}

int do_new_mount_fc(struct fs_context *fc, struct path *mountpoint, unsigned int mnt_flags)
	__no_thread_safety_analysis
{
	struct vfsmount *mnt;
	struct mountpoint *mp;
	struct super_block *sb = fc->root->d_sb;
	int error;

	// TODO: the security modules' say (security_sb_kern_mount).
	if (mount_too_revealing(sb, (int *)&mnt_flags)) {
		error = -EPERM;
		fc_drop_locked(fc);
		return error;
	}

	up_write(&sb->s_umount);

	mnt = vfs_create_mount(fc);
	if (IS_ERR(mnt))
		return PTR_ERR(mnt);

	mnt_warn_timestamp_expiry(mountpoint, mnt);

	mp = lock_mount(mountpoint);
	if (IS_ERR(mp)) {
		mntput(mnt);
		return PTR_ERR(mp);
	}
	error = do_add_mount(real_mount(mnt), mp, mountpoint, mnt_flags);
	unlock_mount(mp);
	if (error < 0)
		mntput(mnt);
	return error;
}

int do_new_mount(struct path *path, const char *fstype, int sb_flags, int mnt_flags, const char *name, void *data)
{
	struct file_system_type *type;
	struct fs_context *fc;
	const char *subtype = nullptr;
	int err = 0;

	if (!fstype)
		return -EINVAL;

	type = get_fs_type(fstype);
	if (!type)
		return -ENODEV;

	if (type->fs_flags & FST_HAS_SUBTYPE) {
		subtype = strchr(fstype, '.');
		if (subtype) {
			subtype++;
			if (!*subtype) {
				put_filesystem(type);
				return -EINVAL;
			}
		}
	}

	fc = fs_context_for_mount(type, sb_flags);
	put_filesystem(type);
	if (IS_ERR(fc))
		return PTR_ERR(fc);
	fc->oldapi = true;

	if (subtype)
		err = vfs_parse_fs_string(fc, "subtype", subtype, strlen(subtype));
	if (!err && name)
		err = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!err)
		err = parse_monolithic_mount_data(fc, data);
	if (!err && !mount_capable(fc))
		err = -EPERM;
	if (!err)
		err = vfs_get_tree(fc);
	if (!err)
		err = do_new_mount_fc(fc, path, mnt_flags);

	put_fs_context(fc);
	return err;
}

// Unmounting the caller's root remounts it read-only instead.
int do_umount_root(struct super_block *sb)
{
	int ret = 0;

	down_write(&sb->s_umount);
	if (!sb_rdonly(sb)) {
		struct fs_context *fc = fs_context_for_reconfigure(sb->s_root, SBF_READONLY, SBF_READONLY);
		if (IS_ERR(fc)) {
			ret = PTR_ERR(fc);
		} else {
			ret = parse_monolithic_mount_data(fc, nullptr);
			if (!ret)
				ret = reconfigure_super(fc);
			put_fs_context(fc);
		}
	}
	up_write(&sb->s_umount);
	return ret;
}

int do_umount(struct mount *mnt, int flags) __no_thread_safety_analysis
{
	struct super_block *sb = mnt->mnt.mnt_sb;
	int retval;

	// TODO: the security modules' say (security_sb_umount).
	if (flags & UMNT_EXPIRE) {
		if (&mnt->mnt == current->fs->root.mnt || (flags & (UMNT_FORCE | UMNT_DETACH)))
			return -EINVAL;
		// Only the tree's reference and the caller's may remain.
		lock_mount_hash();
		if (mnt_get_count(mnt) != 2) {
			unlock_mount_hash();
			return -EBUSY;
		}
		unlock_mount_hash();
		// The first request only marks; any use in between clears the mark.
		if (!xchg(&mnt->mnt_expiry_mark, 1))
			return -EAGAIN;
	}

	if ((flags & UMNT_FORCE) && sb->s_op->umount_begin)
		sb->s_op->umount_begin(sb);

	if (&mnt->mnt == current->fs->root.mnt && !(flags & UMNT_DETACH)) {
		if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
			return -EPERM;
		return do_umount_root(sb);
	}

	namespace_lock();
	lock_mount_hash();

	retval = -EINVAL;
	if (mnt->mnt.mnt_flags & MNTF_LOCKED)
		goto out;

	event++;
	if (flags & UMNT_DETACH) {
		if (!list_empty(&mnt->mnt_list))
			umount_tree(mnt, UMOUNT_PROPAGATE);
		retval = 0;
	} else {
		shrink_submounts(mnt);
		retval = -EBUSY;
		if (!propagate_mount_busy(mnt, 2)) {
			if (!list_empty(&mnt->mnt_list))
				umount_tree(mnt, UMOUNT_PROPAGATE | UMOUNT_SYNC);
			retval = 0;
		}
	}
out:
	unlock_mount_hash();
	namespace_unlock();
	return retval;
}

} // namespace

extern "C" {

int mount_flags_from_call(unsigned long flags, const struct vfsmount *mnt)
{
	int mnt_flags = 0;

	if (!(flags & MSF_NOATIME))
		mnt_flags |= MNTF_RELATIME;
	if (flags & MSF_NOSUID)
		mnt_flags |= MNTF_NOSUID;
	if (flags & MSF_NODEV)
		mnt_flags |= MNTF_NODEV;
	if (flags & MSF_NOEXEC)
		mnt_flags |= MNTF_NOEXEC;
	if (flags & MSF_NOATIME)
		mnt_flags |= MNTF_NOATIME;
	if (flags & MSF_NODIRATIME)
		mnt_flags |= MNTF_NODIRATIME;
	if (flags & MSF_STRICTATIME)
		mnt_flags &= ~(MNTF_RELATIME | MNTF_NOATIME);
	if (flags & MSF_RDONLY)
		mnt_flags |= MNTF_READONLY;
	if (flags & MSF_NOSYMFOLLOW)
		mnt_flags |= MNTF_NOSYMFOLLOW;

	// A remount naming no access-time flag keeps the mount's own.
	if ((flags & MSF_REMOUNT) && mnt &&
	    ((flags & (MSF_NOATIME | MSF_NODIRATIME | MSF_RELATIME | MSF_STRICTATIME)) == 0)) {
		mnt_flags &= ~MNTF_ATIME_MASK;
		mnt_flags |= mnt->mnt_flags & MNTF_ATIME_MASK;
	}
	return mnt_flags;
}

int path_mount(const char *dev_name, const struct path *path, const char *type_page, unsigned long flags,
	       void *data_page)
{
	unsigned int mnt_flags, sb_flags;

	// The old marker in the upper half is discarded.
	if ((flags & MSF_MGC_MSK) == MSF_MGC_VAL)
		flags &= ~MSF_MGC_MSK;

	if (data_page)
		((char *)data_page)[PAGE_SIZE - 1] = 0;

	if (flags & MSF_NOUSER)
		return -EINVAL;
	// TODO: the security modules' say (security_sb_mount).
	if (!may_mount())
		return -EPERM;
	if (flags & MSF_MANDLOCK)
		warn_mandlock();

	mnt_flags = mount_flags_from_call(flags, path->mnt);
	sb_flags = flags & MSF_SB_MASK;

	struct path p = *path;
	if ((flags & (MSF_REMOUNT | MSF_BIND)) == (MSF_REMOUNT | MSF_BIND))
		return do_reconfigure_mnt(path, mnt_flags);
	if (flags & MSF_REMOUNT)
		return do_remount(path, flags, sb_flags, mnt_flags, data_page);
	if (flags & MSF_BIND)
		return do_loopback(path, dev_name, flags & MSF_REC);
	if (flags & MSF_PROPAGATION)
		return do_change_type(path, flags);
	if (flags & MSF_MOVE)
		return do_move_mount_old(&p, dev_name);

	return do_new_mount(&p, type_page, sb_flags, mnt_flags, dev_name, data_page);
}

/*
 * One page of option data, zero-terminated in its last byte. Data ending
 * just before an unmapped page is accepted: what a bulk copy misses is
 * retried byte by byte up to the first fault.
 */
void *copy_mount_options(const void __user *data)
{
	char *copy;
	unsigned left, offset;

	if (!data)
		return nullptr;

	copy = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!copy)
		return ERR_PTR(-ENOMEM);

	left = copy_from_user(copy, data, PAGE_SIZE);

	offset = PAGE_SIZE - left;
	while (left) {
		char c;
		if (copy_from_user(&c, (const char __user *)data + offset, 1))
			break;
		copy[offset] = c;
		left--;
		offset++;
	}

	if (left == PAGE_SIZE) {
		kfree(copy);
		return ERR_PTR(-EFAULT);
	}
	memset(copy + offset, 0, left);
	return copy;
}

static long do_mount(const char *dev_name, const char __user *dir_name, const char *type_page, unsigned long flags,
		     void *data_page)
{
	struct path path;
	int ret;

	ret = user_path_at(AT_FDCWD, dir_name, LKUP_FOLLOW, &path);
	if (ret)
		return ret;
	ret = path_mount(dev_name, &path, type_page, flags, data_page);
	path_put(&path);
	return ret;
}

long sys_mount(char __user *dev_name, char __user *dir_name, char __user *type, unsigned long flags,
	       void __user *data)
{
	int ret;
	char *kernel_type;
	char *kernel_dev;
	void *options;

	kernel_type = copy_mount_string(type);
	ret = PTR_ERR(kernel_type);
	if (IS_ERR(kernel_type))
		goto out_type;

	kernel_dev = copy_mount_string(dev_name);
	ret = PTR_ERR(kernel_dev);
	if (IS_ERR(kernel_dev))
		goto out_dev;

	options = copy_mount_options(data);
	ret = PTR_ERR(options);
	if (IS_ERR(options))
		goto out_data;

	ret = do_mount(kernel_dev, dir_name, kernel_type, flags, options);

	kfree(options);
out_data:
	kfree(kernel_dev);
out_dev:
	kfree(kernel_type);
out_type:
	return ret;
}

int path_umount(struct path *path, int flags)
{
	struct mount *mnt = real_mount(path->mnt);
	int ret;

	ret = -EPERM;
	if (!may_mount())
		goto out;
	ret = -EINVAL;
	if (path->dentry != path->mnt->mnt_root)
		goto out;
	if (!check_mnt(mnt))
		goto out;
	if (mnt->mnt.mnt_flags & MNTF_LOCKED)
		goto out;
	ret = -EPERM;
	if ((flags & UMNT_FORCE) && !ns_capable(path->mnt->mnt_sb->s_user_ns, CAP_SYS_ADMIN))
		goto out;

	ret = do_umount(mnt, flags);
out:
	// Not mntput: that would clear an expiry mark just set.
	dput(path->dentry);
	mntput_no_expire(mnt);
	return ret;
}

long sys_umount(char __user *name, int flags)
{
	int lookup_flags = LKUP_MOUNTPOINT;
	struct path path;
	int ret;

	if (flags & ~(UMNT_FORCE | UMNT_DETACH | UMNT_EXPIRE | UMNT_NOFOLLOW))
		return -EINVAL;
	if (!(flags & UMNT_NOFOLLOW))
		lookup_flags |= LKUP_FOLLOW;
	ret = user_path_at(AT_FDCWD, name, lookup_flags, &path);
	if (ret)
		return ret;
	return path_umount(&path, flags);
}

long sys_pivot_root(const char __user *new_root, const char __user *put_old)
{
	struct path new_path, old_path, root;
	struct mount *new_mnt, *root_mnt, *old_mnt, *root_parent, *ex_parent;
	struct mountpoint *old_mp, *root_mp;
	int error;

	if (!may_mount())
		return -EPERM;

	error = user_path_at(AT_FDCWD, new_root, LKUP_FOLLOW | LKUP_DIRECTORY, &new_path);
	if (error)
		goto out0;

	error = user_path_at(AT_FDCWD, put_old, LKUP_FOLLOW | LKUP_DIRECTORY, &old_path);
	if (error)
		goto out1;

	// TODO: the security modules' say (security_sb_pivotroot).
	get_fs_root(current->fs, &root);
	old_mp = lock_mount(&old_path);
	error = PTR_ERR(old_mp);
	if (IS_ERR(old_mp))
		goto out2;

	new_mnt = real_mount(new_path.mnt);
	root_mnt = real_mount(root.mnt);
	old_mnt = real_mount(old_path.mnt);
	ex_parent = new_mnt->mnt_parent;
	root_parent = root_mnt->mnt_parent;
	error = -EINVAL;
	if (IS_MNT_SHARED(old_mnt) || IS_MNT_SHARED(ex_parent) || IS_MNT_SHARED(root_parent))
		goto out4;
	if (!check_mnt(root_mnt) || !check_mnt(new_mnt))
		goto out4;
	if (new_mnt->mnt.mnt_flags & MNTF_LOCKED)
		goto out4;
	error = -ENOENT;
	if (d_unlinked(new_path.dentry))
		goto out4;
	error = -EBUSY;
	if (new_mnt == root_mnt || old_mnt == root_mnt)
		goto out4;
	error = -EINVAL;
	if (root.mnt->mnt_root != root.dentry)
		goto out4;
	if (!mnt_has_parent(root_mnt))
		goto out4;
	if (new_path.mnt->mnt_root != new_path.dentry)
		goto out4;
	if (!mnt_has_parent(new_mnt))
		goto out4;
	if (!is_path_reachable(old_mnt, old_path.dentry, &new_path))
		goto out4;
	if (!is_path_reachable(new_mnt, new_path.dentry, &root))
		goto out4;

	lock_mount_hash();
	umount_mnt(new_mnt);
	root_mp = unhash_mnt(root_mnt);
	if (root_mnt->mnt.mnt_flags & MNTF_LOCKED) {
		new_mnt->mnt.mnt_flags |= MNTF_LOCKED;
		root_mnt->mnt.mnt_flags &= ~MNTF_LOCKED;
	}
	attach_mnt(root_mnt, old_mnt, old_mp);
	attach_mnt(new_mnt, root_parent, root_mp);
	mnt_add_count(root_parent, -1);
	touch_mnt_namespace(current_mnt_ns());
	list_del_init(&new_mnt->mnt_expire);
	put_mountpoint(root_mp);
	unlock_mount_hash();
	chroot_fs_refs(&root, &new_path);
	error = 0;
out4:
	unlock_mount(old_mp);
	if (!error)
		mntput_no_expire(ex_parent);
out2:
	path_put(&root);
	path_put(&old_path);
out1:
	path_put(&new_path);
out0:
	return error;
}

} // extern "C"
