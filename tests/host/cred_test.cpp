// Credentials: prepare/commit/abort with every reference they take,
// dumpability and the parent-death signal on identity changes, the
// file-system order; the capability checks and capget/capset.
#include "kernel_test.h"
#include <thread>
#include <telvo/cred.h>
#include <telvo/sched.h>
#include <telvo/sched/user.h>
#include <telvo/sched/coredump.h>
#include <telvo/user_namespace.h>
#include <telvo/capability.h>
#include <telvo/pid.h>
#include <telvo/mm_types.h>
#include <telvo/errno.h>
#include <telvo/rcupdate.h>
#include "cred_host.h"
#include "uaccess_host.h"

extern "C" void rcu_barrier(void);

namespace {

// Every reference a credential set holds, read at one moment.
struct RefCounts {
	long cred;
	unsigned int user, user_ns;
	int groups, ucounts;
	long nproc;
	bool operator==(const RefCounts &) const = default;
};

RefCounts refs_of(const struct cred *c)
{
	return { atomic_long_read(&c->usage), refcount_read(&c->user->__count), refcount_read(&c->user_ns->count),
		 atomic_read(&c->group_info->usage), atomic_read(&c->ucounts->count),
		 get_rlimit_value(c->ucounts, UCOUNT_RLIMIT_NPROC) };
}

/*
 * The current host task runs on a private copy of the initial set with an
 * address space to mark dumpable; the initial set is back afterwards.
 */
class CredTest : public ::testing::Test {
public:
	struct mm_struct mm {};
	struct user_namespace child_ns {};
	const struct cred *saved_cred = nullptr;
	int saved_dumpable = suid_dumpable;

	void SetUp() override
	{
		cred_host_init();
		saved_cred = current->cred;
		struct cred *mine = prepare_creds();
		ASSERT_NE(mine, nullptr);
		// Both task pointers hold a reference, as after fork.
		get_cred(mine);
		current->cred = current->real_cred = mine;
		current->mm = &mm;
		// A child namespace owned by uid 0, as user namespaces would make it.
		child_ns.parent = &init_user_ns;
		child_ns.level = 1;
		child_ns.owner = GLOBAL_ROOT_UID;
		refcount_set(&child_ns.count, 1);
		// Its creator's record, as user namespaces would charge it.
		child_ns.ucounts = alloc_ucounts(&init_user_ns, kuid_t{ 4242 });
		ASSERT_NE(child_ns.ucounts, nullptr);
		for (long &m : child_ns.ucount_max)
			m = UCOUNT_MAX;
		for (long &m : child_ns.rlimit_max)
			m = UCOUNT_MAX;
		cred_host_events[0] = cred_host_events[1] = 0;
	}
	void TearDown() override
	{
		const struct cred *mine = current->cred;
		current->cred = current->real_cred = saved_cred;
		current->mm = nullptr;
		current->flags &= ~TASKF_SUPERPRIV;
		put_cred(mine);
		put_cred(mine);
		rcu_barrier();
		put_ucounts(child_ns.ucounts);
		suid_dumpable = saved_dumpable;
	}
};

TEST_F(CredTest, PrepareThenAbortReturnsEveryReference)
{
	const struct cred *cur = current_cred();
	RefCounts before = refs_of(cur);
	struct cred *n = prepare_creds();
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(atomic_long_read(&n->usage), 1);
	EXPECT_EQ(refcount_read(&cur->user->__count), before.user + 1);
	EXPECT_EQ(atomic_read(&cur->ucounts->count), before.ucounts + 1);
	abort_creds(n);
	rcu_barrier();
	EXPECT_EQ(refs_of(cur), before);
}

// Commits a set with want's identity and records.
void restore_to(const struct cred *want)
{
	struct cred *b = prepare_creds();
	ASSERT_NE(b, nullptr);
	put_user_ns(b->user_ns);
	b->user_ns = get_user_ns(want->user_ns);
	free_uid(b->user);
	b->user = get_uid(want->user);
	put_ucounts(b->ucounts);
	b->ucounts = get_ucounts(want->ucounts);
	b->uid = want->uid;
	b->euid = want->euid;
	b->suid = want->suid;
	b->fsuid = want->fsuid;
	b->fsgid = want->fsgid;
	b->cap_permitted = want->cap_permitted;
	b->cap_effective = want->cap_effective;
	ASSERT_EQ(commit_creds(b), 0);
}

TEST_F(CredTest, CommitMarksDumpabilityAndEventsByWhatChanged)
{
	struct user_struct *other = alloc_uid(kuid_t{ 1000 });
	ASSERT_NE(other, nullptr);
	struct ucounts *other_uc = alloc_ucounts(&init_user_ns, kuid_t{ 1000 });
	ASSERT_NE(other_uc, nullptr);
	long other_nproc = get_rlimit_value(other_uc, UCOUNT_RLIMIT_NPROC);

	const struct {
		const char *what;
		void (*edit)(struct cred *n, CredTest *t);
		bool marks; // dumpability reset and pdeath_signal cleared
		int uid_events, gid_events;
		bool moves_user;
	} rows[] = {
		{ "only cap_effective", [](struct cred *n, CredTest *) { cap_lower(&n->cap_effective, CAP_SYS_ADMIN); },
		  false, 0, 0, false },
		{ "euid lowered", [](struct cred *n, CredTest *) { n->euid = kuid_t{ 1000 }; }, true, 1, 0, false },
		{ "fsgid", [](struct cred *n, CredTest *) { n->fsgid = kgid_t{ 7 }; }, true, 0, 1, false },
		{ "permitted grows", [](struct cred *n, CredTest *) { n->cap_permitted = CAP_FULL_SET; }, true, 0, 0,
		  false },
		{ "child namespace owned by the old euid",
		  [](struct cred *n, CredTest *t) {
			  put_user_ns(n->user_ns);
			  n->user_ns = get_user_ns(&t->child_ns);
			  n->cap_permitted = CAP_FULL_SET;
			  ASSERT_EQ(set_cred_ucounts(n), 0);
		  },
		  false, 0, 0, true },
		{ "another user",
		  [](struct cred *n, CredTest *) {
			  n->uid = n->euid = n->suid = n->fsuid = kuid_t{ 1000 };
			  free_uid(n->user);
			  n->user = alloc_uid(kuid_t{ 1000 });
			  ASSERT_EQ(set_cred_ucounts(n), 0);
		  },
		  true, 1, 0, true },
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		// The starting set lacks one permitted capability, so growing it shows.
		struct cred *start = prepare_creds();
		ASSERT_NE(start, nullptr);
		cap_lower(&start->cap_permitted, CAP_SYS_ADMIN);
		ASSERT_EQ(commit_creds(start), 0);
		const struct cred *old = current_cred();
		get_cred(old);
		RefCounts old_before = refs_of(old);

		set_dumpable(&mm, SUID_DUMP_USER);
		suid_dumpable = SUID_DUMP_DISABLE;
		current->pdeath_signal = 9;
		cred_host_events[0] = cred_host_events[1] = 0;
		long other_before = get_rlimit_value(other_uc, UCOUNT_RLIMIT_NPROC);

		struct cred *n = prepare_creds();
		ASSERT_NE(n, nullptr);
		r.edit(n, this);
		ASSERT_EQ(commit_creds(n), 0);
		EXPECT_EQ(current->cred, n);
		EXPECT_EQ(current->real_cred, n);
		EXPECT_EQ(atomic_long_read(&n->usage), 2);
		EXPECT_EQ(get_dumpable(&mm), r.marks ? SUID_DUMP_DISABLE : SUID_DUMP_USER);
		EXPECT_EQ(current->pdeath_signal, r.marks ? 0 : 9);
		EXPECT_EQ(cred_host_events[0], r.uid_events);
		EXPECT_EQ(cred_host_events[1], r.gid_events);
		// The old set lost both task references; a move shifts one process.
		RefCounts old_after = refs_of(old);
		EXPECT_EQ(old_after.cred, old_before.cred - 2);
		EXPECT_EQ(old_after.nproc, old_before.nproc - (r.moves_user ? 1 : 0));
		if (r.moves_user)
			EXPECT_EQ(get_rlimit_value(n->ucounts, UCOUNT_RLIMIT_NPROC),
				  (n->ucounts == other_uc ? other_before : 0) + 1);
		restore_to(old);
		put_cred(old);
	}
	rcu_barrier();
	EXPECT_EQ(get_rlimit_value(other_uc, UCOUNT_RLIMIT_NPROC), other_nproc);
	put_ucounts(other_uc);
	free_uid(other);
	// Every record of the child namespace is gone.
	EXPECT_EQ(refcount_read(&child_ns.count), 1);
}

TEST_F(CredTest, OverrideLeavesTheObjectiveSetAndRevertDropsIt)
{
	const struct cred *real = current->real_cred;
	struct cred *n = prepare_creds();
	ASSERT_NE(n, nullptr);
	n->fsuid = kuid_t{ 55 };
	n->non_rcu = 1;
	const struct cred *old = override_creds(n);
	EXPECT_EQ(current->cred, n);
	EXPECT_EQ(current->real_cred, real);
	EXPECT_EQ(n->non_rcu, 1);
	EXPECT_EQ(atomic_long_read(&n->usage), 2);
	revert_creds(old);
	EXPECT_EQ(current->cred, real);
	EXPECT_EQ(atomic_long_read(&n->usage), 1);
	// Never shared: the last put frees it without a grace period.
	put_cred(n);
}

TEST_F(CredTest, KernelCredentialsAndThreadSharing)
{
	struct cred *k = prepare_kernel_cred(nullptr);
	ASSERT_NE(k, nullptr);
	EXPECT_TRUE(cap_equal(k->cap_effective, CAP_FULL_SET));
	EXPECT_EQ(k->jit_keyring, KEY_REQKEY_DEFL_THREAD_KEYRING);
	EXPECT_EQ(k->session_keyring, nullptr);
	EXPECT_EQ(k->user, &root_user);
	put_cred(k);

	// A thread shares its creator's set: two more references.
	struct task_struct child {};
	child.cred = child.real_cred = current->cred;
	long usage = atomic_long_read(&current->cred->usage);
	long nproc = get_rlimit_value(current_ucounts(), UCOUNT_RLIMIT_NPROC);
	ASSERT_EQ(copy_creds(&child, CLONE_THREAD), 0);
	EXPECT_EQ(child.cred, current->cred);
	EXPECT_EQ(atomic_long_read(&current->cred->usage), usage + 2);
	EXPECT_EQ(get_rlimit_value(current_ucounts(), UCOUNT_RLIMIT_NPROC), nproc + 1);
	exit_creds(&child);
	// A new process gets its own copy.
	child.cred = child.real_cred = current->cred;
	ASSERT_EQ(copy_creds(&child, 0), 0);
	EXPECT_NE(child.cred, current->cred);
	EXPECT_EQ(child.cred, child.real_cred);
	EXPECT_EQ(atomic_long_read(&child.cred->usage), 2);
	exit_creds(&child);
	(void)dec_rlimit_ucounts(current_ucounts(), UCOUNT_RLIMIT_NPROC, 2);
	rcu_barrier();
}

TEST_F(CredTest, GetTaskCredCountsReturnWhileAnotherTaskCommits)
{
	std::atomic<bool> stop{ false };
	struct task_struct *target = current;
	std::thread reader([&] {
		for (int i = 0; i < 20000; i++) {
			const struct cred *c = get_task_cred(target);
			EXPECT_GE(atomic_long_read(&c->usage), 1);
			put_cred(c);
		}
		stop = true;
	});
	while (!stop) {
		struct cred *n = prepare_creds();
		ASSERT_NE(n, nullptr);
		ASSERT_EQ(commit_creds(n), 0);
	}
	reader.join();
	rcu_barrier();
	EXPECT_EQ(atomic_long_read(&current->cred->usage), 2);
}

TEST(CredFscmp, OrdersByFsIdsThenGroups)
{
	struct group_info *two = groups_alloc(2), *two_b = groups_alloc(2), *one = groups_alloc(1);
	two->gid[0] = kgid_t{ 1 };
	two->gid[1] = kgid_t{ 5 };
	two_b->gid[0] = kgid_t{ 1 };
	two_b->gid[1] = kgid_t{ 6 };
	one->gid[0] = kgid_t{ 9 };
	struct cred a {}, b {};
	const struct {
		const char *what;
		unsigned int afsuid, bfsuid, afsgid, bfsgid;
		struct group_info *ga, *gb;
		int want;
	} rows[] = {
		{ "equal", 1, 1, 2, 2, two, two, 0 },
		{ "fsuid below", 1, 2, 9, 0, two, two, -1 },
		{ "fsuid unsigned", 0xffffffff, 1, 0, 0, two, two, 1 },
		{ "fsgid above", 1, 1, 3, 2, two, two, 1 },
		{ "no list first", 1, 1, 2, 2, nullptr, two, -1 },
		{ "other without list", 1, 1, 2, 2, two, nullptr, 1 },
		{ "shorter list first", 1, 1, 2, 2, one, two, -1 },
		{ "first differing group", 1, 1, 2, 2, two, two_b, -1 },
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		a.fsuid = kuid_t{ r.afsuid };
		b.fsuid = kuid_t{ r.bfsuid };
		a.fsgid = kgid_t{ r.afsgid };
		b.fsgid = kgid_t{ r.bfsgid };
		a.group_info = r.ga;
		b.group_info = r.gb;
		EXPECT_EQ(cred_fscmp(&a, &b), r.want);
		EXPECT_EQ(cred_fscmp(&b, &a), -r.want);
	}
	EXPECT_EQ(cred_fscmp(&a, &a), 0);
	groups_free(two);
	groups_free(two_b);
	groups_free(one);
}

// capget/capset headers, with the caller on its own set.
TEST_F(CredTest, CapabilityHeaderTable)
{
	struct __user_cap_header_struct hdr;
	struct __user_cap_data_struct data[2];
	// The first page of user memory faults.
	auto *bad_hdr = (struct __user_cap_header_struct *)16;
	const struct {
		u32 version;
		bool with_data, faulting;
		long want;
		u32 version_after;
		unsigned int words;
	} rows[] = {
		{ 0, false, false, 0, TELVO_CAPABILITY_VERSION_3, 0 },
		{ 0, true, false, -EINVAL, TELVO_CAPABILITY_VERSION_3, 0 },
		{ 0, true, true, -EFAULT, 0, 0 },
		{ TELVO_CAPABILITY_VERSION_1, false, false, 0, TELVO_CAPABILITY_VERSION_1, 0 },
		{ TELVO_CAPABILITY_VERSION_1, true, false, 0, TELVO_CAPABILITY_VERSION_1, 1 },
		{ TELVO_CAPABILITY_VERSION_2, true, false, 0, TELVO_CAPABILITY_VERSION_2, 2 },
		{ TELVO_CAPABILITY_VERSION_3, true, false, 0, TELVO_CAPABILITY_VERSION_3, 2 },
		{ TELVO_CAPABILITY_VERSION_3, false, true, -EFAULT, 0, 0 },
		{ TELVO_CAPABILITY_VERSION_3, true, true, -EFAULT, 0, 0 },
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(testing::Message() << std::hex << r.version << " data " << r.with_data << " fault "
						<< r.faulting);
		hdr = { r.version, 0 };
		memset(data, 0xa5, sizeof(data));
		EXPECT_EQ(sys_capget(r.faulting ? bad_hdr : &hdr, r.with_data ? data : nullptr), r.want);
		if (!r.faulting)
			EXPECT_EQ(hdr.version, r.version_after);
		for (unsigned int i = 0; i < 2; i++) {
			u32 want = i < r.words ? current_cred()->cap_effective.cap[i] : 0xa5a5a5a5;
			EXPECT_EQ(data[i].effective, want) << i;
		}
	}
	// Each legacy version's message appears at most once per boot.
	for (int i = 0; i < 2; i++) {
		hdr = { TELVO_CAPABILITY_VERSION_1, 0 };
		EXPECT_EQ(sys_capget(&hdr, data), 0);
		hdr = { TELVO_CAPABILITY_VERSION_2, 0 };
		EXPECT_EQ(sys_capget(&hdr, data), 0);
	}
	std::string log = host_log_take();
	EXPECT_EQ(log.find("uses 32-bit capabilities"), log.rfind("uses 32-bit capabilities"));
	EXPECT_EQ(log.find("deprecated v2 capabilities"), log.rfind("deprecated v2 capabilities"));

	hdr = { TELVO_CAPABILITY_VERSION_3, -1 };
	EXPECT_EQ(sys_capget(&hdr, data), -EINVAL);
	hdr = { TELVO_CAPABILITY_VERSION_3, 424242 };
	EXPECT_EQ(sys_capget(&hdr, data), -ESRCH);
}

TEST_F(CredTest, CapsetOnlyOnItselfAndClearsUnknownBits)
{
	struct __user_cap_header_struct hdr = { TELVO_CAPABILITY_VERSION_3, 424242 };
	struct __user_cap_data_struct data[2] = {};
	// The first page of user memory faults.
	auto *bad_data = (struct __user_cap_data_struct *)16;
	// Another pid is refused before the data is read.
	EXPECT_EQ(sys_capset(&hdr, bad_data), -EPERM);

	hdr.pid = 0;
	for (auto &d : data)
		d.effective = d.permitted = 0xffffffff;
	data[0].effective &= ~(1u << CAP_SYS_ADMIN);
	data[0].permitted &= ~(1u << CAP_SYS_ADMIN);
	EXPECT_EQ(sys_capset(&hdr, data), 0);
	EXPECT_EQ(current_cred()->cap_permitted.cap[1], CAP_LAST_U32_VALID_MASK);
	EXPECT_EQ(current_cred()->cap_effective.cap[1], CAP_LAST_U32_VALID_MASK);
	EXPECT_FALSE(cap_raised(current_cred()->cap_effective, CAP_SYS_ADMIN));
	EXPECT_EQ(sys_capset(&hdr, bad_data), -EFAULT);

	// Checks: a success marks the task, a refusal and has_capability do not.
	current->flags &= ~TASKF_SUPERPRIV;
	EXPECT_FALSE(capable(CAP_SYS_ADMIN));
	EXPECT_FALSE(current->flags & TASKF_SUPERPRIV);
	EXPECT_TRUE(has_capability(current, CAP_KILL));
	EXPECT_FALSE(current->flags & TASKF_SUPERPRIV);
	EXPECT_TRUE(capable(CAP_KILL));
	EXPECT_TRUE(current->flags & TASKF_SUPERPRIV);
	// The owner of a child namespace holds every capability in it.
	EXPECT_TRUE(ns_capable(&child_ns, CAP_SYS_ADMIN));
	EXPECT_TRUE(ptracer_capable(current, &init_user_ns));

	// Permitted cannot grow back.
	data[0].permitted = data[0].effective = 0xffffffff;
	EXPECT_EQ(sys_capset(&hdr, data), -EPERM);
	rcu_barrier();
}

} // namespace
