// Superblocks: the search-or-create step, references, shutdown, anonymous
// device numbers and the shrinker's arithmetic.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include "vfs_fixture.h"
#include "sched_host.h"
#include <telvo/shrinker.h>
#include <telvo/backing-dev.h>
#include <telvo/err.h>

namespace {


int set_keyed(struct super_block *sb, struct fs_context *fc) { return set_anon_super_fc(sb, fc); }

struct super_block *get_keyed(struct file_system_type *type, void *key, bool global = false,
			      struct user_namespace *ns = &init_user_ns)
{
	struct fs_context fc = make_fc(type, key);
	fc.global = global;
	fc.user_ns = ns;
	return sget_fc(&fc, test_keyed_super, set_keyed);
}

void kill(struct super_block *sb)
{
	deactivate_locked_super(sb);
}

TEST(Super, SearchCreatesSharesAndRefusesOtherNamespaces)
{
	TestFsType t("sgettest");
	size_t before = super_blocks_length();
	int key;

	struct super_block *a = get_keyed(&t.type, &key);
	ASSERT_FALSE(IS_ERR(a));
	EXPECT_EQ(a->s_root, nullptr);
	EXPECT_EQ(a->s_count, 1);
	EXPECT_EQ(atomic_read(&a->s_active), 1);
	EXPECT_STREQ(a->s_id, "sgettest");
	EXPECT_EQ(MAJOR(a->s_dev), 0u);
	EXPECT_NE(MINOR(a->s_dev), 0u);
	EXPECT_EQ(a->s_fs_info, &key);
	EXPECT_EQ(super_blocks_length(), before + 1);
	born(a);
	up_write(&a->s_umount);

	// A matching test shares the live instance.
	struct super_block *b = get_keyed(&t.type, &key);
	EXPECT_EQ(b, a);
	EXPECT_EQ(atomic_read(&a->s_active), 2);
	up_write(&b->s_umount);

	// The same key from another user namespace: busy, and the spare is gone.
	struct user_namespace other = {};
	struct fs_context fc = make_fc(&t.type, &key);
	fc.user_ns = &other;
	t.type.fs_flags |= FST_USERNS_MOUNT;
	EXPECT_EQ(PTR_ERR(sget_fc(&fc, test_keyed_super, set_keyed)), -EBUSY);
	// A global context searches the initial namespace.
	fc.global = true;
	struct super_block *c = sget_fc(&fc, test_keyed_super, set_keyed);
	EXPECT_EQ(c, a);
	deactivate_locked_super(c);
	t.type.fs_flags &= ~FST_USERNS_MOUNT;

	// Without FST_USERNS_MOUNT a non-initial namespace may not mount.
	host_log_take();
	fc.global = false;
	fc.log.prefix = "sgettest";
	EXPECT_EQ(PTR_ERR(sget_fc(&fc, test_keyed_super, set_keyed)), -EPERM);
	EXPECT_EQ(host_log_take(), "\0013sgettest: VFS: Mounting from non-initial user namespace is not allowed\n");

	// No test function: always a new instance.
	struct fs_context fc2 = make_fc(&t.type, &key);
	struct super_block *d = sget_fc(&fc2, nullptr, set_keyed);
	EXPECT_NE(d, a);
	kill(d);

	down_write(&a->s_umount);
	deactivate_locked_super(a);
	EXPECT_EQ(atomic_read(&a->s_active), 1);
	down_write(&a->s_umount);
	kill(a);
	vfs_settle();
	EXPECT_EQ(super_blocks_length(), before);
}

TEST(Super, SetFailureTearsTheSpareDown)
{
	TestFsType t("setfail");
	size_t before = super_blocks_length();
	struct fs_context fc = make_fc(&t.type, (void *)1);
	struct super_block *sb = sget_fc(&fc, nullptr, [](struct super_block *, struct fs_context *) { return -EIO; });
	EXPECT_EQ(PTR_ERR(sb), -EIO);
	// The context keeps what it owned.
	EXPECT_EQ(fc.s_fs_info, (void *)1);
	EXPECT_EQ(super_blocks_length(), before);

	host_alloc_fail(0, -1);
	struct fs_context fc2 = make_fc(&t.type);
	sb = sget_fc(&fc2, nullptr, set_keyed);
	host_alloc_fail(-1, 0);
	EXPECT_EQ(PTR_ERR(sb), -ENOMEM);
}

TEST(Super, IdLongerThanThirtyOneBytesIsCut)
{
	TestFsType t("abcdefghijklmnopqrstuvwxyz0123456789");
	struct super_block *sb = get_keyed(&t.type, nullptr);
	EXPECT_STREQ(sb->s_id, "abcdefghijklmnopqrstuvwxyz01234");
	kill(sb);
	vfs_settle();
}

// Two creators of one key: the second waits for the first to be born and
// shares its superblock; if the first fails, the second builds its own.
TEST(Super, ConcurrentCreatorsOfOneKey)
{
	TestFsType t("racefs");
	int key;
	for (bool first_fails : { false, true }) {
		struct super_block *a = get_keyed(&t.type, &key);
		ASSERT_FALSE(IS_ERR(a));
		struct super_block *b = nullptr;
		int active = 0;
		// s_umount is released by the task that took it.
		HostTask second([&] {
			b = get_keyed(&t.type, &key);
			if (IS_ERR(b))
				return;
			active = atomic_read(&b->s_active);
			if (b == a)
				deactivate_locked_super(b);
			else
				kill(b);
		});
		// It waits in grab_super for s_umount.
		host_wait_until([&] { return second.task() && host_task_sleeping(second.task()); });
		if (first_fails) {
			kill(a);
		} else {
			born(a);
			up_write(&a->s_umount);
		}
		second.join();
		ASSERT_FALSE(IS_ERR(b));
		if (first_fails) {
			EXPECT_NE(b, a);
			EXPECT_EQ(active, 1);
		} else {
			EXPECT_EQ(b, a);
			EXPECT_EQ(active, 2);
			down_write(&a->s_umount);
			kill(a);
		}
		vfs_settle();
	}
}

void count_one(struct super_block *sb, void *arg)
{
	(*(std::vector<struct super_block *> *)arg).push_back(sb);
}

TEST(Super, LookupsSkipUnbornAndDyingSuperblocks)
{
	TestFsType t("lookfs");
	struct super_block *a = get_keyed(&t.type, nullptr);
	// Released before birth for a moment (the walkers would wait on the
	// creator's lock otherwise).
	up_write(&a->s_umount);
	std::vector<struct super_block *> seen;
	iterate_supers_type(&t.type, count_one, &seen);
	EXPECT_TRUE(seen.empty());
	EXPECT_FALSE(trylock_super(a));

	down_write(&a->s_umount);
	born(a);
	up_write(&a->s_umount);
	iterate_supers_type(&t.type, count_one, &seen);
	EXPECT_EQ(seen, std::vector<struct super_block *>{ a });
	seen.clear();
	iterate_supers(count_one, &seen);
	EXPECT_NE(std::find(seen.begin(), seen.end(), a), seen.end());

	struct super_block *u = user_get_super(a->s_dev, false);
	EXPECT_EQ(u, a);
	EXPECT_EQ(a->s_count, 2);
	drop_super(u);
	EXPECT_TRUE(trylock_super(a));
	up_read(&a->s_umount);

	// While shutdown holds s_umount, lookups wait, then find nothing.
	down_write(&a->s_umount);
	dev_t dev = a->s_dev;
	struct super_block *found = a;
	HostTask looker([&] { found = user_get_super(dev, false); });
	host_wait_until([&] { return looker.task() && host_task_sleeping(looker.task()); });
	EXPECT_FALSE(trylock_super(a));
	kill(a);
	looker.join();
	EXPECT_EQ(found, nullptr);
	vfs_settle();
}

TEST(Super, KillingALeakingTypeIsAFatalBug)
{
	TestFsType t("leakfs");
	struct super_block *sb = get_keyed(&t.type, nullptr);
	// An inode whose reference is never dropped outlives the unmount.
	struct inode *leaked = new_inode(sb);
	ASSERT_NE(leaked, nullptr);
	born(sb);
	EXPECT_DEATH(deactivate_locked_super(sb), "kernel BUG at .*super.cpp");
	iput(leaked);
	kill(sb);
	vfs_settle();
}

TEST(Super, AnonymousNumbersStartAtOneReuseLowestFirstAndRunOut)
{
	std::vector<dev_t> devs;
	for (;;) {
		dev_t d;
		int err = get_anon_bdev(&d);
		if (err) {
			EXPECT_EQ(err, -EMFILE);
			break;
		}
		devs.push_back(d);
	}
	// Live superblocks of other tests may hold some numbers.
	EXPECT_GE(devs.size(), 1048575u - 16);
	for (dev_t d : devs)
		ASSERT_NE(MINOR(d), 0u);
	free_anon_bdev(devs[10]);
	free_anon_bdev(devs[5]);
	dev_t d;
	ASSERT_EQ(get_anon_bdev(&d), 0);
	EXPECT_EQ(d, devs[5]);
	ASSERT_EQ(get_anon_bdev(&d), 0);
	EXPECT_EQ(d, devs[10]);
	for (dev_t x : devs)
		free_anon_bdev(x);
}

long fs_objects;
long freed_fs;
long nr_cached(struct super_block *, struct shrink_control *) { return fs_objects; }
long free_cached(struct super_block *, struct shrink_control *sc)
{
	freed_fs = (long)sc->nr_to_scan;
	return 0;
}
const struct super_operations counting_ops = {
	.nr_cached_objects = nr_cached,
	.free_cached_objects = free_cached,
};

TEST(Super, ShrinkerCountScalesByCachePressure)
{
	TestFsType t("shrinkfs");
	struct super_block *sb = get_keyed(&t.type, nullptr);
	sb->s_op = &counting_ops;
	struct shrink_control sc = {};
	sc.gfp_mask = GFP_KERNEL;

	// Unborn: nothing to count.
	fs_objects = 5;
	EXPECT_EQ(super_cache_count(&sb->s_shrink, &sc), 0u);
	born(sb);

	std::vector<struct list_head> items(250);
	for (auto &i : items) {
		INIT_LIST_HEAD(&i);
	}
	struct Case {
		long fs;
		int dentries, inodes, pressure;
		unsigned long want;
	} cases[] = {
		{ 0, 0, 0, 100, SHRINK_EMPTY },
		{ 5, 0, 0, 100, 5 },
		{ 0, 100, 50, 100, 150 },
		{ 7, 100, 50, 37, 58 },   // 157 -> 1 * 37 + 57 * 37 / 100
		{ 0, 3, 0, 37, 1 },       // 3 * 37 / 100
		{ 0, 250, 0, 200, 500 },
	};
	for (const Case &c : cases) {
		fs_objects = c.fs;
		sysctl_vfs_cache_pressure = c.pressure;
		for (int i = 0; i < c.dentries; i++)
			list_lru_add(&sb->s_dentry_lru, &items[i]);
		for (int i = c.dentries; i < c.dentries + c.inodes; i++)
			list_lru_add(&sb->s_inode_lru, &items[i]);
		EXPECT_EQ(super_cache_count(&sb->s_shrink, &sc), c.want) << c.fs << " " << c.dentries << " " << c.pressure;
		for (auto &i : items) {
			list_lru_del(&sb->s_dentry_lru, &i);
			list_lru_del(&sb->s_inode_lru, &i);
		}
	}
	sysctl_vfs_cache_pressure = 100;

	// Without __GFP_FS the scan stops at once; so does a busy s_umount.
	sc.gfp_mask = GFP_KERNEL & ~__GFP_FS;
	sc.nr_to_scan = 10;
	EXPECT_EQ(super_cache_scan(&sb->s_shrink, &sc), SHRINK_STOP);
	sc.gfp_mask = GFP_KERNEL;
	EXPECT_EQ(super_cache_scan(&sb->s_shrink, &sc), SHRINK_STOP);
	up_write(&sb->s_umount);

	// Empty: the filesystem's objects are not asked for.
	fs_objects = 0;
	freed_fs = -1;
	EXPECT_EQ(super_cache_scan(&sb->s_shrink, &sc), 0u);
	EXPECT_EQ(freed_fs, -1);
	// A sum that wraps counts as one.
	fs_objects = -1;
	sc.nr_to_scan = 10;
	EXPECT_EQ(super_cache_scan(&sb->s_shrink, &sc), 0u);
	fs_objects = 30;
	sc.nr_to_scan = 31;
	EXPECT_EQ(super_cache_scan(&sb->s_shrink, &sc), 0u);
	EXPECT_EQ(freed_fs, 31);

	down_write(&sb->s_umount);
	kill(sb);
	vfs_settle();
}

TEST(Super, FreezeProtectionLevels)
{
	TestFsType t("freezefs");
	struct super_block *sb = get_keyed(&t.type, nullptr);
	for (int level = SB_FREEZE_WRITE; level <= SB_FREEZE_FS; level++) {
		__sb_start_write(sb, level);
		__sb_end_write(sb, level);
	}
	// A freeze holds the level for writing: writers cannot get in.
	percpu_down_write(&sb->s_writers.rw_sem[SB_FREEZE_PAGEFAULT - 1]);
	EXPECT_TRUE(sb_start_write_trylock(sb));
	sb_end_write(sb);
	EXPECT_FALSE(__sb_start_write_trylock(sb, SB_FREEZE_PAGEFAULT));
	percpu_up_write(&sb->s_writers.rw_sem[SB_FREEZE_PAGEFAULT - 1]);
	EXPECT_TRUE(__sb_start_write_trylock(sb, SB_FREEZE_PAGEFAULT));
	sb_end_pagefault(sb);

	// Writes through files: only regular files take level 1.
	struct inode *reg = new_inode(sb), *fifo = new_inode(sb);
	reg->i_mode = S_IFREG | 0600;
	fifo->i_mode = S_IFIFO | 0600;
	struct file f = {}, g = {};
	f.f_inode = reg;
	g.f_inode = fifo;
	file_start_write(&g);
	EXPECT_FALSE(percpu_is_read_locked(&sb->s_writers.rw_sem[SB_FREEZE_WRITE - 1]));
	file_end_write(&g);
	file_start_write(&f);
	EXPECT_TRUE(percpu_is_read_locked(&sb->s_writers.rw_sem[SB_FREEZE_WRITE - 1]));
	file_end_write(&f);
	clear_nlink(reg);
	clear_nlink(fifo);
	iput(reg);
	iput(fifo);
	kill(sb);
	vfs_settle();
}

TEST(Super, PrivateBackingDeviceNamesAreCut)
{
	TestFsType t("a-type-name-well-over-twenty-eight-bytes");
	int ka, kb;
	struct super_block *a = get_keyed(&t.type, &ka);
	struct super_block *b = get_keyed(&t.type, &kb);
	ASSERT_EQ(super_setup_bdi(a), 0);
	ASSERT_EQ(super_setup_bdi(b), 0);
	std::string na = a->s_bdi->dev_name, nb = b->s_bdi->dev_name;
	EXPECT_EQ(na.substr(0, 29), "a-type-name-well-over-twenty-");
	EXPECT_EQ(nb.substr(0, 29), "a-type-name-well-over-twenty-");
	EXPECT_NE(na, nb);
	EXPECT_TRUE(a->s_iflags & SBI_OWN_BDI);
	kill(a);
	kill(b);
	vfs_settle();
}

} // namespace
