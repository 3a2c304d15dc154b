// Per-user records and hierarchical namespace charges; pid allocation on
// the real IDR: first number, wrap, requested numbers and failures.
#include "kernel_test.h"
#include <thread>
#include <telvo/cred.h>
#include <telvo/sched.h>
#include <telvo/sched/user.h>
#include <telvo/user_namespace.h>
#include <telvo/pid.h>
#include <telvo/pid_namespace.h>
#include <telvo/slab.h>
#include <telvo/radix-tree.h>
#include <telvo/sysctl.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include "cred_host.h"

extern "C" void rcu_barrier(void);

namespace {

// init <- ns1 <- ns2, each created by its own user one level up.
struct NamespaceChain : ::testing::Test {
	struct user_namespace ns1 {}, ns2 {};

	static void make(struct user_namespace *ns, struct user_namespace *parent, unsigned int creator)
	{
		ns->parent = parent;
		ns->level = parent->level + 1;
		ns->owner = kuid_t{ creator };
		refcount_set(&ns->count, 1);
		for (long &m : ns->ucount_max)
			m = UCOUNT_MAX;
		for (long &m : ns->rlimit_max)
			m = UCOUNT_MAX;
		ns->ucounts = alloc_ucounts(parent, kuid_t{ creator });
	}
	long saved_max[UCOUNT_COUNTS];
	void SetUp() override
	{
		cred_host_init();
		// The initial namespace's limits come from start-up: open them here.
		memcpy(saved_max, init_user_ns.ucount_max, sizeof(saved_max));
		for (long &m : init_user_ns.ucount_max)
			m = UCOUNT_MAX;
		make(&ns1, &init_user_ns, 1001);
		make(&ns2, &ns1, 1002);
	}
	void TearDown() override
	{
		put_ucounts(ns2.ucounts);
		put_ucounts(ns1.ucounts);
		// Every record of both namespaces is gone.
		EXPECT_EQ(refcount_read(&ns1.count), 1);
		EXPECT_EQ(refcount_read(&ns2.count), 1);
		memcpy(init_user_ns.ucount_max, saved_max, sizeof(saved_max));
	}
	long level(struct ucounts *uc, int lvl, enum ucount_type t)
	{
		while (lvl--)
			uc = uc->ns->ucounts;
		return atomic_long_read(&uc->ucount[t]);
	}
	long rlevel(struct ucounts *uc, int lvl, enum rlimit_type t)
	{
		while (lvl--)
			uc = uc->ns->ucounts;
		return get_rlimit_value(uc, t);
	}
};

TEST_F(NamespaceChain, IncUcountNeverPassesALimitAndUndoesLowerLevels)
{
	struct ucounts *uc = inc_ucount(&ns2, kuid_t{ 5 }, UCOUNT_USER_NAMESPACES);
	ASSERT_NE(uc, nullptr);
	for (int l = 0; l < 3; l++)
		EXPECT_EQ(level(uc, l, UCOUNT_USER_NAMESPACES), 1) << l;

	// The parent namespace is full for the creator: nothing changes below.
	ns1.ucount_max[UCOUNT_USER_NAMESPACES] = 1;
	EXPECT_EQ(inc_ucount(&ns2, kuid_t{ 5 }, UCOUNT_USER_NAMESPACES), nullptr);
	for (int l = 0; l < 3; l++)
		EXPECT_EQ(level(uc, l, UCOUNT_USER_NAMESPACES), 1) << l;
	// A limit of 0 at the own level stops the first charge.
	ns2.ucount_max[UCOUNT_PID_NAMESPACES] = 0;
	EXPECT_EQ(inc_ucount(&ns2, kuid_t{ 5 }, UCOUNT_PID_NAMESPACES), nullptr);
	EXPECT_EQ(level(uc, 0, UCOUNT_PID_NAMESPACES), 0);

	dec_ucount(uc, UCOUNT_USER_NAMESPACES);
	// The record is gone with its last charge: look at the creator levels.
	EXPECT_EQ(atomic_long_read(&ns2.ucounts->ucount[UCOUNT_USER_NAMESPACES]), 0);
	EXPECT_EQ(atomic_long_read(&ns1.ucounts->ucount[UCOUNT_USER_NAMESPACES]), 0);
}

TEST_F(NamespaceChain, RlimitChargesEveryLevelEvenOverACeiling)
{
	struct ucounts *uc = alloc_ucounts(&ns2, kuid_t{ 6 });
	ASSERT_NE(uc, nullptr);
	EXPECT_EQ(inc_rlimit_ucounts(uc, UCOUNT_RLIMIT_NPROC, 3), 3);
	// ns2's ceiling binds its creator's level.
	ns2.rlimit_max[UCOUNT_RLIMIT_NPROC] = 2;
	EXPECT_EQ(inc_rlimit_ucounts(uc, UCOUNT_RLIMIT_NPROC, 1), UCOUNT_MAX);
	for (int l = 0; l < 3; l++)
		EXPECT_EQ(rlevel(uc, l, UCOUNT_RLIMIT_NPROC), 4) << l;
	EXPECT_TRUE(is_rlimit_overlimit(uc, UCOUNT_RLIMIT_NPROC, ~0UL));
	EXPECT_FALSE(dec_rlimit_ucounts(uc, UCOUNT_RLIMIT_NPROC, 1));
	ns2.rlimit_max[UCOUNT_RLIMIT_NPROC] = UCOUNT_MAX;
	// All ones counts as the ceiling, not as -1.
	EXPECT_FALSE(is_rlimit_overlimit(uc, UCOUNT_RLIMIT_NPROC, ~0UL));
	EXPECT_TRUE(is_rlimit_overlimit(uc, UCOUNT_RLIMIT_NPROC, 2));
	EXPECT_TRUE(dec_rlimit_ucounts(uc, UCOUNT_RLIMIT_NPROC, 3));
	EXPECT_EQ(inc_rlimit_ucounts(nullptr, UCOUNT_RLIMIT_NPROC, 1), 0);
	EXPECT_FALSE(is_rlimit_overlimit(nullptr, UCOUNT_RLIMIT_NPROC, 0));
	put_ucounts(uc);
}

TEST_F(NamespaceChain, PendingChargesKeepRecordsAliveAndOverrideSkipsCeilings)
{
	struct ucounts *uc = alloc_ucounts(&ns2, kuid_t{ 7 });
	ASSERT_NE(uc, nullptr);
	int creator_refs = atomic_read(&ns2.ucounts->count);
	ns2.rlimit_max[UCOUNT_RLIMIT_SIGPENDING] = 0;
	// Over a ceiling: nothing stays charged, no reference stays taken.
	EXPECT_EQ(inc_rlimit_get_ucounts(uc, UCOUNT_RLIMIT_SIGPENDING, false), 0);
	for (int l = 0; l < 3; l++)
		EXPECT_EQ(rlevel(uc, l, UCOUNT_RLIMIT_SIGPENDING), 0) << l;
	EXPECT_EQ(atomic_read(&uc->count), 1);
	EXPECT_EQ(atomic_read(&ns2.ucounts->count), creator_refs);

	EXPECT_EQ(inc_rlimit_get_ucounts(uc, UCOUNT_RLIMIT_SIGPENDING, true), 1);
	EXPECT_EQ(atomic_read(&uc->count), 2);
	EXPECT_EQ(atomic_read(&ns2.ucounts->count), creator_refs + 1);
	// The holder lets go; the pending charge keeps the record.
	put_ucounts(uc);
	EXPECT_EQ(atomic_read(&uc->count), 1);
	dec_rlimit_put_ucounts(uc, UCOUNT_RLIMIT_SIGPENDING);
	EXPECT_EQ(atomic_read(&ns2.ucounts->count), creator_refs);
}

TEST(UserRecords, TwoThreadsAllocatingOneUidShareARecord)
{
	cred_host_init();
	for (int round = 0; round < 50; round++) {
		struct user_struct *a = nullptr, *b = nullptr;
		kuid_t uid{ 50000u + (unsigned int)round };
		std::thread t1([&] { a = alloc_uid(uid); });
		std::thread t2([&] { b = alloc_uid(uid); });
		t1.join();
		t2.join();
		ASSERT_NE(a, nullptr);
		EXPECT_EQ(a, b);
		EXPECT_EQ(refcount_read(&a->__count), 2);
		EXPECT_EQ(find_user(uid), a);
		free_uid(a);
		free_uid(a);
		free_uid(b);
		EXPECT_EQ(find_user(uid), nullptr);
	}
	EXPECT_EQ(find_user(GLOBAL_ROOT_UID), &root_user);
	free_uid(&root_user);
}

// A namespace of its own at the given level with a small number space.
struct PidSpace {
	struct pid_namespace ns {};
	PidSpace(struct pid_namespace *parent = nullptr)
	{
		idr_init(&ns.idr);
		ns.pid_allocated = PIDNS_ADDING;
		ns.parent = parent;
		ns.level = parent ? parent->level + 1 : 0;
		ns.user_ns = &init_user_ns;
		refcount_set(&ns.ns.count, 1);
		ns.pid_cachep = kmem_cache_create("pid-test", sizeof(struct pid) + ns.level * sizeof(struct upid),
						  0, 0, nullptr);
	}
	~PidSpace()
	{
		rcu_barrier();
		idr_destroy(&ns.idr);
		kmem_cache_destroy(ns.pid_cachep);
	}
};

struct PidAlloc : ::testing::Test {
	int saved_max = pid_max;
	void SetUp() override
	{
		cred_host_init();
		if (!radix_tree_node_cachep)
			radix_tree_init();
	}
	void TearDown() override { pid_max = saved_max; }
	static int nr(struct pid *p) { return IS_ERR(p) ? (int)PTR_ERR(p) : p->numbers[p->level].nr; }
};

TEST_F(PidAlloc, FirstIsOneThenWrapsTo300AndNeverBelow)
{
	PidSpace s;
	pid_max = 310;
	std::vector<struct pid *> pids;
	struct pid *first = alloc_pid(&s.ns, nullptr, 0);
	ASSERT_EQ(nr(first), 1);
	EXPECT_EQ(find_pid_ns(1, &s.ns), first);
	s.ns.child_reaper = current;
	for (int want = 2; want < 310; want++) {
		struct pid *p = alloc_pid(&s.ns, nullptr, 0);
		ASSERT_EQ(nr(p), want);
		pids.push_back(p);
	}
	// Full: -EAGAIN, not -ENOSPC.
	EXPECT_EQ(nr(alloc_pid(&s.ns, nullptr, 0)), -EAGAIN);
	free_pid(pids[5 - 2]);
	free_pid(pids[305 - 2]);
	EXPECT_EQ(find_pid_ns(5, &s.ns), nullptr);
	struct pid *again = alloc_pid(&s.ns, nullptr, 0);
	EXPECT_EQ(nr(again), 305);
	// 5 stays free below the wrap floor.
	EXPECT_EQ(nr(alloc_pid(&s.ns, nullptr, 0)), -EAGAIN);
	pids[305 - 2] = again;
	pids[5 - 2] = nullptr;
	for (struct pid *p : pids)
		if (p)
			free_pid(p);
	// The last number gone, the namespace takes no more.
	s.ns.child_reaper = nullptr;
	free_pid(first);
	EXPECT_EQ(s.ns.pid_allocated, 0u);
}

TEST_F(PidAlloc, RequestedNumbers)
{
	PidSpace s;
	pid_max = 100;
	pid_t two[2] = { 1, 1 }, big = 100, zero = 0, five = 5, one = 1;
	// Without an init only 1 may be asked for.
	EXPECT_EQ(nr(alloc_pid(&s.ns, &five, 1)), -EINVAL);
	struct pid *init = alloc_pid(&s.ns, &one, 1);
	ASSERT_EQ(nr(init), 1);
	s.ns.child_reaper = current;
	const struct {
		const char *what;
		pid_t *set_tid;
		size_t size;
		int want;
	} rows[] = {
		{ "longer than the depth", two, 2, -EINVAL },
		{ "pid_max", &big, 1, -EINVAL },
		{ "zero", &zero, 1, -EINVAL },
		{ "taken", &one, 1, -EEXIST },
		{ "free", &five, 1, 5 },
	};
	std::vector<struct pid *> made;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		struct pid *p = alloc_pid(&s.ns, r.set_tid, r.size);
		EXPECT_EQ(nr(p), r.want);
		if (!IS_ERR(p))
			made.push_back(p);
	}
	// Without checkpoint-restore or admin capability: -EPERM.
	struct cred *weak = prepare_creds();
	ASSERT_NE(weak, nullptr);
	cap_lower(&weak->cap_effective, CAP_CHECKPOINT_RESTORE);
	cap_lower(&weak->cap_effective, CAP_SYS_ADMIN);
	const struct cred *old = override_creds(weak);
	pid_t six = 6;
	EXPECT_EQ(nr(alloc_pid(&s.ns, &six, 1)), -EPERM);
	cap_raise(&weak->cap_effective, CAP_CHECKPOINT_RESTORE);
	struct pid *p6 = alloc_pid(&s.ns, &six, 1);
	EXPECT_EQ(nr(p6), 6);
	made.push_back(p6);
	revert_creds(old);
	put_cred(weak);
	for (struct pid *p : made)
		free_pid(p);
	free_pid(init);
}

TEST_F(PidAlloc, FailedFirstForkLeavesOneAndDisabledNamespaceRefuses)
{
	PidSpace parent;
	PidSpace child(&parent.ns);
	pid_max = 3;
	parent.ns.child_reaper = current;
	struct pid *p1 = alloc_pid(&parent.ns, nullptr, 0), *p2 = alloc_pid(&parent.ns, nullptr, 0);
	ASSERT_EQ(nr(p1), 1);
	ASSERT_EQ(nr(p2), 2);
	// The child reserves 1, the full parent fails the allocation.
	EXPECT_EQ(nr(alloc_pid(&child.ns, nullptr, 0)), -EAGAIN);
	free_pid(p2);
	struct pid *c = alloc_pid(&child.ns, nullptr, 0);
	ASSERT_FALSE(IS_ERR(c));
	EXPECT_EQ(c->numbers[1].nr, 1);
	EXPECT_EQ(c->numbers[0].nr, 2);
	EXPECT_EQ(pid_nr_ns(c, &parent.ns), 2);
	EXPECT_EQ(pid_nr_ns(c, &child.ns), 1);
	// A sibling namespace does not see it.
	PidSpace sibling(&parent.ns);
	EXPECT_EQ(pid_nr_ns(c, &sibling.ns), 0);
	EXPECT_EQ(pid_nr_ns(p1, &child.ns), 0);

	child.ns.child_reaper = current;
	free_pid(c);
	disable_pid_allocation(&child.ns);
	EXPECT_EQ(nr(alloc_pid(&child.ns, nullptr, 0)), -ENOMEM);
	free_pid(p1);
}

} // namespace

namespace {
// The bounds of the /proc/sys/user limits: 0..2147483647, no sign.
TEST(UserLimitFiles, HandlerRefusesOutOfRangeAndNegative)
{
	unsigned long value = 7, lo = 0, hi = UCOUNT_MAX;
	struct ctl_table t = { "max_user_namespaces", &value, sizeof(long), 0644, proc_doulongvec_minmax, &lo, &hi };
	for (const char *text : { "-1", "2147483648", "12x" }) {
		SCOPED_TRACE(text);
		char buf[24];
		strcpy(buf, text);
		size_t len = strlen(buf);
		loff_t pos = 0;
		EXPECT_EQ(proc_doulongvec_minmax(&t, 1, buf, &len, &pos), -EINVAL);
		EXPECT_EQ(value, 7UL);
	}
	char buf[24] = "2147483647";
	size_t len = strlen(buf);
	loff_t pos = 0;
	EXPECT_EQ(proc_doulongvec_minmax(&t, 1, buf, &len, &pos), 0);
	EXPECT_EQ(value, 2147483647UL);
}
} // namespace
