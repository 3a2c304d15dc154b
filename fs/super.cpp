/*
 * Superblocks: one record per live filesystem instance, found or created
 * by a test-and-set search, kept by passive (s_count, under sb_lock) and
 * active (s_active) references, and shut down under s_umount.
 */
#include <telvo/fs.h>
#include <telvo/fs_context.h>
#include <telvo/dcache.h>
#include <telvo/backing-dev.h>
#include <telvo/user_namespace.h>
#include <telvo/blkdev.h>
#include <telvo/idr.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/capability.h>
#include <telvo/workqueue.h>
#include <stdarg.h>
#include "internal.h"

constinit LIST_HEAD(super_blocks);
constinit DEFINE_SPINLOCK(sb_lock);

namespace {
constinit DEFINE_IDA(unnamed_dev_ida);
constinit atomic_long_t bdi_seq = ATOMIC_LONG_INIT(0);
constinit const struct super_operations default_op = {};

constexpr const char *sb_writers_name[SB_FREEZE_LEVELS] = {
	"sb_writers",
	"sb_pagefaults",
	"sb_internal",
};

/*
 * TODO: security-module data of superblocks (subsystem 34), notification
 * marks (subsystem 31), file-encryption key rings (subsystem 31) and
 * per-cgroup writeback (subsystem 30); none exists yet.
 */
int security_sb_alloc(struct super_block *sb) { return 0; }
void security_sb_free(struct super_block *sb) {}
void security_sb_delete(struct super_block *sb) {}
void fsnotify_sb_delete(struct super_block *sb) {}
void fscrypt_destroy_keyring(struct super_block *sb) {}
void cgroup_writeback_umount(void) {}
int security_sb_set_mnt_opts(struct super_block *sb, void *mnt_opts, unsigned long kern_flags,
			     unsigned long *set_kern_flags)
{
	return 0;
}
int security_sb_remount(struct super_block *sb, void *mnt_opts) { return 0; }

/*
 * TODO: opening block devices by path (subsystem 28); until then no
 * device filesystem can be mounted.
 */
struct block_device *blkdev_get_by_path(const char *path, fmode_t mode, void *holder)
{
	return (struct block_device *)ERR_PTR(-ENOTBLK);
}

void destroy_super_work(struct work_struct *work)
{
	struct super_block *s = container_of(work, struct super_block, destroy_work);
	for (int i = 0; i < SB_FREEZE_LEVELS; i++)
		percpu_free_rwsem(&s->s_writers.rw_sem[i]);
	kfree(s);
}

void destroy_super_rcu(struct callback_head *head)
{
	struct super_block *s = container_of(head, struct super_block, rcu);
	INIT_WORK(&s->destroy_work, destroy_super_work);
	schedule_work(&s->destroy_work);
}

// A record that was never published goes at once, without a grace period.
void destroy_unused_super(struct super_block *s) __no_thread_safety_analysis
{
	if (!s)
		return;
	up_write(&s->s_umount);
	list_lru_destroy(&s->s_dentry_lru);
	list_lru_destroy(&s->s_inode_lru);
	security_sb_free(s);
	// TODO: drop the reference on s_user_ns once user namespaces are counted.
	kfree(s->s_subtype);
	free_prealloced_shrinker(&s->s_shrink);
	// No delays: nobody else has seen it.
	destroy_super_work(&s->destroy_work);
}

// Returns the record with s_umount held for writing, or NULL.
struct super_block *alloc_super(struct file_system_type *type, int flags, struct user_namespace *user_ns)
	__no_thread_safety_analysis
{
	struct super_block *s = (struct super_block *)kzalloc(sizeof(struct super_block), GFP_USER);
	if (!s)
		return nullptr;

	INIT_LIST_HEAD(&s->s_mounts);
	// TODO: take a reference on user_ns once user namespaces are counted.
	s->s_user_ns = user_ns;
	init_rwsem(&s->s_umount);
	down_write(&s->s_umount);
	// Shrinker id -1 until it is prepared: the undo path frees none.
	s->s_shrink.id = -1;

	if (security_sb_alloc(s))
		goto fail;

	for (int i = 0; i < SB_FREEZE_LEVELS; i++)
		if (__percpu_init_rwsem(&s->s_writers.rw_sem[i], sb_writers_name[i], nullptr))
			goto fail;
	init_waitqueue_head(&s->s_writers.wait_unfrozen);
	s->s_bdi = &noop_backing_dev_info;
	s->s_flags = flags;
	if (s->s_user_ns != &init_user_ns)
		s->s_iflags |= SBI_NODEV;
	INIT_HLIST_NODE(&s->s_instances);
	INIT_HLIST_BL_HEAD(&s->s_roots);
	mutex_init(&s->s_sync_lock);
	INIT_LIST_HEAD(&s->s_inodes);
	spin_lock_init(&s->s_inode_list_lock);
	INIT_LIST_HEAD(&s->s_inodes_wb);
	spin_lock_init(&s->s_inode_wblist_lock);
	INIT_LIST_HEAD(&s->s_list);

	s->s_count = 1;
	atomic_set(&s->s_active, 1);
	mutex_init(&s->s_vfs_rename_mutex);
	init_rwsem(&s->s_dquot.dqio_sem);
	s->s_maxbytes = 0x7fffffff;
	s->s_op = &default_op;
	s->s_time_gran = 1000000000;
	s->s_time_min = (s64)(1ULL << 63);
	s->s_time_max = (s64)((1ULL << 63) - 1);

	s->s_shrink.seeks = DEFAULT_SEEKS;
	s->s_shrink.scan_objects = super_cache_scan;
	s->s_shrink.count_objects = super_cache_count;
	s->s_shrink.batch = 1024;
	s->s_shrink.flags = SHRINKER_NUMA_AWARE | SHRINKER_MEMCG_AWARE;
	if (prealloc_shrinker(&s->s_shrink, "sb-%s", type->name))
		goto fail;
	if (list_lru_init_memcg(&s->s_dentry_lru, &s->s_shrink))
		goto fail;
	if (list_lru_init_memcg(&s->s_inode_lru, &s->s_shrink))
		goto fail;
	return s;

fail:
	destroy_unused_super(s);
	return nullptr;
}

void __put_super(struct super_block *s)
{
	if (--s->s_count)
		return;
	list_del_init(&s->s_list);
	WARN_ON(s->s_dentry_lru.node);
	WARN_ON(s->s_inode_lru.node);
	WARN_ON(!list_empty(&s->s_mounts));
	security_sb_free(s);
	fscrypt_destroy_keyring(s);
	// TODO: drop the reference on s_user_ns once user namespaces are counted.
	kfree(s->s_subtype);
	call_rcu(&s->rcu, destroy_super_rcu);
}

/*
 * Turns a passive reference into an active one, waiting for whoever
 * builds or tears the superblock down. Called with sb_lock held; drops it.
 * 1: the caller owns an active reference and s_umount for writing.
 */
int grab_super(struct super_block *s) __no_thread_safety_analysis
{
	s->s_count++;
	spin_unlock(&sb_lock);
	down_write(&s->s_umount);
	if ((s->s_flags & SBF_BORN) && atomic_inc_not_zero(&s->s_active)) {
		put_super(s);
		return 1;
	}
	up_write(&s->s_umount);
	put_super(s);
	return 0;
}

// Ready for users: hashed, rooted and born (read barrier after the test).
bool super_usable(struct super_block *sb)
{
	if (hlist_unhashed(&sb->s_instances) || !sb->s_root || !(sb->s_flags & SBF_BORN))
		return false;
	smp_rmb();
	return true;
}

void publish_super(struct super_block *s, struct file_system_type *type)
{
	s->s_type = type;
	// Longer names are cut to 31 bytes.
	(void)strscpy(s->s_id, type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &type->fs_supers);
}

struct super_block *__get_super(struct block_device *bdev, dev_t dev, bool excl) __no_thread_safety_analysis
{
	spin_lock(&sb_lock);
rescan:
	struct super_block *sb;
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances))
			continue;
		if (bdev ? sb->s_bdev != bdev : sb->s_dev != dev)
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);
		if (excl)
			down_write(&sb->s_umount);
		else
			down_read(&sb->s_umount);
		if (sb->s_root && (sb->s_flags & SBF_BORN))
			return sb;
		if (excl)
			up_write(&sb->s_umount);
		else
			up_read(&sb->s_umount);
		// The superblock may have died meanwhile: start over.
		spin_lock(&sb_lock);
		__put_super(sb);
		goto rescan;
	}
	spin_unlock(&sb_lock);
	return nullptr;
}

// Calls f on every hashed superblock (of one type, or all of them); with
// locked, only on born ones with a root, under s_umount shared.
template <typename F> void iterate(struct file_system_type *type, bool locked, F f)
{
	struct super_block *sb, *p = nullptr;

	spin_lock(&sb_lock);
	// Pinned by s_count, the current one stays linked while unlocked.
	for (sb = type ? hlist_entry_safe(type->fs_supers.first, struct super_block, s_instances)
		       : list_first_entry_or_null(&super_blocks, struct super_block, s_list);
	     sb;
	     sb = type ? hlist_entry_safe(sb->s_instances.next, struct super_block, s_instances)
		       : (list_is_last(&sb->s_list, &super_blocks) ? nullptr : list_next_entry(sb, s_list))) {
		if (hlist_unhashed(&sb->s_instances))
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);

		if (locked) {
			down_read(&sb->s_umount);
			if (sb->s_root && (sb->s_flags & SBF_BORN))
				f(sb);
			up_read(&sb->s_umount);
		} else {
			f(sb);
		}

		spin_lock(&sb_lock);
		if (p)
			__put_super(p);
		p = sb;
	}
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

/*
 * The search both interfaces share: the first match of test is shared
 * (after waiting for whoever holds its s_umount), otherwise a new record is
 * allocated and the search repeated, as the list may have changed
 * meanwhile; set runs with sb_lock held.
 */
template <typename Test, typename Set>
struct super_block *search_or_create(struct file_system_type *type, int flags, struct user_namespace *user_ns,
				     bool has_test, Test test, Set set) __no_thread_safety_analysis
{
	struct super_block *s = nullptr;
	struct super_block *old;
	int err;

retry:
	spin_lock(&sb_lock);
	if (has_test) {
		hlist_for_each_entry(old, &type->fs_supers, s_instances) {
			if (!test(old))
				continue;
			if (user_ns != old->s_user_ns) {
				spin_unlock(&sb_lock);
				destroy_unused_super(s);
				return (struct super_block *)ERR_PTR(-EBUSY);
			}
			if (!grab_super(old))
				goto retry;
			destroy_unused_super(s);
			return old;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(type, flags, user_ns);
		if (!s)
			return (struct super_block *)ERR_PTR(-ENOMEM);
		goto retry;
	}

	err = set(s);
	if (err) {
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return (struct super_block *)ERR_PTR(err);
	}
	publish_super(s, type);
	spin_unlock(&sb_lock);
	get_filesystem(type);
	register_shrinker_prepared(&s->s_shrink);
	return s;
}

// Opens the device a block filesystem is mounted from.
constexpr fmode_t bdev_mode(unsigned int sb_flags)
{
	return (sb_flags & SBF_READONLY) ? 0x81 : 0x83;
}

// A flags-only reconfiguration may change these.
constexpr unsigned int SB_RMT_MASK = SBF_READONLY | SBF_SYNCWRITE | SBF_MANDLOCK | SBF_IVERSION | SBF_LAZYTIME;
static_assert(SB_RMT_MASK == 0x02800051);

// Releases the freeze semaphores from level down to 1.
void sb_freeze_unlock(struct super_block *sb, int level)
{
	for (level--; level >= 0; level--)
		percpu_up_write(&sb->s_writers.rw_sem[level]);
}

void do_emergency_remount_callback(struct super_block *sb) __no_thread_safety_analysis
{
	down_write(&sb->s_umount);
	if (sb->s_root && sb->s_bdev && (sb->s_flags & SBF_BORN) && !(sb->s_flags & SBF_READONLY)) {
		struct fs_context *fc = fs_context_for_reconfigure(sb->s_root, SBF_READONLY | SBF_FORCE, SBF_READONLY);
		if (!IS_ERR(fc)) {
			if (parse_monolithic_mount_data(fc, nullptr) == 0)
				(void)reconfigure_super(fc);
			put_fs_context(fc);
		}
	}
	up_write(&sb->s_umount);
}

void do_emergency_remount(struct work_struct *work)
{
	__iterate_supers(do_emergency_remount_callback);
	kfree(work);
	printk("Emergency Remount complete\n");
}

void do_thaw_all_callback(struct super_block *sb) __no_thread_safety_analysis
{
	down_write(&sb->s_umount);
	if (sb->s_root && (sb->s_flags & SBF_BORN)) {
		// TODO: clear the device's freeze count (emergency_thaw_bdev) once
		// block devices can be frozen.
		(void)thaw_super_locked(sb);
	} else {
		up_write(&sb->s_umount);
	}
}

void do_thaw_all(struct work_struct *work)
{
	__iterate_supers(do_thaw_all_callback);
	kfree(work);
	pr_warn("Emergency Thaw complete\n");
}

// Called from SysRq: may not sleep; a request without memory is reported.
void queue_emergency(void (*fn)(struct work_struct *), const char *what)
{
	struct work_struct *work = (struct work_struct *)kmalloc(sizeof(*work), GFP_ATOMIC);
	if (!work) {
		pr_warn("Emergency %s dropped: out of memory\n", what);
		return;
	}
	INIT_WORK(work, fn);
	schedule_work(work);
}

unsigned long scale(unsigned long n, unsigned long part, unsigned long total)
{
	return (n / total) * part + ((n % total) * part) / total;
}
} // namespace

extern "C" {
void put_super(struct super_block *sb)
{
	Guard<spinlock_t> guard(&sb_lock);
	__put_super(sb);
}

struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *))
{
	struct user_namespace *user_ns = fc->global ? &init_user_ns : fc->user_ns;

	if (user_ns != &init_user_ns && !(fc->fs_type->fs_flags & FST_USERNS_MOUNT)) {
		errorfc(fc, "VFS: Mounting from non-initial user namespace is not allowed");
		return (struct super_block *)ERR_PTR(-EPERM);
	}
	return search_or_create(
		fc->fs_type, fc->sb_flags, user_ns, test != nullptr, [&](struct super_block *old) { return test(old, fc); },
		[&](struct super_block *s) {
			// The filesystem's data moves to the superblock that is made.
			s->s_fs_info = fc->s_fs_info;
			int err = set(s, fc);
			if (err) {
				s->s_fs_info = nullptr;
				return err;
			}
			fc->s_fs_info = nullptr;
			s->s_iflags |= fc->s_iflags;
			return 0;
		});
}

struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
			 int (*set)(struct super_block *, void *), int flags, void *data)
{
	// TODO: the caller's user namespace (the initial one for submounts)
	// once tasks carry their own.
	struct user_namespace *user_ns = &init_user_ns;
	return search_or_create(
		type, flags & ~SBF_SUBMOUNT, user_ns, test != nullptr,
		[&](struct super_block *old) { return test(old, data); },
		[&](struct super_block *s) { return set(s, data); });
}

void deactivate_locked_super(struct super_block *s) __no_thread_safety_analysis
{
	struct file_system_type *fs = s->s_type;
	if (atomic_dec_and_test(&s->s_active)) {
		unregister_shrinker(&s->s_shrink);
		fs->kill_sb(s);
		// kill_sb has evicted every cached object: the lists are empty.
		list_lru_destroy(&s->s_dentry_lru);
		list_lru_destroy(&s->s_inode_lru);
		put_filesystem(fs);
		put_super(s);
	} else {
		up_write(&s->s_umount);
	}
}

void deactivate_super(struct super_block *s) __no_thread_safety_analysis
{
	if (!atomic_add_unless(&s->s_active, -1, 1)) {
		down_write(&s->s_umount);
		deactivate_locked_super(s);
	}
}

bool trylock_super(struct super_block *sb) __no_thread_safety_analysis
{
	if (down_read_trylock(&sb->s_umount)) {
		if (super_usable(sb))
			return true;
		up_read(&sb->s_umount);
	}
	return false;
}

void drop_super(struct super_block *sb) __no_thread_safety_analysis
{
	up_read(&sb->s_umount);
	put_super(sb);
}

void drop_super_exclusive(struct super_block *sb) __no_thread_safety_analysis
{
	up_write(&sb->s_umount);
	put_super(sb);
}

void iterate_supers(void (*f)(struct super_block *, void *), void *arg)
{
	iterate(nullptr, true, [&](struct super_block *sb) { f(sb, arg); });
}

void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *), void *arg)
{
	iterate(type, true, [&](struct super_block *sb) { f(sb, arg); });
}

void __iterate_supers(void (*f)(struct super_block *))
{
	iterate(nullptr, false, f);
}

struct super_block *get_super(struct block_device *bdev)
{
	if (!bdev)
		return nullptr;
	return __get_super(bdev, 0, false);
}

struct super_block *user_get_super(dev_t dev, bool excl)
{
	return __get_super(nullptr, dev, excl);
}

struct super_block *get_active_super(struct block_device *bdev) __no_thread_safety_analysis
{
	if (!bdev)
		return nullptr;
restart:
	spin_lock(&sb_lock);
	struct super_block *sb;
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances))
			continue;
		if (sb->s_bdev == bdev) {
			if (!grab_super(sb))
				goto restart;
			up_write(&sb->s_umount);
			return sb;
		}
	}
	spin_unlock(&sb_lock);
	return nullptr;
}

void generic_shutdown_super(struct super_block *sb) __no_thread_safety_analysis
{
	const struct super_operations *sop = sb->s_op;

	if (sb->s_root) {
		shrink_dcache_for_umount(sb);
		// TODO: report the error once writeback exists to fail.
		(void)sync_filesystem(sb);
		sb->s_flags &= ~SBF_ACTIVE;
		cgroup_writeback_umount();
		evict_inodes(sb);
		fsnotify_sb_delete(sb);
		security_sb_delete(sb);
		fscrypt_destroy_keyring(sb);
		// TODO: destroy s_dio_done_wq once direct I/O creates it (subsystem 30).
		if (sop->put_super)
			sop->put_super(sb);
		if (!list_empty(&sb->s_inodes)) {
			pr_err("VFS: Busy inodes after unmount of %s (%s)\n", sb->s_id, sb->s_type->name);
			BUG();
		}
	}
	spin_lock(&sb_lock);
	hlist_del_init(&sb->s_instances);
	spin_unlock(&sb_lock);
	up_write(&sb->s_umount);
	if (sb->s_bdi != &noop_backing_dev_info) {
		if (sb->s_iflags & SBI_OWN_BDI)
			bdi_unregister(sb->s_bdi);
		bdi_put(sb->s_bdi);
		sb->s_bdi = &noop_backing_dev_info;
	}
}

void kill_anon_super(struct super_block *sb)
{
	dev_t dev = sb->s_dev;
	generic_shutdown_super(sb);
	free_anon_bdev(dev);
}

void kill_litter_super(struct super_block *sb)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

/*
 * TODO: syncing and releasing the device (subsystem 28); no block device
 * can be opened yet, so none is attached here.
 */
void kill_block_super(struct super_block *sb)
{
	struct block_device *bdev = sb->s_bdev;
	fmode_t mode = sb->s_mode;

	generic_shutdown_super(sb);
	if (bdev)
		WARN_ON_ONCE(!(mode & 0x80));
}

void retire_super(struct super_block *sb) __no_thread_safety_analysis
{
	WARN_ON(!sb->s_bdev);
	down_write(&sb->s_umount);
	if (sb->s_iflags & SBI_OWN_BDI) {
		bdi_unregister(sb->s_bdi);
		sb->s_iflags &= ~SBI_OWN_BDI;
	}
	sb->s_iflags |= SBI_RETIRED;
	up_write(&sb->s_umount);
}

int get_anon_bdev(dev_t *p)
{
	// Called under sb_lock by the set functions: it must not sleep.
	int dev = ida_alloc_range(&unnamed_dev_ida, 1, (1 << MINORBITS) - 1, GFP_ATOMIC);
	if (dev == -ENOSPC)
		dev = -EMFILE;
	if (dev < 0)
		return dev;
	*p = MKDEV(0, dev);
	return 0;
}

void free_anon_bdev(dev_t dev)
{
	ida_free(&unnamed_dev_ida, MINOR(dev));
}

int set_anon_super(struct super_block *s, void *data)
{
	return get_anon_bdev(&s->s_dev);
}

int set_anon_super_fc(struct super_block *s, struct fs_context *fc)
{
	return set_anon_super(s, nullptr);
}

// TODO: the disk's backing-device record and stable-pages flag (subsystem 28).
int set_bdev_super(struct super_block *s, void *data)
{
	struct block_device *bdev = (struct block_device *)data;
	s->s_bdev = bdev;
	s->s_dev = bdev->bd_device.devt;
	return 0;
}

int set_bdev_super_fc(struct super_block *s, struct fs_context *fc)
{
	return set_bdev_super(s, fc->sget_key);
}

int test_bdev_super(struct super_block *s, void *data)
{
	return !(s->s_iflags & SBI_RETIRED) && s->s_bdev == data;
}

int test_bdev_super_fc(struct super_block *s, struct fs_context *fc)
{
	return test_bdev_super(s, fc->sget_key);
}

int test_keyed_super(struct super_block *s, struct fs_context *fc)
{
	return s->s_fs_info == fc->s_fs_info;
}

int test_single_super(struct super_block *s, struct fs_context *fc)
{
	return 1;
}

int compare_single(struct super_block *s, void *data)
{
	return 1;
}

int super_setup_bdi_name(struct super_block *sb, const char *fmt, ...)
{
	struct backing_dev_info *bdi = bdi_alloc(-1);
	if (!bdi)
		return -ENOMEM;

	va_list args;
	va_start(args, fmt);
	int err = bdi_register_va(bdi, fmt, args);
	va_end(args);
	if (err) {
		bdi_put(bdi);
		return err;
	}
	WARN_ON(sb->s_bdi != &noop_backing_dev_info);
	sb->s_bdi = bdi;
	sb->s_iflags |= SBI_OWN_BDI;
	return 0;
}

int super_setup_bdi(struct super_block *sb)
{
	return super_setup_bdi_name(sb, "%.28s-%ld", sb->s_type->name, atomic_long_inc_return(&bdi_seq));
}

unsigned long super_cache_count(struct shrinker *shrink, struct shrink_control *sc)
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);

	// Unborn and dying superblocks are not counted: their lists may not
	// be set up, or be going away.
	if (!(sb->s_flags & SBF_BORN))
		return 0;
	smp_rmb();

	unsigned long total = 0;
	if (sb->s_op->nr_cached_objects)
		total = sb->s_op->nr_cached_objects(sb, sc);
	total += list_lru_count_one(&sb->s_dentry_lru, sc->nid, sc->memcg);
	total += list_lru_count_one(&sb->s_inode_lru, sc->nid, sc->memcg);
	if (!total)
		return SHRINK_EMPTY;
	unsigned long pressure = (unsigned long)sysctl_vfs_cache_pressure;
	return (total / 100) * pressure + ((total % 100) * pressure) / 100;
}

unsigned long super_cache_scan(struct shrinker *shrink, struct shrink_control *sc) __no_thread_safety_analysis
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);

	// Pruning may enter filesystems, which a reclaim without __GFP_FS
	// may be running under.
	if (!(sc->gfp_mask & __GFP_FS))
		return SHRINK_STOP;
	if (!trylock_super(sb))
		return SHRINK_STOP;

	long fs_objects = 0;
	if (sb->s_op->nr_cached_objects)
		fs_objects = sb->s_op->nr_cached_objects(sb, sc);
	unsigned long inodes = list_lru_count_one(&sb->s_inode_lru, sc->nid, sc->memcg);
	unsigned long dentries = list_lru_count_one(&sb->s_dentry_lru, sc->nid, sc->memcg);
	unsigned long total = (unsigned long)fs_objects + inodes + dentries + 1;
	if (!total)
		total = 1;

	unsigned long n = sc->nr_to_scan;
	unsigned long fs_share = scale(n, (unsigned long)fs_objects, total);
	dentries = scale(n, dentries, total);
	inodes = scale(n, inodes, total);

	// Dentries first: they pin inodes.
	sc->nr_to_scan = dentries + 1;
	long freed = prune_dcache_sb(sb, sc);
	sc->nr_to_scan = inodes + 1;
	freed += prune_icache_sb(sb, sc);
	if (fs_share) {
		sc->nr_to_scan = fs_share + 1;
		freed += sb->s_op->free_cached_objects(sb, sc);
	}
	up_read(&sb->s_umount);
	return freed;
}

void __sb_start_write(struct super_block *sb, int level)
{
	percpu_down_read(&sb->s_writers.rw_sem[level - 1]);
}

bool __sb_start_write_trylock(struct super_block *sb, int level)
{
	return percpu_down_read_trylock(&sb->s_writers.rw_sem[level - 1]);
}

void __sb_end_write(struct super_block *sb, int level)
{
	percpu_up_read(&sb->s_writers.rw_sem[level - 1]);
}

bool mount_capable(struct fs_context *fc)
{
	if (!(fc->fs_type->fs_flags & FST_USERNS_MOUNT))
		return capable(CAP_SYS_ADMIN);
	return ns_capable(fc->user_ns, CAP_SYS_ADMIN);
}

int vfs_get_tree(struct fs_context *fc)
{
	struct super_block *sb;
	int error;

	if (fc->root)
		return -EBUSY;
	error = fc->ops->get_tree(fc);
	if (error < 0)
		return error;
	if (!fc->root) {
		pr_err("Filesystem %s get_tree() didn't set fc->root\n", fc->fs_type->name);
		BUG();
	}

	sb = fc->root->d_sb;
	WARN_ON(!sb->s_bdi);
	// Everything the filesystem set up is visible before it is born.
	smp_wmb();
	sb->s_flags |= SBF_BORN;

	error = security_sb_set_mnt_opts(sb, fc->security, 0, nullptr);
	if (unlikely(error)) {
		fc_drop_locked(fc);
		return error;
	}
	WARN(sb->s_maxbytes < 0, "%s set sb->s_maxbytes to negative value (%lld)\n", fc->fs_type->name,
	     (long long)sb->s_maxbytes);
	return 0;
}

int vfs_get_super(struct fs_context *fc, enum vfs_get_super_keying keying,
		  int (*fill_super)(struct super_block *sb, struct fs_context *fc)) __no_thread_safety_analysis
{
	int (*test)(struct super_block *, struct fs_context *);
	struct super_block *sb;
	int err;

	switch (keying) {
	case vfs_get_single_super:
	case vfs_get_single_reconf_super:
		test = test_single_super;
		break;
	case vfs_get_keyed_super:
		test = test_keyed_super;
		break;
	case vfs_get_independent_super:
		test = nullptr;
		break;
	default:
		BUG();
	}

	sb = sget_fc(fc, test, set_anon_super_fc);
	if (IS_ERR(sb))
		return PTR_ERR(sb);

	if (!sb->s_root) {
		err = fill_super(sb, fc);
		if (err)
			goto error;
		sb->s_flags |= SBF_ACTIVE;
		fc->root = dget(sb->s_root);
	} else {
		fc->root = dget(sb->s_root);
		if (keying == vfs_get_single_reconf_super) {
			err = reconfigure_super(fc);
			if (err < 0) {
				dput(fc->root);
				fc->root = nullptr;
				goto error;
			}
		}
	}
	return 0;

error:
	deactivate_locked_super(sb);
	return err;
}

int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_independent_super, fill_super);
}

int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_single_super, fill_super);
}

int get_tree_single_reconf(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_single_reconf_super, fill_super);
}

int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc),
		   void *key)
{
	fc->s_fs_info = key;
	return vfs_get_super(fc, vfs_get_keyed_super, fill_super);
}

/*
 * TODO: the frozen-device check, the search by device and the fill once
 * block devices can be opened; the open fails until then.
 */
int get_tree_bdev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	struct block_device *bdev;

	if (!fc->source)
		return invalf(fc, "No source specified");
	bdev = blkdev_get_by_path(fc->source, bdev_mode(fc->sb_flags), fc->fs_type);
	if (IS_ERR(bdev)) {
		errorf(fc, "%s: Can't open blockdev", fc->source);
		return PTR_ERR(bdev);
	}
	return -ENOTBLK;
}

// TODO: as get_tree_bdev, once block devices can be opened.
struct dentry *mount_bdev(struct file_system_type *fs_type, int flags, const char *dev_name, void *data,
			  int (*fill_super)(struct super_block *, void *, int))
{
	struct block_device *bdev = blkdev_get_by_path(dev_name, bdev_mode(flags), fs_type);
	if (IS_ERR(bdev))
		return (struct dentry *)bdev;
	return (struct dentry *)ERR_PTR(-ENOTBLK);
}

struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
			   int (*fill_super)(struct super_block *, void *, int)) __no_thread_safety_analysis
{
	struct super_block *s = sget(fs_type, nullptr, set_anon_super, flags, nullptr);
	if (IS_ERR(s))
		return (struct dentry *)s;

	int error = fill_super(s, data, flags & SBF_QUIET ? 1 : 0);
	if (error) {
		deactivate_locked_super(s);
		return (struct dentry *)ERR_PTR(error);
	}
	s->s_flags |= SBF_ACTIVE;
	return dget(s->s_root);
}

int reconfigure_single(struct super_block *s, int flags, void *data)
{
	struct fs_context *fc;
	int ret;

	fc = fs_context_for_reconfigure(s->s_root, flags, SB_RMT_MASK);
	if (IS_ERR(fc))
		return PTR_ERR(fc);
	ret = parse_monolithic_mount_data(fc, data);
	if (ret < 0)
		goto out;
	ret = reconfigure_super(fc);
out:
	put_fs_context(fc);
	return ret;
}

struct dentry *mount_single(struct file_system_type *fs_type, int flags, void *data,
			    int (*fill_super)(struct super_block *, void *, int)) __no_thread_safety_analysis
{
	struct super_block *s = sget(fs_type, compare_single, set_anon_super, flags, nullptr);
	int error;

	if (IS_ERR(s))
		return (struct dentry *)s;
	if (!s->s_root) {
		error = fill_super(s, data, flags & SBF_QUIET ? 1 : 0);
		if (!error)
			s->s_flags |= SBF_ACTIVE;
	} else {
		error = reconfigure_single(s, flags, data);
	}
	if (unlikely(error)) {
		deactivate_locked_super(s);
		return (struct dentry *)ERR_PTR(error);
	}
	return dget(s->s_root);
}

int reconfigure_super(struct fs_context *fc) __no_thread_safety_analysis
{
	struct super_block *sb = fc->root->d_sb;
	int retval;
	bool remount_ro = false;
	bool remount_rw = false;
	bool force = fc->sb_flags & SBF_FORCE;

	if (fc->sb_flags_mask & ~SB_RMT_MASK)
		return -EINVAL;
	if (sb->s_writers.frozen != SB_UNFROZEN)
		return -EBUSY;

	retval = security_sb_remount(sb, fc->security);
	if (retval)
		return retval;

	if (fc->sb_flags_mask & SBF_READONLY) {
		// TODO: -EACCES for a read-only device once devices have a
		// read-only state (subsystem 28).
		remount_rw = !(fc->sb_flags & SBF_READONLY) && (sb->s_flags & SBF_READONLY);
		remount_ro = (fc->sb_flags & SBF_READONLY) && !(sb->s_flags & SBF_READONLY);
	}
	// TODO: kill the superblock's filesystem pins before going read-only
	// once pins exist; there are none until then.

	shrink_dcache_sb(sb);

	if (remount_ro) {
		if (force) {
			sb->s_readonly_remount = 1;
			smp_wmb();
		} else {
			retval = sb_prepare_remount_readonly(sb);
			if (retval)
				return retval;
		}
	} else if (remount_rw) {
		// Writers see the change before the flag says writable.
		sb->s_readonly_remount = 1;
		smp_wmb();
	}

	if (fc->ops->reconfigure) {
		retval = fc->ops->reconfigure(fc);
		if (retval) {
			if (!force)
				goto cancel_readonly;
			WARN(1, "forced remount of a %s fs returned %i\n", sb->s_type->name, retval);
		}
	}

	WRITE_ONCE(sb->s_flags, (sb->s_flags & ~fc->sb_flags_mask) | (fc->sb_flags & fc->sb_flags_mask));
	smp_wmb();
	sb->s_readonly_remount = 0;

	// TODO: invalidate the device's cached buffers after going read-only
	// once block devices have them (subsystem 28).
	return 0;

cancel_readonly:
	sb->s_readonly_remount = 0;
	return retval;
}

int freeze_super(struct super_block *sb) __no_thread_safety_analysis
{
	int ret;

	atomic_inc(&sb->s_active);
	down_write(&sb->s_umount);
	if (sb->s_writers.frozen != SB_UNFROZEN) {
		deactivate_locked_super(sb);
		return -EBUSY;
	}
	// Nothing to freeze yet; the reference taken above is not kept.
	if (!(sb->s_flags & SBF_BORN)) {
		deactivate_locked_super(sb);
		return 0;
	}
	if (sb->s_flags & SBF_READONLY) {
		// Nothing can write: no semaphore is needed.
		sb->s_writers.frozen = SB_FREEZE_COMPLETE;
		up_write(&sb->s_umount);
		return 0;
	}

	sb->s_writers.frozen = SB_FREEZE_WRITE;
	// Writers may need s_umount to finish.
	up_write(&sb->s_umount);
	percpu_down_write(&sb->s_writers.rw_sem[SB_FREEZE_WRITE - 1]);
	down_write(&sb->s_umount);

	sb->s_writers.frozen = SB_FREEZE_PAGEFAULT;
	percpu_down_write(&sb->s_writers.rw_sem[SB_FREEZE_PAGEFAULT - 1]);

	ret = sync_filesystem(sb);
	if (ret) {
		sb->s_writers.frozen = SB_UNFROZEN;
		sb_freeze_unlock(sb, SB_FREEZE_PAGEFAULT);
		wake_up_all(&sb->s_writers.wait_unfrozen);
		deactivate_locked_super(sb);
		return ret;
	}

	sb->s_writers.frozen = SB_FREEZE_FS;
	percpu_down_write(&sb->s_writers.rw_sem[SB_FREEZE_FS - 1]);

	if (sb->s_op->freeze_fs) {
		ret = sb->s_op->freeze_fs(sb);
		if (ret) {
			pr_err("VFS:Filesystem freeze failed\n");
			sb->s_writers.frozen = SB_UNFROZEN;
			sb_freeze_unlock(sb, SB_FREEZE_FS);
			wake_up_all(&sb->s_writers.wait_unfrozen);
			deactivate_locked_super(sb);
			return ret;
		}
	}
	// The reference taken above keeps the superblock while it is frozen.
	sb->s_writers.frozen = SB_FREEZE_COMPLETE;
	up_write(&sb->s_umount);
	return 0;
}

int thaw_super_locked(struct super_block *sb) __no_thread_safety_analysis
{
	int error;

	if (sb->s_writers.frozen != SB_FREEZE_COMPLETE) {
		up_write(&sb->s_umount);
		return -EINVAL;
	}
	if (sb->s_flags & SBF_READONLY) {
		sb->s_writers.frozen = SB_UNFROZEN;
		goto out;
	}
	if (sb->s_op->unfreeze_fs) {
		error = sb->s_op->unfreeze_fs(sb);
		if (error) {
			pr_err("VFS:Filesystem thaw failed\n");
			up_write(&sb->s_umount);
			return error;
		}
	}
	sb->s_writers.frozen = SB_UNFROZEN;
	sb_freeze_unlock(sb, SB_FREEZE_FS);
out:
	wake_up_all(&sb->s_writers.wait_unfrozen);
	deactivate_locked_super(sb);
	return 0;
}

int thaw_super(struct super_block *sb) __no_thread_safety_analysis
{
	down_write(&sb->s_umount);
	return thaw_super_locked(sb);
}

void emergency_remount(void)
{
	queue_emergency(do_emergency_remount, "Remount");
}

void emergency_thaw_all(void)
{
	queue_emergency(do_thaw_all, "Thaw");
}
}
