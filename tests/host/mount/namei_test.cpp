// The path walk over a tree of directories, files, links and mounts,
// checked against a small string-based resolver, in both walk modes.
#include <map>
#include <random>
#include <vector>
#include "mount_fixture.h"
#include <telvo/namei.h>
#include <telvo/sched.h>
#include <telvo/cred.h>

namespace {

// How the test dentries revalidate: always valid, refusing lockless mode,
// or answering "stale" a given number of times.
enum class Reval { Valid, EchildInRcu, Stale };
Reval reval_mode = Reval::Valid;
int stale_left;
int rcu_revalidations, ref_revalidations;

int test_revalidate(struct dentry *, unsigned int flags)
{
	if (flags & LKUP_RCU)
		rcu_revalidations++;
	else
		ref_revalidations++;
	switch (reval_mode) {
	case Reval::Valid:
		return 1;
	case Reval::EchildInRcu:
		return (flags & LKUP_RCU) ? -ECHILD : 1;
	case Reval::Stale:
		if (stale_left > 0) {
			stale_left--;
			return -ESTALE;
		}
		return 1;
	}
	return 1;
}

const struct dentry_operations test_dops = { .d_revalidate = test_revalidate };

// Link bodies handed out by get_link and their releases.
int bodies_out, bodies_released;
bool get_link_echild_in_rcu;

void release_body(void *) { bodies_released++; }

const char *test_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	if (!dentry && get_link_echild_in_rcu)
		return (const char *)ERR_PTR(-ECHILD);
	bodies_out++;
	set_delayed_call(done, release_body, nullptr);
	return (const char *)inode->i_private;
}

const struct inode_operations test_link_iops = { .get_link = test_get_link };

// The model: every path as seen from the namespace root, what it is, and
// where the walk must end for it.
struct Node {
	enum Kind { Dir, File, Link } kind;
	std::string target;
	struct vfsmount *mnt;
	struct dentry *dentry;
};

using Comps = std::vector<std::string>;

std::string join(const Comps &c)
{
	std::string s;
	for (auto &x : c)
		s += "/" + x;
	return s.empty() ? "/" : s;
}

struct Resolved {
	int err;
	Comps at;
};

class Walk : public MountTree {
protected:
	std::map<std::string, Node> model;
	std::vector<struct dentry *> held;
	std::list<std::string> bodies;
	struct fs_struct *saved_fs = nullptr;
	Comps cwd;

	void SetUp() override
	{
		MountTree::SetUp();
		reval_mode = Reval::Valid;
		stale_left = 0;
		get_link_echild_in_rcu = false;
		bodies_out = bodies_released = 0;
		saved_fs = current->fs;
		current->fs = copy_fs_struct(&init_fs);
		ASSERT_NE(current->fs, nullptr);
		struct path r = { &root->mnt, root->mnt.mnt_root };
		set_fs_root(current->fs, &r);
		set_fs_pwd(current->fs, &r);
		model["/"] = { Node::Dir, "", &root->mnt, root->mnt.mnt_root };
	}
	void TearDown() override
	{
		free_fs_struct(current->fs);
		current->fs = saved_fs;
		for (auto *d : held)
			dput(d);
		MountTree::TearDown();
	}

	struct dentry *add(const std::string &parent_path, const std::string &name, Node::Kind kind,
			   const std::string &target = "", bool via_get_link = false)
	{
		Node &p = model.at(parent_path);
		names.push_back(name);
		struct qstr q;
		q.name = (const unsigned char *)names.back().c_str();
		q.hash_len = hashlen_create(full_name_hash(p.dentry, name.data(), name.size()), name.size());
		struct dentry *d = d_alloc(p.dentry, &q);
		EXPECT_NE(d, nullptr);
		d_set_d_op(d, &test_dops);
		umode_t mode = kind == Node::Dir ? S_IFDIR | 0755 : kind == Node::File ? S_IFREG | 0644 : S_IFLNK | 0777;
		struct inode *inode;
		if (kind == Node::Link) {
			inode = new_inode(p.dentry->d_sb);
			inode->i_mode = mode;
			inode->i_ino = get_next_ino();
			inode->i_op = &test_link_iops;
			bodies.push_back(target);
			if (via_get_link)
				inode->i_private = (void *)bodies.back().c_str();
			else
				inode->i_link = (char *)bodies.back().c_str();
		} else {
			inode = mnt_test_inode(p.dentry->d_sb, mode);
		}
		d_add(d, inode);
		held.push_back(d);
		std::string path = parent_path == "/" ? "/" + name : parent_path + "/" + name;
		model[path] = { kind, target, p.mnt, d };
		return d;
	}
	// Mounts m on the directory at path; the model's subtree moves over.
	void mount_on(const std::string &path, struct mount *m)
	{
		Node &n = model.at(path);
		ASSERT_EQ(attach(m, real_mount(n.mnt), n.dentry), 0);
		// Whatever was under path is hidden now.
		for (auto it = model.begin(); it != model.end();) {
			if (it->first.size() > path.size() && it->first.compare(0, path.size() + 1, path + "/") == 0)
				it = model.erase(it);
			else
				++it;
		}
		model[path] = { Node::Dir, "", &m->mnt, m->mnt.mnt_root };
	}

	// The resolver the walk is compared with: recursive, on strings.
	Resolved resolve(const Comps &start, const std::string &name, bool follow, int &links)
	{
		Comps cur = name.size() && name[0] == '/' ? Comps{} : start;
		Comps parts;
		size_t i = 0;
		while (i < name.size()) {
			size_t j = name.find('/', i);
			if (j == std::string::npos)
				j = name.size();
			if (j > i)
				parts.push_back(name.substr(i, j - i));
			i = j + 1;
		}
		bool trailing = !name.empty() && name.back() == '/' && !parts.empty();
		for (size_t k = 0; k < parts.size(); k++) {
			const std::string &c = parts[k];
			bool last = k + 1 == parts.size();
			if (c == "." || c == "..") {
				if (c == ".." && !cur.empty())
					cur.pop_back();
				continue;
			}
			Comps next = cur;
			next.push_back(c);
			auto it = model.find(join(next));
			if (it == model.end())
				return { -ENOENT, {} };
			const Node &n = it->second;
			if (n.kind == Node::Link && (!last || follow || trailing)) {
				if (links >= MAXSYMLINKS)
					return { -ELOOP, {} };
				links++;
				Resolved r = resolve(cur, n.target, true, links);
				if (r.err)
					return r;
				next = r.at;
			}
			const Node &m = model.at(join(next));
			if ((!last || trailing) && m.kind != Node::Dir)
				return { -ENOTDIR, {} };
			cur = next;
		}
		return { 0, cur };
	}

	// Every dentry's count, to show that walks leave none behind.
	std::map<struct dentry *, int> counts()
	{
		std::map<struct dentry *, int> c;
		for (auto &[k, n] : model)
			c[n.dentry] = d_count(n.dentry);
		return c;
	}

	int walk(const std::string &name, unsigned flags, struct path *out)
	{
		struct filename *f = getname_kernel(name.c_str());
		int err = filename_lookup(AT_FDCWD, f, flags, out, nullptr);
		putname(f);
		return err;
	}

	// The walk and the resolver agree on name.
	void agree(const std::string &name, bool follow)
	{
		int links = 0;
		Resolved want = resolve(cwd, name, follow, links);
		struct path got = {};
		int err = walk(name, follow ? LKUP_FOLLOW : 0, &got);
		ASSERT_EQ(err, want.err) << "name \"" << name << "\" follow " << follow;
		if (err)
			return;
		const Node &n = model.at(join(want.at));
		EXPECT_EQ(got.mnt, n.mnt) << "name \"" << name << "\" want " << join(want.at);
		EXPECT_EQ(got.dentry, n.dentry) << "name \"" << name << "\" want " << join(want.at);
		path_put(&got);
	}

	// The tree: directories, files, links of every kind, a mount, a stack
	// of three mounts and a bind mount of a subdirectory.
	void build()
	{
		add("/", "a", Node::Dir);
		add("/a", "b", Node::Dir);
		add("/a/b", "f", Node::File);
		add("/a", "f2", Node::File);
		add("/a/b", "rel", Node::Link, "../f2");
		add("/", "l1", Node::Link, "a/b");
		add("/", "l2", Node::Link, "/a/b/f", true);
		add("/", "self", Node::Link, "self");
		add("/", "dang", Node::Link, "nothere");
		add("/", "up", Node::Link, "..", true);
		add("/", "slash", Node::Link, "///");
		add("/", "dl", Node::Link, "l1/rel");
		add("/", "m", Node::Dir);
		add("/", "s", Node::Dir);
		add("/", "bb", Node::Dir);
		for (int i = 0; i <= MAXSYMLINKS; i++)
			add("/", "c" + std::to_string(i), Node::Link, i == MAXSYMLINKS ? "a" : "c" + std::to_string(i + 1));

		struct mount *m1 = new_mount();
		mount_on("/m", m1);
		add("/m", "x", Node::Dir);
		add("/m/x", "y", Node::File);
		add("/m", "xl", Node::Link, "../a");
		add("/m/x", "back", Node::Link, "../../l1", true);

		// Three mounts stacked on /s: the walk ends on the topmost.
		mount_on("/s", new_mount());
		mount_on("/s", new_mount());
		struct mount *top = new_mount();
		mount_on("/s", top);
		add("/s", "top", Node::File);

		// A bind of /a/b on /bb: its ".." leads to the root, not to /a.
		struct mount *bind = clone_mnt(root, model.at("/a/b").dentry, 0);
		ASSERT_FALSE(IS_ERR(bind));
		Node &bb = model.at("/bb");
		ASSERT_EQ(attach(bind, real_mount(bb.mnt), bb.dentry), 0);
		model["/bb"] = { Node::Dir, "", &bind->mnt, model.at("/a/b").dentry };
		model["/bb/f"] = { Node::File, "", &bind->mnt, model.at("/a/b/f").dentry };
		model["/bb/rel"] = { Node::Link, "../f2", &bind->mnt, model.at("/a/b/rel").dentry };
	}

	std::vector<std::pair<std::string, bool>> generated(unsigned seed, int n)
	{
		static const char *vocab[] = { "a", "b", "f", "f2", "rel", "l1", "l2", "self", "dang", "up",
					       "slash", "dl", "m", "x", "y", "xl", "back", "s", "top", "bb",
					       "c0", "c1", "c39", ".", "..", "", "nothere" };
		std::mt19937 rng(seed);
		std::vector<std::pair<std::string, bool>> out;
		for (int i = 0; i < n; i++) {
			std::string s = (rng() % 3 == 0) ? "/" : "";
			int k = 1 + rng() % 5;
			for (int j = 0; j < k; j++) {
				if (j)
					s += "/";
				s += vocab[rng() % (sizeof(vocab) / sizeof(vocab[0]))];
			}
			if (rng() % 4 == 0)
				s += "/";
			if (s.empty())
				s = ".";
			out.push_back({ s, rng() % 2 == 0 });
		}
		return out;
	}

	void compare_generated(unsigned seed)
	{
		auto before = counts();
		int mnt_before = mnt_get_count(root);
		for (auto &[name, follow] : generated(seed, 3000)) {
			agree(name, follow);
			if (HasFatalFailure())
				return;
		}
		EXPECT_EQ(counts(), before);
		EXPECT_EQ(mnt_get_count(root), mnt_before);
		EXPECT_EQ(bodies_out, bodies_released);
	}
};

TEST_F(Walk, HashesMatchTheTable)
{
	struct {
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
	for (auto &c : cases) {
		EXPECT_EQ(full_name_hash((const void *)c.salt, c.name, strlen(c.name)), c.hash) << c.name;
		EXPECT_EQ(hashlen_string((const void *)c.salt, c.name), hashlen_create(c.hash, strlen(c.name)));
	}
}

TEST_F(Walk, LocklessAgreesWithTheResolver)
{
	build();
	ASSERT_FALSE(HasFatalFailure());
	rcu_revalidations = ref_revalidations = 0;
	compare_generated(1);
	// Cached walks stay lockless.
	EXPECT_GT(rcu_revalidations, 0);
}

TEST_F(Walk, ReferenceModeAgreesWithTheResolver)
{
	build();
	ASSERT_FALSE(HasFatalFailure());
	reval_mode = Reval::EchildInRcu;
	get_link_echild_in_rcu = true;
	rcu_revalidations = ref_revalidations = 0;
	compare_generated(2);
	EXPECT_GT(ref_revalidations, 0);
}

TEST_F(Walk, StaleAnswersRetryOnceWithRevalidation)
{
	build();
	ASSERT_FALSE(HasFatalFailure());
	reval_mode = Reval::Stale;
	auto before = counts();
	for (auto &[name, follow] : generated(3, 1000)) {
		stale_left = 1;
		agree(name, follow);
		ASSERT_FALSE(HasFatalFailure());
	}
	EXPECT_EQ(counts(), before);
	// Stale in every run: the revalidating run's answer is final.
	stale_left = 100;
	struct path p;
	EXPECT_EQ(walk("a/b", 0, &p), -ESTALE);
	EXPECT_EQ(stale_left, 98);

}

TEST_F(Walk, EdgeCases)
{
	build();
	ASSERT_FALSE(HasFatalFailure());
	struct {
		const char *name;
		bool follow;
	} cases[] = {
		{ "///a//b", false }, { "/a/b", false },  { "/", false },	{ "a/f2/", false },
		{ "l1/", false },	{ "l1", false },	{ "a/f2/x", false }, { "nothere/x", false },
		{ "c0", true },		{ "c1", true },		{ "self", true },    { "self", false },
		{ "/..", false },	{ "m/..", false },	{ "s/..", false },   { "bb/..", false },
		{ "bb/rel", true },	{ "dl", true },		{ "m/x/back/f", false }, { "slash", true },
		{ "up/a", false },	{ "m/xl/b/f", false },	{ "s/top", false },  { "a/./b/../b/f", false },
	};
	auto before = counts();
	for (auto &c : cases)
		agree(c.name, c.follow);
	EXPECT_EQ(counts(), before);

	// The 41-link chain fails, the 40-link one (from c1) resolves.
	struct path p;
	EXPECT_EQ(walk("c0", LKUP_FOLLOW, &p), -ELOOP);
	ASSERT_EQ(walk("c1/b", LKUP_FOLLOW, &p), 0);
	EXPECT_EQ(p.dentry, model.at("/a/b").dentry);
	path_put(&p);
}

TEST_F(Walk, ThreeNestedLinksMidNameResume)
{
	build();
	ASSERT_FALSE(HasFatalFailure());
	// n1 -> n2/b, n2 -> n3, n3 -> /a: three bodies open at once.
	add("/", "n3", Node::Link, "/a", true);
	add("/", "n2", Node::Link, "n3");
	add("/", "n1", Node::Link, "n2/b", true);
	for (auto mode : { Reval::Valid, Reval::EchildInRcu }) {
		reval_mode = mode;
		get_link_echild_in_rcu = mode == Reval::EchildInRcu;
		agree("n1/rel", true);
		agree("n1/f", false);
		agree("/n1/../a/b/f", false);
	}
	EXPECT_EQ(bodies_out, bodies_released);
}

TEST_F(Walk, FlagTables)
{
	build();
	ASSERT_FALSE(HasFatalFailure());
	struct path start = { model.at("/a").mnt, model.at("/a").dentry };
	struct {
		const char *name;
		unsigned flags;
		int err;
		const char *at; // for success, the model path
		bool rooted;    // walk from /a as a supplied root
	} cases[] = {
		// Scoped walks start at the current directory (/a below).
		{ "b/f", LKUP_BENEATH, 0, "/a/b/f", false },
		{ "..", LKUP_BENEATH, -EXDEV, nullptr, false },
		{ "b/../..", LKUP_BENEATH, -EXDEV, nullptr, false },
		{ "/a", LKUP_BENEATH, -EXDEV, nullptr, false },
		{ "..", LKUP_IN_ROOT, 0, "/a", false },
		{ "/b/f", LKUP_IN_ROOT, 0, "/a/b/f", false },
		{ "b/../../f2", LKUP_IN_ROOT, 0, "/a/f2", false },
		// A supplied root: "/" and ".." stop there.
		{ "/b", 0, 0, "/a/b", true },
		{ "../../b", 0, 0, "/a/b", true },
		// Crossing mounts.
		{ "/m/x", LKUP_NO_XDEV, -EXDEV, nullptr, false },
		{ "/a/b", LKUP_NO_XDEV, 0, "/a/b", false },
		// Links.
		{ "/l1/f", LKUP_NO_SYMLINKS, -ELOOP, nullptr, false },
		{ "/l1", LKUP_NO_SYMLINKS, 0, "/l1", false },
		{ "/l1", LKUP_NO_SYMLINKS | LKUP_FOLLOW, -ELOOP, nullptr, false },
		// Only what is cached, and only lockless.
		{ "/a/b", LKUP_CACHED, 0, "/a/b", false },
		{ "/a/nothere", LKUP_CACHED, -EAGAIN, nullptr, false },
		// The result must be a directory.
		{ "/a/f2", LKUP_DIRECTORY, -ENOTDIR, nullptr, false },
	};
	struct path a = { model.at("/a").mnt, model.at("/a").dentry };
	set_fs_pwd(current->fs, &a);
	for (auto &c : cases) {
		struct filename *f = getname_kernel(c.name);
		struct path got;
		int err = filename_lookup(AT_FDCWD, f, c.flags, &got, c.rooted ? &start : nullptr);
		putname(f);
		EXPECT_EQ(err, c.err) << c.name << " flags " << std::hex << c.flags;
		if (!err && c.at) {
			EXPECT_EQ(got.dentry, model.at(c.at).dentry) << c.name;
			EXPECT_EQ(got.mnt, model.at(c.at).mnt) << c.name;
		}
		if (!err)
			path_put(&got);
	}
	// Not lockless at all: refused at once.
	reval_mode = Reval::EchildInRcu;
	struct path got;
	EXPECT_EQ(walk("/a/b", LKUP_CACHED, &got), -EAGAIN);
}

TEST_F(Walk, ParentLookupLeavesTheLastComponent)
{
	build();
	ASSERT_FALSE(HasFatalFailure());
	struct {
		const char *name;
		int err, type;
		const char *parent, *last;
	} cases[] = {
		{ "/a/b/new", 0, LAST_NORM, "/a/b", "new" },
		{ "l1/new/", 0, LAST_NORM, "/a/b", "new/" },
		{ "/", 0, LAST_ROOT, "/", "" },
		{ "a/..", 0, LAST_DOTDOT, "/a", ".." },
		{ "a/f2/x", -ENOTDIR, 0, nullptr, nullptr },
	};
	for (auto &c : cases) {
		struct filename *f = getname_kernel(c.name);
		struct path parent;
		struct qstr last;
		int type;
		int err = filename_parentat(AT_FDCWD, f, 0, &parent, &last, &type);
		EXPECT_EQ(err, c.err) << c.name;
		if (!err) {
			EXPECT_EQ(type, c.type) << c.name;
			EXPECT_EQ(parent.dentry, model.at(c.parent).dentry) << c.name;
			if (type == LAST_NORM || type == LAST_DOTDOT)
				EXPECT_EQ(std::string((const char *)last.name), c.last) << c.name;
			path_put(&parent);
		}
		putname(f);
	}
}

// A link whose body is produced by a filesystem that walks a name itself.
const char *nested_name;
int nested_err;

const char *nesting_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	struct path p;
	nested_err = kern_path(nested_name, LKUP_FOLLOW, &p);
	if (!nested_err)
		path_put(&p);
	return "a";
}

const struct inode_operations nesting_link_iops = { .get_link = nesting_get_link };

TEST_F(Walk, NestedWalksShareTheLinkBudget)
{
	build();
	ASSERT_FALSE(HasFatalFailure());
	struct dentry *nest = add("/", "nest", Node::Link, "a", true);
	nest->d_inode->i_op = &nesting_link_iops;
	struct path p;

	// One link outside: a 40-link chain inside is one too many, 39 fit.
	nested_name = "c1";
	ASSERT_EQ(walk("nest", LKUP_FOLLOW, &p), 0);
	EXPECT_EQ(nested_err, -ELOOP);
	path_put(&p);
	nested_name = "c2";
	ASSERT_EQ(walk("nest/b", 0, &p), 0);
	EXPECT_EQ(nested_err, 0);
	EXPECT_EQ(p.dentry, model.at("/a/b").dentry);
	path_put(&p);
	// The outer walk sees the inner walk's links afterwards.
	EXPECT_EQ(walk("nest/../l1", LKUP_FOLLOW, &p), -ELOOP);
	EXPECT_EQ(nested_err, 0);
	EXPECT_EQ(current->nameidata, nullptr);
}

TEST_F(Walk, SingleComponentLookups)
{
	build();
	ASSERT_FALSE(HasFatalFailure());
	struct dentry *a = model.at("/a").dentry;
	down_write(&a->d_inode->i_rwsem);
	for (const char *bad : { "", ".", "..", "b/f" }) {
		struct dentry *d = lookup_one_len(bad, a, strlen(bad));
		EXPECT_EQ(PTR_ERR(d), -EACCES) << bad;
	}
	struct dentry *b = lookup_one_len("b", a, 1);
	EXPECT_EQ(b, model.at("/a/b").dentry);
	dput(b);
	struct dentry *n = try_lookup_one_len("nothere", a, 7);
	EXPECT_EQ(n, nullptr);
	up_write(&a->d_inode->i_rwsem);
	struct dentry *neg = lookup_positive_unlocked("zz", a, 2);
	EXPECT_EQ(PTR_ERR(neg), -ENOENT);

	struct path p;
	ASSERT_EQ(kern_path("/l2", LKUP_FOLLOW, &p), 0);
	EXPECT_EQ(p.dentry, model.at("/a/b/f").dentry);
	path_put(&p);
	// A given root: "/b" is that root's b.
	ASSERT_EQ(vfs_path_lookup(a, &root->mnt, "/b/f", 0, &p), 0);
	EXPECT_EQ(p.dentry, model.at("/a/b/f").dentry);
	path_put(&p);

	struct path parent;
	struct dentry *d = kern_path_locked("/a/b/f", &parent);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_EQ(d, model.at("/a/b/f").dentry);
	up_write(&parent.dentry->d_inode->i_rwsem);
	dput(d);
	path_put(&parent);
	EXPECT_EQ(PTR_ERR(kern_path_locked("/", &parent)), -EINVAL);
}

TEST_F(Walk, FollowUpAndDown)
{
	build();
	ASSERT_FALSE(HasFatalFailure());
	struct path s;
	ASSERT_EQ(kern_path("/m", 0, &s), 0);
	EXPECT_EQ(s.mnt, model.at("/m").mnt);
	EXPECT_EQ(follow_up(&s), 1);
	EXPECT_EQ(s.mnt, &root->mnt);
	EXPECT_EQ(follow_up(&s), 0);
	EXPECT_EQ(follow_down_one(&s), 1);
	EXPECT_EQ(s.mnt, model.at("/m").mnt);
	EXPECT_EQ(follow_down_one(&s), 0);
	path_put(&s);
	// The stack on /s: follow_down goes to its top.
	ASSERT_EQ(kern_path("/s", LKUP_MOUNTPOINT, &s), 0);
	EXPECT_EQ(s.mnt, model.at("/s").mnt);
	EXPECT_EQ(follow_up(&s), 1);
	EXPECT_EQ(follow_up(&s), 1);
	EXPECT_EQ(follow_up(&s), 1);
	EXPECT_EQ(s.mnt, &root->mnt);
	EXPECT_EQ(follow_down(&s), 0);
	EXPECT_EQ(s.mnt, model.at("/s").mnt);
	path_put(&s);
}

} // namespace
