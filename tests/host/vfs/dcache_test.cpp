// Dentries: name storage, lookups against a model, parallel lookups, the
// last reference with the LRU, reclaim and unmount teardown.
#include <atomic>
#include <list>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "dentry_fixture.h"
#include "host_support.h"
#include <telvo/dcache.h>
#include <telvo/stat.h>
#include <telvo/err.h>

namespace {

int delete_calls;
const struct dentry_operations always_delete_ops = {
	.d_delete = [](const struct dentry *) -> int {
		delete_calls++;
		return 1;
	},
};

class DcacheTest : public DentryTree {};

TEST(NameHash, KnownValues)
{
	struct Case {
		unsigned long salt;
		const char *name;
		u32 hash;
	} cases[] = {
		{ 0, "", 0 },
		{ 0, "a", 0x26c54a11 },
		{ 0, "abc", 0x63ea0c11 },
		{ 0, "abcd", 0xeee7cc35 },
		{ 0, "hello", 0x024abc27 },
		{ 0x12345678, "hello", 0xe543235c },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(full_name_hash((const void *)c.salt, c.name, strlen(c.name)), c.hash) << c.name;
		u64 hl = hashlen_string((const void *)c.salt, c.name);
		EXPECT_EQ(hashlen_hash(hl), c.hash);
		EXPECT_EQ(hashlen_len(hl), strlen(c.name));
	}
}

TEST_F(DcacheTest, NamesInlineUpTo35Bytes)
{
	struct Case {
		size_t len;
		bool external;
	} cases[] = { { 1, false }, { 35, false }, { 36, true }, { 200, true } };
	for (const auto &c : cases) {
		std::string s(c.len, 'n');
		struct dentry *d = child(root, s);
		EXPECT_EQ(d->d_name.name != d->d_iname, c.external) << c.len;
		EXPECT_EQ(std::string((const char *)d->d_name.name), s);
		EXPECT_EQ(d->d_name.name[c.len], 0);
		if (c.external) {
			// The count sits in the header just before the bytes.
			const atomic_t *count = (const atomic_t *)((const char *)d->d_name.name - 2 * sizeof(void *));
			EXPECT_EQ(atomic_read(count), 1);
		}
		d_drop(d);
		dput(d);
	}
	struct dentry *anon = d_alloc_anon(sb);
	EXPECT_EQ(std::string((const char *)anon->d_name.name), "/");
	EXPECT_EQ(anon->d_name.len, 1u);
	EXPECT_TRUE(IS_ROOT(anon));
	dput(anon);
	EXPECT_EQ(d_make_root(nullptr), nullptr);
}

TEST_F(DcacheTest, MoveSharesALongNameAndExchangeSwapsInlineNames)
{
	struct dentry *a = child(root, "a", S_IFREG);
	std::string longname(36, 'L');
	struct dentry *target = child(root, longname);
	d_move(a, target);
	EXPECT_EQ(a->d_name.name, target->d_name.name);
	const atomic_t *count = (const atomic_t *)((const char *)a->d_name.name - 2 * sizeof(void *));
	EXPECT_EQ(atomic_read(count), 2);
	EXPECT_TRUE(d_unhashed(target));
	EXPECT_FALSE(d_unhashed(a));
	struct qstr q = name(longname, root);
	struct dentry *found = d_lookup(root, &q);
	EXPECT_EQ(found, a);
	dput(found);
	dput(target); // unhashed: dies and lets go of its share
	EXPECT_EQ(atomic_read(count), 1);

	struct dentry *x = child(root, "xx", S_IFREG);
	struct dentry *y = child(root, "yyyy", S_IFREG);
	unsigned char xi[DNAME_INLINE_LEN], yi[DNAME_INLINE_LEN];
	memcpy(xi, x->d_iname, sizeof(xi));
	memcpy(yi, y->d_iname, sizeof(yi));
	u64 xh = x->d_name.hash_len, yh = y->d_name.hash_len;
	d_exchange(x, y);
	EXPECT_EQ(memcmp(x->d_iname, yi, sizeof(yi)), 0);
	EXPECT_EQ(memcmp(y->d_iname, xi, sizeof(xi)), 0);
	EXPECT_EQ(x->d_name.hash_len, yh);
	EXPECT_EQ(y->d_name.hash_len, xh);
	dput(x);
	dput(y);
	dput(a);
}

TEST_F(DcacheTest, LookupComparesHashLengthAndEveryByte)
{
	struct dentry *d = child(root, "abcde");
	unsigned seq;
	struct qstr same_hash_other_len = d->d_name;
	same_hash_other_len.len = 4;
	rcu_read_lock();
	EXPECT_EQ(__d_lookup_rcu(root, &same_hash_other_len, &seq), nullptr);
	struct qstr last_byte = d->d_name;
	last_byte.name = (const unsigned char *)"abcdf";
	EXPECT_EQ(__d_lookup_rcu(root, &last_byte, &seq), nullptr);
	struct qstr exact = name("abcde", root);
	EXPECT_EQ(__d_lookup_rcu(root, &exact, &seq), d);
	EXPECT_FALSE(read_seqcount_retry(&d->d_seq, seq));
	rcu_read_unlock();
	EXPECT_EQ(__d_lookup(root, &last_byte), nullptr);

	// A dropped dentry still exists but is not found, and old samples fail.
	d_drop(d);
	EXPECT_TRUE(read_seqcount_retry(&d->d_seq, seq));
	EXPECT_EQ(d_lookup(root, &exact), nullptr);
	dput(d);
}

// Random adds, drops, moves and exchanges against a model, with readers
// that accept a lock-free hit only after the d_seq check.
TEST_F(DcacheTest, LookupsMatchAModelUnderConcurrentChanges)
{
	struct dentry *dirs[2] = { child(root, "d0", S_IFDIR), child(root, "d1", S_IFDIR) };
	std::map<std::pair<struct dentry *, std::string>, struct dentry *> model;
	std::vector<std::string> pool;
	for (int i = 0; i < 24; i++)
		pool.push_back("name" + std::to_string(i) + std::string(i % 3 ? 2 : 40, 'x'));
	std::vector<struct qstr> qs[2];
	for (auto *dir : dirs)
		for (auto &s : pool)
			qs[dir == dirs[1]].push_back(name(s, dir));

	std::atomic<bool> stop{ false };
	std::atomic<long> stale{ 0 };
	auto reader = [&] {
		std::mt19937 rng(7);
		while (!stop) {
			int p = rng() % 2;
			const struct qstr &q = qs[p][rng() % pool.size()];
			unsigned seq;
			rcu_read_lock();
			struct dentry *d = __d_lookup_rcu(dirs[p], &q, &seq);
			if (d) {
				bool ok = d->d_parent == dirs[p] && d->d_name.len == q.len &&
					  !memcmp(d->d_name.name, q.name, q.len);
				if (!read_seqcount_retry(&d->d_seq, seq) && !ok)
					stale++;
			}
			rcu_read_unlock();
		}
	};
	std::thread r1(reader), r2(reader);

	std::mt19937 rng(42);
	for (int step = 0; step < 3000; step++) {
		int p = rng() % 2;
		size_t i = rng() % pool.size();
		auto key = std::make_pair(dirs[p], pool[i]);
		auto it = model.find(key);
		switch (rng() % 4) {
		case 0: // add
			if (it == model.end()) {
				struct dentry *d = d_alloc(dirs[p], &qs[p][i]);
				d_add(d, inode(S_IFREG));
				model[key] = d;
			}
			break;
		case 1: // drop
			if (it != model.end()) {
				d_drop(it->second);
				dput(it->second);
				model.erase(it);
			}
			break;
		case 2: { // move onto a missing name elsewhere
			int p2 = rng() % 2;
			size_t j = rng() % pool.size();
			auto key2 = std::make_pair(dirs[p2], pool[j]);
			if (it != model.end() && !model.count(key2)) {
				struct dentry *target = d_alloc(dirs[p2], &qs[p2][j]);
				d_add(target, nullptr);
				d_move(it->second, target);
				dput(target);
				model[key2] = it->second;
				model.erase(it);
			}
			break;
		}
		case 3: { // exchange two present names
			int p2 = rng() % 2;
			size_t j = rng() % pool.size();
			auto it2 = model.find(std::make_pair(dirs[p2], pool[j]));
			if (it != model.end() && it2 != model.end() && it != it2) {
				d_exchange(it->second, it2->second);
				std::swap(it->second, it2->second);
			}
			break;
		}
		}
		if (step % 100 == 0) {
			for (int pp = 0; pp < 2; pp++)
				for (size_t k = 0; k < pool.size(); k++) {
					auto m = model.find(std::make_pair(dirs[pp], pool[k]));
					struct dentry *got = d_lookup(dirs[pp], &qs[pp][k]);
					EXPECT_EQ(got, m == model.end() ? nullptr : m->second) << pool[k];
					dput(got);
				}
		}
	}
	stop = true;
	r1.join();
	r2.join();
	EXPECT_EQ(stale.load(), 0);
	for (auto &kv : model) {
		d_drop(kv.second);
		dput(kv.second);
	}
	dput(dirs[0]);
	dput(dirs[1]);
}

TEST_F(DcacheTest, ParallelLookupsShareOneInLookupDentry)
{
	for (bool first_adds : { true, false }) {
		std::string s = first_adds ? "shared" : "dropped";
		struct qstr q = name(s, root);
		DECLARE_WAIT_QUEUE_HEAD(wq);
		struct dentry *first = d_alloc_parallel(root, &q, &wq);
		ASSERT_FALSE(IS_ERR(first));
		ASSERT_TRUE(d_in_lookup(first));

		std::atomic<struct dentry *> second{ nullptr };
		// Outlives the thread: its lookup may end up the in-lookup one.
		DECLARE_WAIT_QUEUE_HEAD(wq2);
		std::thread t([&] { second = d_alloc_parallel(root, &q, &wq2); });
		// The second waits while the first is in lookup.
		for (int i = 0; i < 20 && !second; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		EXPECT_EQ(second.load(), nullptr);
		if (first_adds) {
			d_add(first, inode(S_IFREG));
		} else {
			d_lookup_done(first);
			dput(first);
		}
		t.join();
		struct dentry *got = second.load();
		if (first_adds) {
			// It receives the hashed result.
			EXPECT_EQ(got, first);
			EXPECT_FALSE(d_in_lookup(got));
			dput(first);
		} else {
			// It started over and became the looker itself.
			EXPECT_NE(got, nullptr);
			EXPECT_TRUE(d_in_lookup(got));
			d_lookup_done(got);
		}
		dput(got);
	}
	// A hashed name is returned at once, one reference more.
	struct dentry *d = child(root, "present", S_IFREG);
	struct qstr q = name("present", root);
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct dentry *got = d_alloc_parallel(root, &q, &wq);
	EXPECT_EQ(got, d);
	EXPECT_EQ(d_count(d), 2);
	dput(got);
	dput(d);
}

TEST_F(DcacheTest, LastReferenceCachesOrKills)
{
	struct dentry *d = child(root, "cached", S_IFREG);
	dput(d);
	EXPECT_EQ(d_count(d), 0);
	EXPECT_TRUE(d->d_flags & DFL_LRU_LIST);
	EXPECT_FALSE(d->d_flags & DFL_REFERENCED);
	EXPECT_EQ(list_lru_count(&sb->s_dentry_lru), 1u);
	dget(d);
	dput(d);
	EXPECT_TRUE(d->d_flags & DFL_REFERENCED);
	EXPECT_EQ(list_lru_count(&sb->s_dentry_lru), 1u);

	// Unhashed dentries die and take an unhashed parent with them.
	long before = nr_dentry_total();
	struct dentry *dir = child(root, "dir", S_IFDIR);
	struct dentry *leaf = child(dir, "leaf", S_IFREG);
	d_drop(dir);
	dput(dir); // the child still holds it
	EXPECT_EQ(nr_dentry_total(), before + 2);
	d_drop(leaf);
	dput(leaf);
	vfs_settle();
	EXPECT_EQ(nr_dentry_total(), before);

	struct Case {
		const char *what;
		unsigned flags;
		const struct dentry_operations *ops;
	} cases[] = {
		{ "disconnected", DFL_DISCONNECTED, nullptr },
		{ "dontcache", DFL_DONTCACHE, nullptr },
		{ "d_delete", 0, &always_delete_ops },
	};
	for (const auto &c : cases) {
		struct qstr q = name(c.what, root);
		struct dentry *x = d_alloc(root, &q);
		if (c.ops)
			d_set_d_op(x, c.ops);
		x->d_flags |= c.flags;
		d_add(x, inode(S_IFREG));
		long n = nr_dentry_total();
		delete_calls = 0;
		dput(x);
		EXPECT_EQ(nr_dentry_total(), n - 1) << c.what;
		if (c.ops)
			EXPECT_EQ(delete_calls, 1);
	}
	EXPECT_EQ(list_lru_count(&sb->s_dentry_lru), 1u);
}

TEST_F(DcacheTest, DeleteTurnsNegativeOnlyForTheSoleUser)
{
	struct dentry *d = child(root, "one", S_IFREG);
	d_delete(d);
	EXPECT_TRUE(d_is_negative(d));
	EXPECT_FALSE(d_unhashed(d));
	dput(d);

	struct dentry *e = child(root, "two", S_IFREG);
	dget(e);
	d_delete(e);
	EXPECT_TRUE(d_is_positive(e));
	EXPECT_TRUE(d_unhashed(e));
	dput(e);
	dput(e);
}

TEST_F(DcacheTest, ReclaimGivesASecondChanceAndDropsBusyEntries)
{
	struct dentry *a = child(root, "a", S_IFREG);
	struct dentry *busy = child(root, "busy", S_IFREG);
	dput(a);
	dget(a);
	dput(a); // referenced
	dput(busy);
	dget(busy); // in use again, still on the LRU
	EXPECT_EQ(list_lru_count(&sb->s_dentry_lru), 2u);

	struct shrink_control sc = {};
	sc.gfp_mask = GFP_KERNEL;
	sc.nr_to_scan = 2;
	long n = nr_dentry_total();
	EXPECT_EQ(prune_dcache_sb(sb, &sc), 1); // busy taken off, a rotated
	EXPECT_EQ(nr_dentry_total(), n);
	EXPECT_FALSE(busy->d_flags & DFL_LRU_LIST);
	EXPECT_FALSE(a->d_flags & DFL_REFERENCED);
	sc.nr_to_scan = 2;
	EXPECT_EQ(prune_dcache_sb(sb, &sc), 1);
	EXPECT_EQ(nr_dentry_total(), n - 1);
	EXPECT_EQ(list_lru_count(&sb->s_dentry_lru), 0u);

	// Evicting the whole superblock leaves in-use entries alone.
	struct dentry *c = child(root, "c", S_IFREG);
	dput(c);
	dput(busy);
	dget(busy);
	shrink_dcache_sb(sb);
	EXPECT_EQ(list_lru_count(&sb->s_dentry_lru), 0u);
	EXPECT_EQ(d_count(busy), 1);
	EXPECT_FALSE(busy->d_flags & DFL_LRU_LIST);
	dput(busy);
}

TEST_F(DcacheTest, DisposeListOwnerFreesWhatAnotherTaskKilled)
{
	struct dentry *d = child(root, "victim", S_IFREG);
	dput(d);
	LIST_HEAD(dispose);
	// The owner's list holds it; meanwhile someone uses and unhashes it.
	spin_lock(&d->d_lockref.lock);
	dget_dlock(d);
	spin_unlock(&d->d_lockref.lock);
	d_walk(root, &dispose, [](void *data, struct dentry *x) -> enum d_walk_ret {
		// As a reclaim walk would: off the LRU onto the private list.
		if (x->d_lockref.count == 1 && !IS_ROOT(x)) {
			list_lru_del(&x->d_sb->s_dentry_lru, &x->d_lru);
			list_add(&x->d_lru, (struct list_head *)data);
			x->d_flags |= DFL_SHRINK_LIST;
		}
		return D_WALK_CONTINUE;
	});
	ASSERT_TRUE(d->d_flags & DFL_SHRINK_LIST);
	d_drop(d);
	dput(d); // killed by this "other task": only marked
	EXPECT_EQ(d_count(d), -128);
	EXPECT_TRUE(d->d_flags & DFL_MAY_FREE);
	shrink_dentry_list(&dispose); // the owner frees it (ASan checks once)
	EXPECT_TRUE(list_empty(&dispose));
}

TEST_F(DcacheTest, UnmountReportsBusyDentries)
{
	struct dentry *d = child(root, "open", S_IFREG);
	host_log_take();
	down_write(&sb->s_umount);
	shrink_dcache_for_umount(sb);
	up_write(&sb->s_umount);
	char expect[200];
	snprintf(expect, sizeof(expect),
		 "BUG: Dentry %p{i=%lx,n=open}  still in use (1) [unmount of dcachefs %s]", (void *)d,
		 d->d_inode->i_ino, sb->s_id);
	std::string log = host_log_take();
	EXPECT_NE(log.find(expect), std::string::npos) << log;
	d_drop(d);
	dput(d);
}

TEST_F(DcacheTest, AliasesMountsAndAncestry)
{
	struct dentry *dir = child(root, "dir", S_IFDIR);
	struct dentry *sub = child(dir, "sub", S_IFDIR);
	EXPECT_TRUE(is_subdir(sub, root));
	EXPECT_FALSE(is_subdir(root, sub));
	EXPECT_EQ(d_ancestor(root, sub), dir);

	EXPECT_EQ(d_set_mounted(sub), 0);
	EXPECT_EQ(d_set_mounted(sub), -EBUSY);
	struct dentry *leaf = child(sub, "leaf", S_IFDIR);
	d_drop(dir);
	EXPECT_EQ(d_set_mounted(leaf), -ENOENT);

	// A directory alias that is an ancestor would make a loop.
	struct qstr q = name("loop", leaf);
	struct dentry *fresh = d_alloc(leaf, &q);
	ihold(dir->d_inode);
	EXPECT_EQ(PTR_ERR(d_splice_alias(dir->d_inode, fresh)), -ELOOP);
	EXPECT_NE(host_log_take().find("VFS: Lookup of 'loop' in dcachefs"), std::string::npos);
	dput(fresh);

	// A regular file whose only alias is unhashed has none to find.
	struct dentry *f = child(root, "f", S_IFREG);
	d_drop(f);
	EXPECT_EQ(d_find_alias(f->d_inode), nullptr);
	struct dentry *alias = d_find_alias(dir->d_inode);
	EXPECT_EQ(alias, dir);
	dput(alias);

	// d_obtain_alias hands back the existing alias.
	ihold(f->d_inode);
	struct dentry *got = d_obtain_alias(f->d_inode);
	EXPECT_EQ(got, f);
	dput(got);
	dput(f);
	dput(leaf);
	dput(sub);
	dput(dir);
}

} // namespace
