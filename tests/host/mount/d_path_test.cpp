// Paths as text over a small tree of two mounts: / (a/b) with a second
// instance mounted on /a (holding x).
#include "mount_fixture.h"
#include <cstring>
#include <string>
#include <telvo/sched.h>
#include "fs/internal.h"

namespace {

class DPath : public MountTree {
protected:
	struct fs_struct fs = {};
	struct fs_struct *saved = nullptr;
	struct dentry *a = nullptr, *b = nullptr, *x = nullptr;
	struct mount *m = nullptr;

	void SetUp() override
	{
		MountTree::SetUp();
		a = subdir(root->mnt.mnt_root, "a");
		b = subdir(a, "b");
		m = new_mount();
		ASSERT_NE(m, nullptr);
		ASSERT_EQ(attach(m, root, a), 0);
		x = subdir(m->mnt.mnt_root, "x");
		spin_lock_init(&fs.lock);
		seqcount_init(&fs.seq);
		fs.users = 1;
		fs.root = top();
		fs.pwd = top();
		saved = current->fs;
		current->fs = &fs;
	}
	void TearDown() override
	{
		current->fs = saved;
		dput(x);
		dput(b);
		dput(a);
		MountTree::TearDown();
	}
	struct path top() { return { &root->mnt, root->mnt.mnt_root }; }
	struct path in_root(struct dentry *d) { return { &root->mnt, d }; }
	struct path in_m(struct dentry *d) { return { &m->mnt, d }; }

	// The builder's text, or its error as "E<errno>", or "null".
	static std::string text(char *p)
	{
		if (!p)
			return "null";
		if (IS_ERR(p))
			return "E" + std::to_string(-PTR_ERR(p));
		return p;
	}
	std::string dpath(struct path p, int len)
	{
		std::string buf(len, '?');
		return text(d_path(&p, buf.data(), len));
	}
};

TEST_F(DPath, BuildersFitExactlyAndReportOverflow)
{
	struct Case {
		const char *what;
		struct path p;
		int len;
		const char *want;
	} cases[] = {
		{ "root alone", top(), 2, "/" },
		{ "root, no room for the slash", top(), 1, "E36" },
		{ "exact fit", in_root(b), 5, "/a/b" },
		{ "one byte short", in_root(b), 4, "E36" },
		{ "across the mount", in_m(x), 5, "/a/x" },
		{ "mount root", in_m(m->mnt.mnt_root), 3, "/a" },
		{ "no room at all", in_root(b), 0, "E36" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(dpath(c.p, c.len), c.want) << c.what;
}

TEST_F(DPath, RootsThatCannotBeReached)
{
	char buf[64];
	struct path px = in_m(x), pb = in_root(b);
	// b is not on x's way up.
	EXPECT_EQ(text(__d_path(&px, &pb, buf, sizeof(buf))), "null");
	struct path pm = in_m(m->mnt.mnt_root);
	EXPECT_EQ(text(__d_path(&px, &pm, buf, sizeof(buf))), "/x");

	// The test namespace is anonymous: the top is no absolute root.
	EXPECT_EQ(text(d_absolute_path(&px, buf, sizeof(buf))), "E22");
	ns.seq = 1;
	EXPECT_EQ(text(d_absolute_path(&px, buf, sizeof(buf))), "/a/x");

	// With the task's root below the path, d_path gives the part up to the top.
	fs.root = in_root(b);
	EXPECT_EQ(dpath(px, 64), "/a/x");
}

TEST_F(DPath, UnlinkedEntriesCarryTheirSuffix)
{
	char buf[64];
	EXPECT_EQ(text(dentry_path(b, buf, sizeof(buf))), "/a/b");
	EXPECT_EQ(text(dentry_path_raw(x, buf, sizeof(buf))), "/x");
	EXPECT_EQ(text(dentry_path_raw(m->mnt.mnt_root, buf, sizeof(buf))), "/");
	d_drop(b);
	EXPECT_EQ(dpath(in_root(b), 64), "/a/b (deleted)");
	EXPECT_EQ(dpath(in_root(b), 15), "/a/b (deleted)");
	EXPECT_EQ(dpath(in_root(b), 14), "E36");
	EXPECT_EQ(text(dentry_path(b, buf, sizeof(buf))), "/a/b//deleted");
	EXPECT_EQ(text(dentry_path_raw(b, buf, sizeof(buf))), "/a/b");
}

char *named_by_op(struct dentry *d, char *buf, int len) { return dynamic_dname(buf, len, "anon:[%d]", 7); }
const struct dentry_operations named_ops = { .d_dname = named_by_op };

TEST_F(DPath, PseudoNamesExceptAtAMountedRoot)
{
	const struct dentry_operations *old_x = x->d_op, *old_r = m->mnt.mnt_root->d_op;
	x->d_op = &named_ops;
	m->mnt.mnt_root->d_op = &named_ops;
	EXPECT_EQ(dpath(in_m(x), 64), "anon:[7]");
	EXPECT_EQ(dpath(in_m(m->mnt.mnt_root), 64), "/a");
	x->d_op = old_x;
	m->mnt.mnt_root->d_op = old_r;

	char buf[100];
	std::string s63(63, 'n'), s64(64, 'n');
	EXPECT_EQ(text(dynamic_dname(buf, sizeof(buf), "%s", s63.c_str())), s63);
	EXPECT_EQ(text(dynamic_dname(buf, sizeof(buf), "%s", s64.c_str())), "E36");
	EXPECT_EQ(text(dynamic_dname(buf, 9, "%s", "anon:[7]")), "anon:[7]");
	EXPECT_EQ(text(dynamic_dname(buf, 8, "%s", "anon:[7]")), "E36");
	EXPECT_EQ(text(simple_dname(x, buf, sizeof(buf))), "/x (deleted)");
	EXPECT_EQ(text(simple_dname(x, buf, 13)), "/x (deleted)");
	EXPECT_EQ(text(simple_dname(x, buf, 12)), "E36");
}

TEST_F(DPath, Getcwd)
{
	char buf[64];
	struct Case {
		const char *what;
		struct path root, pwd;
		unsigned long size;
		long ret;
		const char *want;
	} cases[] = {
		{ "slash fits", top(), top(), 2, 2, "/" },
		{ "size 1 in /", top(), top(), 1, -ERANGE, nullptr },
		{ "across the mount", top(), in_m(x), 5, 5, "/a/x" },
		{ "one short", top(), in_m(x), 4, -ERANGE, nullptr },
		{ "below a chroot", in_root(a), in_root(b), 64, 3, "/b" },
		{ "outside the root", in_root(b), in_m(x), 64, 18, "(unreachable)/a/x" },
	};
	for (const auto &c : cases) {
		fs.root = c.root;
		fs.pwd = c.pwd;
		memset(buf, '?', sizeof(buf));
		EXPECT_EQ(sys_getcwd(buf, c.size), c.ret) << c.what;
		if (c.want)
			EXPECT_STREQ(buf, c.want) << c.what;
	}
	fs.root = top();
	fs.pwd = in_root(b);
	d_drop(b);
	EXPECT_EQ(sys_getcwd(buf, sizeof(buf)), -ENOENT);
}

} // namespace
