// Inodes: the hash, lookups racing creators and evictions, the last
// reference, the LRU scan, invalidation and link counts.
#include <atomic>
#include <cstdlib>
#include "vfs_fixture.h"
#include "sched_host.h"
#include "fs/internal.h"
#include <telvo/err.h>

namespace {

constexpr unsigned int HASH_SHIFT = 10;

// The hash table and inode cache that start-up makes in the image.
struct InodeEnvironment : ::testing::Environment {
	void SetUp() override
	{
		if (inode_hashtable)
			return;
		i_hash_shift = HASH_SHIFT;
		i_hash_mask = (1u << HASH_SHIFT) - 1;
		inode_hashtable = (struct hlist_head *)calloc(1u << HASH_SHIFT, sizeof(struct hlist_head));
		inode_init();
	}
};
::testing::Environment *const inode_env = ::testing::AddGlobalTestEnvironment(new InodeEnvironment);

// What the test filesystem's operations saw.
struct Calls {
	std::atomic<int> evicted{ 0 };
	std::atomic<int> written{ 0 };
	std::atomic<int> dirtied{ 0 };
	int write_result = 0;
	// evict_inode waits while this is set.
	std::atomic<bool> hold_evict{ false };
	std::atomic<bool> in_evict{ false };
} calls;

void test_evict(struct inode *inode)
{
	calls.in_evict = true;
	while (calls.hold_evict)
		host_wait_until([] { return !calls.hold_evict; });
	calls.evicted++;
	inode->i_data.nrpages = 0;
	clear_inode(inode);
}
int test_write(struct inode *, struct writeback_control *)
{
	calls.written++;
	return calls.write_result;
}
void test_dirty(struct inode *, int flags) { calls.dirtied += flags; }

const struct super_operations test_sops = {
	.dirty_inode = test_dirty,
	.write_inode = test_write,
	.evict_inode = test_evict,
};

// A live superblock of a memory-only type, torn down at the end.
class InodeTest : public ::testing::Test {
protected:
	TestFsType type{ "inodefs" };
	struct super_block *sb = nullptr;

	void SetUp() override
	{
		calls.evicted = calls.written = calls.dirtied = 0;
		calls.write_result = 0;
		// Every eviction sets in_evict: a stale flag from an earlier test
		// would let a test go on before its own eviction has begun.
		calls.in_evict = false;
		calls.hold_evict = false;
		struct fs_context fc = make_fc(&type.type);
		sb = sget_fc(&fc, nullptr, set_anon_super_fc);
		ASSERT_FALSE(IS_ERR(sb));
		sb->s_op = &test_sops;
		born(sb);
		up_write(&sb->s_umount);
		host_log_take();
	}
	void TearDown() override
	{
		down_write(&sb->s_umount);
		// Unmount evicts what is cached; nothing may be left.
		deactivate_locked_super(sb);
		vfs_settle();
	}

	struct inode *make(unsigned long ino)
	{
		struct inode *inode = iget_locked(sb, ino);
		EXPECT_NE(inode, nullptr);
		EXPECT_TRUE(inode->i_state & I_NEW);
		inode->i_mode = S_IFREG | 0644;
		unlock_new_inode(inode);
		return inode;
	}
	unsigned long lru_count() { return list_lru_count(&sb->s_inode_lru); }
	long prune(unsigned long n)
	{
		struct shrink_control sc = {};
		sc.gfp_mask = GFP_KERNEL;
		sc.nr_to_scan = n;
		return prune_icache_sb(sb, &sc);
	}
};

TEST_F(InodeTest, BucketFollowsTheHashFormula)
{
	struct Case {
		unsigned long ino;
	} cases[] = { { 0 }, { 1 }, { 2 }, { 0x12345 }, { 0xffffffff } };
	for (const Case &c : cases) {
		struct inode *inode = new_inode(sb);
		inode->i_ino = c.ino;
		__insert_inode_hash(inode, c.ino);
		uint32_t s = (uint32_t)(uintptr_t)sb, h = (uint32_t)c.ino;
		uint32_t t = (h * s) ^ ((0x61c88647u + h) >> 6);
		t = t ^ ((0x61c88647u ^ t) >> HASH_SHIFT);
		t &= (1u << HASH_SHIFT) - 1;
		struct inode *found = nullptr;
		struct inode *p;
		hlist_for_each_entry(p, &inode_hashtable[t], i_hash)
			if (p == inode)
				found = p;
		EXPECT_EQ(found, inode) << c.ino;
		EXPECT_EQ(find_inode_by_ino_rcu(sb, c.ino), inode);
		clear_nlink(inode);
		iput(inode);
	}
}

TEST_F(InodeTest, NewInodesGetTheirDefaults)
{
	struct inode *inode = new_inode(sb);
	EXPECT_EQ(atomic_read(&inode->i_count), 1);
	EXPECT_EQ(inode->i_state, 0u);
	EXPECT_EQ(inode->i_nlink, 1u);
	EXPECT_EQ(inode->i_fop, &no_open_fops);
	EXPECT_EQ(inode->i_fop->open(inode, nullptr), -ENXIO);
	EXPECT_EQ(inode->i_op, &empty_iops);
	EXPECT_EQ(inode->i_acl, ACL_NOT_CACHED);
	EXPECT_EQ(inode->i_mapping, &inode->i_data);
	EXPECT_EQ(inode->i_data.gfp_mask, 0x100ccau);
	EXPECT_EQ(inode->i_opflags, 0);
	EXPECT_FALSE(list_empty(&inode->i_sb_list));
	clear_nlink(inode);
	iput(inode);

	static const struct xattr_handler *handlers[] = { nullptr };
	sb->s_xattr = handlers;
	inode = new_inode_pseudo(sb);
	EXPECT_EQ(inode->i_opflags, IOPF_HAS_XATTR);
	EXPECT_TRUE(list_empty(&inode->i_sb_list));
	init_special_inode(inode, S_IFCHR | 0600, MKDEV(4, 1));
	EXPECT_EQ(inode->i_rdev, MKDEV(4, 1));
	EXPECT_EQ(inode->i_fop, &def_chr_fops);
	init_special_inode(inode, 0, 0);
	EXPECT_EQ(host_log_take(), "\0017init_special_inode: bogus i_mode (0) for inode inodefs:0\n");
	clear_nlink(inode);
	iput(inode);
	sb->s_xattr = nullptr;
}

// Two lookups of one number: one builds the inode, the other waits and
// gets the same one; the loser's spare is freed (ASan).
TEST_F(InodeTest, ConcurrentIgetLockedBuildsOnce)
{
	for (int round = 0; round < 20; round++) {
		std::atomic<int> builders{ 0 };
		struct inode *got[2] = {};
		auto body = [&](int i) {
			struct inode *inode = iget_locked(sb, 100 + round);
			if (inode->i_state & I_NEW) {
				builders++;
				inode->i_mode = S_IFREG;
				unlock_new_inode(inode);
			}
			got[i] = inode;
		};
		{
			HostTask a([&] { body(0); }), b([&] { body(1); });
		}
		EXPECT_EQ(builders, 1);
		EXPECT_EQ(got[0], got[1]);
		EXPECT_EQ(atomic_read(&got[0]->i_count), 2);
		iput(got[0]);
		iput(got[1]);
	}
}

TEST_F(InodeTest, LookupOfADyingInodeWaitsThenAllocatesAfresh)
{
	struct inode *old = make(7);
	clear_nlink(old);
	calls.hold_evict = true;
	HostTask killer([&] { iput(old); });
	host_wait_until([] { return calls.in_evict.load(); });
	struct inode *fresh = nullptr;
	bool was_new = false;
	HostTask looker([&] {
		fresh = iget_locked(sb, 7);
		was_new = fresh->i_state & I_NEW;
	});
	host_wait_until([&] { return looker.task() && host_task_sleeping(looker.task()); });
	EXPECT_EQ(fresh, nullptr);
	calls.hold_evict = false;
	killer.join();
	looker.join();
	calls.in_evict = false;
	EXPECT_TRUE(was_new);
	EXPECT_EQ(calls.evicted, 1);
	unlock_new_inode(fresh);
	iput(fresh);
}

TEST_F(InodeTest, InsertInodeLockedCases)
{
	// A live inode of that number: busy.
	struct inode *live = make(20);
	struct inode *mine = new_inode(sb);
	mine->i_ino = 20;
	EXPECT_EQ(insert_inode_locked(mine), -EBUSY);

	// While being created, lookups give nothing and a second insert is busy.
	mine->i_ino = 21;
	ASSERT_EQ(insert_inode_locked(mine), 0);
	EXPECT_TRUE(mine->i_state & I_IN_CREATION);
	EXPECT_EQ(iget_locked(sb, 21), nullptr);
	EXPECT_EQ(ilookup(sb, 21), nullptr);
	struct inode *other = new_inode(sb);
	other->i_ino = 21;
	EXPECT_EQ(insert_inode_locked(other), -EBUSY);
	unlock_new_inode(mine);
	EXPECT_EQ(mine->i_state & (I_NEW | I_IN_CREATION), 0u);
	EXPECT_EQ(ilookup(sb, 21), mine);
	iput(mine);

	// A dying inode of that number is passed over without waiting.
	clear_nlink(live);
	calls.hold_evict = true;
	HostTask killer([&] { iput(live); });
	host_wait_until([] { return calls.in_evict.load(); });
	other->i_ino = 20;
	EXPECT_EQ(insert_inode_locked(other), 0);
	calls.hold_evict = false;
	killer.join();
	calls.in_evict = false;
	unlock_new_inode(other);
	clear_nlink(other);
	iput(other);
	clear_nlink(mine);
	iput(mine);
}

TEST_F(InodeTest, FailedSetUpSendsWaitersRoundAgain)
{
	struct inode *first = iget_locked(sb, 30);
	ASSERT_TRUE(first->i_state & I_NEW);
	struct inode *second = nullptr;
	bool second_new = false;
	HostTask waiter([&] {
		second = iget_locked(sb, 30);
		second_new = second->i_state & I_NEW;
		if (second_new)
			unlock_new_inode(second);
	});
	host_wait_until([&] { return waiter.task() && host_task_sleeping(waiter.task()); });
	// The creator gives up: the inode leaves the hash, the waiter drops it
	// (the last reference evicts it) and builds its own.
	iget_failed(first);
	waiter.join();
	EXPECT_TRUE(second_new);
	EXPECT_EQ(calls.evicted, 1);
	iput(second);
}

int match_fn(struct inode *inode, unsigned long, void *data)
{
	return *(int *)data;
}

TEST_F(InodeTest, FindNowaitAnswersByMatchResult)
{
	struct inode *inode = make(40);
	for (int result : { 0, 1, 2, -1 }) {
		struct inode *found = find_inode_nowait(sb, 40, match_fn, &result);
		EXPECT_EQ(found, result == 1 ? inode : nullptr) << result;
	}
	iput(inode);
}

TEST_F(InodeTest, NextInoNeverZeroAcrossTheWrap)
{
	host_set_cpu(5);
	// Use up this CPU's block, then start the next one just below 2^32.
	while (get_next_ino() % 1024)
		;
	atomic_set(&shared_last_ino, (int)(0u - 2048));
	std::vector<unsigned int> seen;
	for (int i = 0; i < 4096; i++) {
		unsigned int ino = get_next_ino();
		ASSERT_NE(ino, 0u);
		seen.push_back(ino);
	}
	EXPECT_EQ(seen.front(), 0u - 2047);
	host_set_cpu(-1);
	// iunique starts above the reserved numbers.
	EXPECT_GT(iunique(sb, 500), 500u);
}

TEST_F(InodeTest, LastReferenceCachesOrEvicts)
{
	long unused0 = get_nr_inodes_unused();

	// Linked, on an active superblock: cached with count 0.
	struct inode *inode = make(50);
	iput(inode);
	EXPECT_EQ(atomic_read(&inode->i_count), 0);
	EXPECT_EQ(lru_count(), 1u);
	EXPECT_EQ(get_nr_inodes_unused(), unused0 + 1);
	EXPECT_EQ(calls.evicted, 0);
	// Found again; the next scan drops it from the LRU without freeing.
	EXPECT_EQ(ilookup(sb, 50), inode);
	EXPECT_EQ(prune(10), 1);
	EXPECT_EQ(lru_count(), 0u);
	EXPECT_EQ(calls.evicted, 0);
	EXPECT_EQ(get_nr_inodes_unused(), unused0);

	// Only timestamps dirty: marked for sync first, then cached.
	inode->i_state |= I_DIRTY_TIME;
	iput(inode);
	EXPECT_EQ(calls.dirtied, I_DIRTY_SYNC);
	EXPECT_TRUE(inode->i_state & I_DIRTY_SYNC);
	EXPECT_EQ(lru_count(), 0u);
	EXPECT_EQ(atomic_read(&inode->i_count), 0);
	// Dirty inodes are not reclaimable: invalidation keeps it and says so.
	EXPECT_EQ(invalidate_inodes(sb, false), 1);
	EXPECT_EQ(calls.evicted, 0);
	EXPECT_EQ(invalidate_inodes(sb, true), 0);
	EXPECT_EQ(calls.evicted, 1);

	// Unlinked: evicted at once.
	inode = make(51);
	clear_nlink(inode);
	iput(inode);
	EXPECT_EQ(calls.evicted, 2);

	// An inactive superblock: written back, then evicted; a failed write
	// is reported and counted.
	sb->s_flags &= ~SBF_ACTIVE;
	inode = make(52);
	inode->i_state |= I_DIRTY_SYNC;
	iput(inode);
	EXPECT_EQ(calls.written, 1);
	EXPECT_EQ(calls.evicted, 3);
	long lost = atomic_long_read(&inode_writeback_lost);
	calls.write_result = -EIO;
	inode = make(53);
	inode->i_state |= I_DIRTY_SYNC;
	iput(inode);
	EXPECT_EQ(calls.evicted, 4);
	EXPECT_EQ(atomic_long_read(&inode_writeback_lost), lost + 1);
	EXPECT_EQ(host_log_take(), "\0013VFS: write-back of inode inodefs:53 failed before eviction: -5\n");
	sb->s_flags |= SBF_ACTIVE;
}

TEST_F(InodeTest, ScanGivesSecondChanceAndStripsPagesFirst)
{
	struct inode *a = make(60);
	iput(a);
	struct inode *b = make(61);
	iput(b);
	// Used again while cached: the second put marks it referenced.
	EXPECT_EQ(ilookup(sb, 60), a);
	EXPECT_EQ(prune(1), 1); // a leaves the LRU lazily (it has a reference)
	iput(a);
	EXPECT_EQ(ilookup(sb, 61), b);
	iput(b);
	EXPECT_TRUE(b->i_state & I_REFERENCED);
	// b rotates once, a is freed; then b goes.
	unsigned long nr = lru_count();
	EXPECT_EQ(nr, 2u);
	EXPECT_EQ(prune(2), 1);
	EXPECT_EQ(calls.evicted, 1);
	EXPECT_FALSE(b->i_state & I_REFERENCED);
	EXPECT_EQ(prune(1), 1);
	EXPECT_EQ(calls.evicted, 2);

	// Cached pages are stripped first and the scan comes back for it.
	struct inode *c = make(62);
	c->i_data.nrpages = 3;
	iput(c);
	EXPECT_EQ(prune(1), 0);
	EXPECT_EQ(c->i_state & I_LRU_BUSY, 0u);
	// The count is faked, so invalidation finds no folio to drop: empty it here.
	EXPECT_EQ(c->i_data.nrpages, 3u);
	c->i_data.nrpages = 0;
	EXPECT_EQ(calls.evicted, 2);
	EXPECT_EQ(prune(1), 1);
	EXPECT_EQ(calls.evicted, 3);
}

TEST_F(InodeTest, LinkCountsKeepTheRemoveCount)
{
	struct inode *inode = new_inode(sb);
	struct Step {
		void (*op)(struct inode *);
		unsigned int nlink;
		long removed;
		bool warns;
	} steps[] = {
		{ drop_nlink, 0, 1, false },
		{ drop_nlink, 0, 1, true }, // no wrap below 0
		{ clear_nlink, 0, 1, false },
		{ [](struct inode *i) { set_nlink(i, 0); }, 0, 1, false },
		{ [](struct inode *i) { set_nlink(i, 2); }, 2, 0, false },
		{ inc_nlink, 3, 0, false },
		{ clear_nlink, 0, 1, false },
		{ inc_nlink, 1, 0, true }, // from 0 without I_MAY_LINK
		{ [](struct inode *i) { i->i_state |= I_MAY_LINK; clear_nlink(i); inc_nlink(i); }, 1, 0, false },
		{ clear_nlink, 0, 1, false },
	};
	for (const Step &s : steps) {
		host_log_take();
		s.op(inode);
		EXPECT_EQ(inode->i_nlink, s.nlink);
		EXPECT_EQ(atomic_long_read(&sb->s_remove_count), s.removed);
		EXPECT_EQ(host_log_take().find("WARNING") != std::string::npos, s.warns);
	}
	inode->i_state &= ~I_MAY_LINK;
	iput(inode);
	EXPECT_EQ(atomic_long_read(&sb->s_remove_count), 0);
}

} // namespace
