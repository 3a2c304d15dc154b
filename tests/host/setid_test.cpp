// The set*id calls over tables of starting ids, privileged and not: the
// resulting ids, the error, and whether new credentials were committed.
#include "kernel_test.h"
#include <telvo/cred.h>
#include <telvo/sched.h>
#include <telvo/user_namespace.h>
#include <telvo/capability.h>
#include <telvo/syscalls.h>
#include <telvo/errno.h>
#include <telvo/rcupdate.h>
#include "cred_host.h"

extern "C" void rcu_barrier(void);

namespace {

struct Ids {
	u32 r, e, s, fs;
	bool operator==(const Ids &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Ids &i)
{
	return os << "{" << i.r << " " << i.e << " " << i.s << " " << i.fs << "}";
}

constexpr u32 NONE = (u32)-1;

class SetId : public ::testing::Test {
public:
	const struct cred *saved = nullptr;

	void SetUp() override
	{
		cred_host_init();
		saved = current->cred;
		struct cred *mine = prepare_creds();
		get_cred(mine);
		current->cred = current->real_cred = mine;
	}
	void TearDown() override
	{
		const struct cred *mine = current->cred;
		current->cred = current->real_cred = saved;
		put_cred(mine);
		put_cred(mine);
		current->flags &= ~TASKF_SUPERPRIV;
		rcu_barrier();
	}

	// Commits a set with the given uids (or gids) and privilege.
	void start(Ids ids, bool privileged, bool gids)
	{
		struct cred *n = prepare_creds();
		ASSERT_NE(n, nullptr);
		if (gids) {
			n->gid = kgid_t{ ids.r }, n->egid = kgid_t{ ids.e }, n->sgid = kgid_t{ ids.s }, n->fsgid = kgid_t{ ids.fs };
		} else {
			n->uid = kuid_t{ ids.r }, n->euid = kuid_t{ ids.e }, n->suid = kuid_t{ ids.s }, n->fsuid = kuid_t{ ids.fs };
		}
		n->cap_effective = n->cap_permitted = privileged ? CAP_FULL_SET : CAP_EMPTY_SET;
		ASSERT_EQ(commit_creds(n), 0);
	}

	Ids uids() const
	{
		const struct cred *c = current_cred();
		return { c->uid.val, c->euid.val, c->suid.val, c->fsuid.val };
	}
	Ids gids() const
	{
		const struct cred *c = current_cred();
		return { c->gid.val, c->egid.val, c->sgid.val, c->fsgid.val };
	}
};

struct Row {
	const char *what;
	bool privileged;
	Ids before;
	long (*call)(u32, u32, u32);
	u32 a, b, c;
	long ret;
	Ids after;
	bool commits;
};

long setuid3(u32 a, u32, u32) { return __sys_setuid(a); }
long setreuid3(u32 a, u32 b, u32) { return __sys_setreuid(a, b); }
long setresuid3(u32 a, u32 b, u32 c) { return __sys_setresuid(a, b, c); }
long setfsuid3(u32 a, u32, u32) { return __sys_setfsuid(a); }
long setgid3(u32 a, u32, u32) { return __sys_setgid(a); }
long setregid3(u32 a, u32 b, u32) { return __sys_setregid(a, b); }
long setresgid3(u32 a, u32 b, u32 c) { return __sys_setresgid(a, b, c); }
long setfsgid3(u32 a, u32, u32) { return __sys_setfsgid(a); }

void run_rows(SetId *t, const Row *rows, size_t n, bool gids)
{
	for (size_t i = 0; i < n; i++) {
		const Row &row = rows[i];
		t->start(row.before, row.privileged, gids);
		const struct cred *before = current_cred();
		EXPECT_EQ(row.call(row.a, row.b, row.c), row.ret) << row.what;
		EXPECT_EQ(gids ? t->gids() : t->uids(), row.after) << row.what;
		EXPECT_EQ(current_cred() != before, row.commits) << row.what;
	}
}

TEST_F(SetId, UserIdTable)
{
	const Ids u = { 100, 200, 300, 200 };
	const Row rows[] = {
		{ "setuid privileged sets all four", true, { 0, 0, 0, 0 }, setuid3, 1000, 0, 0, 0, { 1000, 1000, 1000, 1000 }, true },
		{ "setuid to the saved id", false, u, setuid3, 300, 0, 0, 0, { 100, 300, 300, 300 }, true },
		{ "setuid to the real id", false, u, setuid3, 100, 0, 0, 0, { 100, 100, 300, 100 }, true },
		{ "setuid to a new id", false, u, setuid3, 5, 0, 0, -EPERM, u, false },
		{ "setuid -1", true, u, setuid3, NONE, 0, 0, -EINVAL, u, false },
		{ "setreuid -1 -1 still sets fsuid", false, { 100, 200, 300, 7 }, setreuid3, NONE, NONE, 0, 0, { 100, 200, 300, 200 }, true },
		{ "setreuid euid != real sets saved", false, u, setreuid3, NONE, 300, 0, 0, { 100, 300, 300, 300 }, true },
		{ "setreuid euid == real keeps saved", false, u, setreuid3, NONE, 100, 0, 0, { 100, 100, 300, 100 }, true },
		{ "setreuid real given sets saved", false, u, setreuid3, 200, NONE, 0, 0, { 200, 200, 200, 200 }, true },
		{ "setreuid real to the saved id", false, u, setreuid3, 300, NONE, 0, -EPERM, u, false },
		{ "setreuid euid new", false, u, setreuid3, NONE, 9, 0, -EPERM, u, false },
		{ "setreuid privileged", true, u, setreuid3, 7, 8, 0, 0, { 7, 8, 8, 8 }, true },
		{ "setresuid nothing", false, u, setresuid3, NONE, NONE, NONE, 0, u, false },
		{ "setresuid all current", false, u, setresuid3, 100, 200, 300, 0, u, false },
		{ "setresuid euid equal but fsuid differs", false, { 100, 200, 300, 9 }, setresuid3, NONE, 200, NONE, 0, { 100, 200, 300, 200 }, true },
		{ "setresuid a permutation", false, u, setresuid3, 300, 100, 200, 0, { 300, 100, 200, 100 }, true },
		{ "setresuid a new id", false, u, setresuid3, 100, 9, NONE, -EPERM, u, false },
		{ "setresuid privileged new ids", true, u, setresuid3, 1, 2, 3, 0, { 1, 2, 3, 2 }, true },
		{ "setfsuid to euid", false, { 100, 200, 300, 300 }, setfsuid3, 200, 0, 0, 300, { 100, 200, 300, 200 }, true },
		{ "setfsuid to a new id", false, u, setfsuid3, 9, 0, 0, 200, u, false },
		{ "setfsuid unmappable", true, u, setfsuid3, NONE, 0, 0, 200, u, false },
		{ "setfsuid to itself", false, u, setfsuid3, 200, 0, 0, 200, u, false },
		{ "setfsuid privileged", true, u, setfsuid3, 9, 0, 0, 200, { 100, 200, 300, 9 }, true },
	};
	run_rows(this, rows, std::size(rows), false);
}

TEST_F(SetId, GroupIdTable)
{
	const Ids g = { 100, 200, 300, 200 };
	const Row rows[] = {
		{ "setgid privileged sets all four", true, g, setgid3, 5, 0, 0, 0, { 5, 5, 5, 5 }, true },
		{ "setgid to the saved id", false, g, setgid3, 300, 0, 0, 0, { 100, 300, 300, 300 }, true },
		{ "setgid to a new id", false, g, setgid3, 5, 0, 0, -EPERM, g, false },
		{ "setgid -1", true, g, setgid3, NONE, 0, 0, -EINVAL, g, false },
		{ "setregid egid != real sets saved", false, g, setregid3, NONE, 300, 0, 0, { 100, 300, 300, 300 }, true },
		{ "setregid real to egid", false, g, setregid3, 200, NONE, 0, 0, { 200, 200, 200, 200 }, true },
		{ "setregid a new id", false, g, setregid3, 9, NONE, 0, -EPERM, g, false },
		{ "setresgid nothing", false, g, setresgid3, NONE, NONE, NONE, 0, g, false },
		{ "setresgid a new id", false, g, setresgid3, NONE, NONE, 9, -EPERM, g, false },
		{ "setresgid a permutation", false, g, setresgid3, 300, 100, 200, 0, { 300, 100, 200, 100 }, true },
		{ "setfsgid to sgid", false, g, setfsgid3, 300, 0, 0, 200, { 100, 200, 300, 300 }, true },
		{ "setfsgid to a new id", false, g, setfsgid3, 9, 0, 0, 200, g, false },
	};
	run_rows(this, rows, std::size(rows), true);
}

} // namespace
