// Name records copied from a fake user window: layouts, limits, faults.
#include "mount_fixture.h"
#include "uaccess_host.h"
#include <cstring>
#include <vector>

namespace {

class Getname : public ::testing::Test {
protected:
	// Two pages of user memory, the name at its start.
	std::vector<char> user = std::vector<char>(2 * PATH_MAX, 'a');

	void SetUp() override { host_user_window(user.data(), user.size()); }
	void TearDown() override { host_user_reset(); }
	const char *name_of(size_t len)
	{
		memset(user.data(), 'a', user.size());
		user[len] = '\0';
		return user.data();
	}
};

struct LengthCase {
	size_t len; // -1 in terminated: no NUL within the first page
	bool terminated;
	int err;
	bool embedded;
};

TEST_F(Getname, LengthsGiveTheRightLayoutOrError)
{
	// 4079 and 4080 characters on the 32-bit layout.
	const LengthCase cases[] = {
		{ 1, true, 0, true },
		{ EMBEDDED_NAME_MAX - 1, true, 0, true },
		{ EMBEDDED_NAME_MAX, true, 0, false },
		{ 4095, true, 0, false },
		{ 4096, false, -ENAMETOOLONG, false },
	};
	if (sizeof(void *) == 4)
		EXPECT_EQ(EMBEDDED_NAME_MAX, 4080u);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.len);
		const char *u = c.terminated ? name_of(c.len) : (memset(user.data(), 'a', user.size()), user.data());
		struct filename *f = getname(u);
		if (c.err) {
			ASSERT_TRUE(IS_ERR(f));
			EXPECT_EQ(PTR_ERR(f), c.err);
			continue;
		}
		ASSERT_FALSE(IS_ERR(f));
		EXPECT_EQ(strlen(f->name), c.len);
		EXPECT_EQ(f->name == f->iname, c.embedded);
		EXPECT_EQ(f->uptr, u);
		EXPECT_EQ(atomic_read(&f->refcnt), 1);
		putname(f);
	}
}

TEST_F(Getname, EmptyNameNeedsTheEmptyFlagAndIsReportedEitherWay)
{
	const char *u = name_of(0);
	int empty = 0;
	struct filename *f = getname_flags(u, 0, &empty);
	EXPECT_EQ(PTR_ERR(f), -ENOENT);
	EXPECT_EQ(empty, 1);
	EXPECT_EQ(PTR_ERR(getname_uflags(u, 0)), -ENOENT);

	empty = 0;
	f = getname_flags(u, LKUP_EMPTY, &empty);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(empty, 1);
	EXPECT_STREQ(f->name, "");
	putname(f);
	f = getname_uflags(u, AT_EMPTY_PATH);
	ASSERT_FALSE(IS_ERR(f));
	putname(f);
}

// A fault anywhere in the first page, with the NUL beyond it: -EFAULT and
// nothing left allocated (ASan reports leaks).
TEST_F(Getname, FaultAtEveryOffsetOfTheFirstPage)
{
	for (size_t at = 0; at < PATH_MAX; at++) {
		const char *u = name_of(PATH_MAX + 10);
		host_user_fault_at(u + at);
		struct filename *f = getname(u);
		ASSERT_EQ(PTR_ERR(f), -EFAULT) << at;
	}
	host_user_fault_at(nullptr);
}

TEST_F(Getname, KernelStringsUpTo4095Characters)
{
	std::string s(4095, 'k');
	struct filename *f = getname_kernel(s.c_str());
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_NE(f->name, f->iname);
	EXPECT_EQ(f->uptr, nullptr);
	EXPECT_EQ(strlen(f->name), 4095u);
	putname(f);
	s.push_back('k');
	EXPECT_EQ(PTR_ERR(getname_kernel(s.c_str())), -ENAMETOOLONG);
	f = getname_kernel("");
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(f->name, f->iname);
	putname(f);
}

TEST_F(Getname, PutnameIgnoresErrorsAndWarnsOnceOnAZeroCount)
{
	putname((struct filename *)ERR_PTR(-ENOENT));
	struct filename *f = getname_kernel("x");
	ASSERT_FALSE(IS_ERR(f));
	atomic_set(&f->refcnt, 0);
	host_log_take();
	putname(f);
	putname(f);
	// At most once per boot: a repeated run sees none.
	std::string log = host_log_take();
	size_t first = log.find("WARNING");
	if (first != std::string::npos)
		EXPECT_EQ(log.find("WARNING", first + 1), std::string::npos);
	EXPECT_EQ(atomic_read(&f->refcnt), 0);
	atomic_set(&f->refcnt, 1);
	putname(f);
}

} // namespace
