// The tunables' registry over its real trees: entry checks, duplicates,
// directories made on demand and dropped with their last registration,
// nested tables, mount points, name order, namespace link groups, and the
// pure name rules (byte order, path limit, boot-option keys).
#include "kernel_test.h"
#include "proc_sysctl_host.h"
#include "fs/proc/sysctl_names.h"
#include <telvo/sysctl.h>
#include <telvo/rcupdate.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/err.h>
#include <telvo/stat.h>
#include <telvo/errno.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

int ival;
unsigned int uval;

int no_op_handler(const struct ctl_table *, int, void *, size_t *, loff_t *) { return 0; }

// The directory or entry at a slash-separated path of the global set.
struct found {
	struct ctl_table_header *head = nullptr;
	struct ctl_table *entry = nullptr;
};

struct ctl_dir *global_root() { return &sysctl_table_root.default_set.dir; }

struct found find_in(struct ctl_dir *dir, const std::string &name)
{
	for (struct rb_node *n = rb_first(&dir->root); n; n = rb_next(n)) {
		struct ctl_node *node = rb_entry(n, struct ctl_node, node);
		struct ctl_table *e = &node->header->ctl_table[node - node->header->node];
		if (name == e->procname)
			return { node->header, e };
	}
	return {};
}

struct found lookup(const std::string &path)
{
	struct ctl_dir *dir = global_root();
	struct found f;
	size_t at = 0;
	while (at <= path.size()) {
		size_t slash = path.find('/', at);
		std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
		f = find_in(dir, name);
		if (!f.entry || slash == std::string::npos)
			return f;
		if (!S_ISDIR(f.entry->mode))
			return {};
		dir = container_of(f.head, struct ctl_dir, header);
		at = slash + 1;
	}
	return f;
}

bool exists(const std::string &path) { return lookup(path).entry != nullptr; }

std::vector<std::string> names_in(const std::string &path)
{
	struct found f = lookup(path);
	std::vector<std::string> out;
	if (!f.entry || !S_ISDIR(f.entry->mode))
		return out;
	struct ctl_dir *dir = container_of(f.head, struct ctl_dir, header);
	for (struct rb_node *n = rb_first(&dir->root); n; n = rb_next(n)) {
		struct ctl_node *node = rb_entry(n, struct ctl_node, node);
		out.push_back(node->header->ctl_table[node - node->header->node].procname);
	}
	return out;
}

struct ctl_table file_entry(const char *name)
{
	struct ctl_table e = {};
	e.procname = name;
	e.data = &ival;
	e.maxlen = sizeof(int);
	e.mode = 0644;
	e.proc_handler = proc_dointvec;
	return e;
}

// The log without its level marks, so that continued lines read whole.
std::string plain_log()
{
	std::string log = host_log_take(), out;
	for (size_t i = 0; i < log.size(); i++) {
		if (log[i] == '\001' && i + 1 < log.size())
			i++;
		else
			out += log[i];
	}
	return out;
}

class SysctlRegistry : public ::testing::Test {
protected:
	void SetUp() override { host_log_take(); }
	void TearDown() override { rcu_barrier(); }
};

TEST_F(SysctlRegistry, EntryChecksRefuseBadEntriesWithTheirReason)
{
	static struct ctl_table child[] = { {} };
	struct {
		const char *name;
		void *data;
		int maxlen;
		umode_t mode;
		proc_handler_t *handler;
		struct ctl_table *child;
		const char *reason;
	} cases[] = {
		{ "good", &ival, sizeof(int), 0644, proc_dointvec, nullptr, nullptr },
		{ "readonly", &ival, sizeof(int), 0444, proc_dointvec_minmax, nullptr, nullptr },
		{ "ownhandler", nullptr, 0, 0644, no_op_handler, nullptr, nullptr },
		{ "exec", &ival, sizeof(int), 0755, proc_dointvec, nullptr, "bogus .mode 0755" },
		{ "wide", &uval, 8, 0644, proc_douintvec, nullptr, "array not allowed" },
		{ "nodata", nullptr, sizeof(int), 0644, proc_dointvec, nullptr, "No data" },
		{ "nomaxlen", &ival, 0, 0644, proc_doulongvec_minmax, nullptr, "No maxlen" },
		{ "nohandler", &ival, sizeof(int), 0644, nullptr, nullptr, "No proc_handler" },
		{ "nested", nullptr, 0, 0555, no_op_handler, child, "Not a file" },
	};
	for (auto &c : cases) {
		struct ctl_table table[2] = {};
		table[0].procname = c.name;
		table[0].data = c.data;
		table[0].maxlen = c.maxlen;
		table[0].mode = c.mode;
		table[0].proc_handler = c.handler;
		table[0].child = c.child;
		struct ctl_table_header *h = register_sysctl("hostcheck", table);
		std::string log = plain_log();
		if (!c.reason) {
			EXPECT_NE(h, nullptr) << c.name << "\n" << log;
			EXPECT_TRUE(exists(std::string("hostcheck/") + c.name)) << c.name;
			unregister_sysctl_table(h);
		} else {
			EXPECT_EQ(h, nullptr) << c.name;
			std::string want = std::string("sysctl table check failed: hostcheck/") + c.name + " " + c.reason;
			EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
		}
		// Nothing of a failed registration stays behind.
		EXPECT_FALSE(exists("hostcheck")) << c.name;
	}
}

TEST_F(SysctlRegistry, EveryBadEntryIsReported)
{
	struct ctl_table table[] = { file_entry("a"), file_entry("b"), {} };
	table[0].mode = 0700;
	table[1].proc_handler = nullptr;
	EXPECT_EQ(register_sysctl("hostcheck", table), nullptr);
	std::string log = plain_log();
	const char *const want[] = { "hostcheck/a bogus .mode 0700", "hostcheck/b No proc_handler" };
	expect_in_order(log, want);
}

TEST_F(SysctlRegistry, DuplicateFailsAndKeepsTheFirstAndItsNeighbours)
{
	struct ctl_table first[] = { file_entry("a"), file_entry("x"), file_entry("z"), {} };
	struct ctl_table second[] = { file_entry("b"), file_entry("x"), file_entry("y"), {} };
	struct ctl_table_header *h1 = register_sysctl("hostdup", first);
	ASSERT_NE(h1, nullptr);
	EXPECT_EQ(register_sysctl("hostdup", second), nullptr);
	std::string log = plain_log();
	EXPECT_NE(log.find("sysctl duplicate entry: /hostdup/x\n"), std::string::npos) << log;
	EXPECT_EQ(names_in("hostdup"), (std::vector<std::string>{ "a", "x", "z" }));
	EXPECT_EQ(lookup("hostdup/x").head, h1);
	unregister_sysctl_table(h1);
	EXPECT_FALSE(exists("hostdup"));
}

TEST_F(SysctlRegistry, DirectoriesComeAndGoWithTheirRegistrations)
{
	struct ctl_table empty[] = { {} };
	struct ctl_table files[] = { file_entry("f"), {} };
	struct ctl_table_header *h = register_sysctl("hostfs/foo/bar", empty);
	ASSERT_NE(h, nullptr);
	EXPECT_TRUE(exists("hostfs"));
	EXPECT_TRUE(exists("hostfs/foo"));
	EXPECT_TRUE(exists("hostfs/foo/bar"));
	EXPECT_TRUE(S_ISDIR(lookup("hostfs/foo/bar").entry->mode));
	unregister_sysctl_table(h);
	EXPECT_FALSE(exists("hostfs"));

	// A second registration keeps the shared part; empty components are skipped.
	h = register_sysctl("hostfs/foo/bar", empty);
	struct ctl_table_header *h2 = register_sysctl("/hostfs//foo/", files);
	ASSERT_NE(h, nullptr);
	ASSERT_NE(h2, nullptr);
	EXPECT_TRUE(exists("hostfs/foo/f"));
	unregister_sysctl_table(h);
	EXPECT_FALSE(exists("hostfs/foo/bar"));
	EXPECT_TRUE(exists("hostfs/foo/f"));
	unregister_sysctl_table(h2);
	EXPECT_FALSE(exists("hostfs"));
}

TEST_F(SysctlRegistry, AFileInThePathIsNoDirectory)
{
	struct ctl_table files[] = { file_entry("x"), {} };
	struct ctl_table more[] = { file_entry("y"), {} };
	struct ctl_table_header *h = register_sysctl("hostfile", files);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(register_sysctl("hostfile/x/deeper", more), nullptr);
	std::string log = plain_log();
	EXPECT_NE(log.find("sysctl could not get directory: /hostfile/x -20\n"), std::string::npos) << log;
	EXPECT_EQ(names_in("hostfile"), (std::vector<std::string>{ "x" }));
	unregister_sysctl_table(h);
	EXPECT_FALSE(exists("hostfile"));
}

TEST_F(SysctlRegistry, NestedTableRegistersSubHeadersAndDropsThemAll)
{
	struct ctl_table d1[] = { file_entry("g"), {} };
	struct ctl_table d2[] = { file_entry("h"), {} };
	struct ctl_table nested[] = { file_entry("f1"), {}, {}, file_entry("f2"), {} };
	nested[1].procname = "d1";
	nested[1].mode = S_IFDIR | 0555;
	nested[1].child = d1;
	nested[2].procname = "d2";
	nested[2].mode = S_IFDIR | 0555;
	nested[2].child = d2;
	// The single-directory chain at the top goes into the path.
	struct ctl_table top[] = { {}, {} };
	top[0].procname = "inner";
	top[0].mode = S_IFDIR | 0555;
	top[0].child = nested;
	const struct ctl_path path[] = { { "hostnest" }, {} };

	struct ctl_table_header *h = register_sysctl_paths(path, top);
	ASSERT_NE(h, nullptr) << host_log_take();
	EXPECT_EQ(h->ctl_table_arg, top);
	EXPECT_EQ(names_in("hostnest/inner"), (std::vector<std::string>{ "d1", "d2", "f1", "f2" }));
	EXPECT_TRUE(exists("hostnest/inner/d1/g"));
	EXPECT_TRUE(exists("hostnest/inner/d2/h"));
	// Three sub-headers: the copied files, then one per directory.
	struct ctl_table_header **subs = (struct ctl_table_header **)(h + 1);
	EXPECT_EQ(lookup("hostnest/inner/f1").head, subs[0]);
	EXPECT_NE(subs[0]->ctl_table_arg, nullptr);
	EXPECT_EQ(lookup("hostnest/inner/d1/g").head, subs[1]);
	EXPECT_EQ(lookup("hostnest/inner/d2/h").head, subs[2]);
	unregister_sysctl_table(h);
	EXPECT_FALSE(exists("hostnest"));
}

TEST_F(SysctlRegistry, NestedPathOfPathMaxFails)
{
	std::string longname(4090, 'n');
	struct ctl_table files[] = { file_entry("f"), {} };
	const struct ctl_path path[] = { { longname.c_str() }, { "more" }, {} };
	EXPECT_EQ(register_sysctl_paths(path, files), nullptr);
	// Just below the limit: 4093 bytes and "/" and the NUL.
	std::string fits(4093, 'm');
	const struct ctl_path ok[] = { { fits.c_str() }, {} };
	struct ctl_table_header *h = register_sysctl_paths(ok, files);
	EXPECT_NE(h, nullptr);
	unregister_sysctl_table(h);
	std::string over(4094, 'o');
	const struct ctl_path bad[] = { { over.c_str() }, {} };
	EXPECT_EQ(register_sysctl_paths(bad, files), nullptr);
}

TEST_F(SysctlRegistry, MountPointsRefuseEntriesAndNeedAnEmptyDirectory)
{
	struct ctl_table files[] = { file_entry("x"), {} };
	struct ctl_table_header *mp = register_sysctl_mount_point("hostmnt/m");
	ASSERT_NE(mp, nullptr);
	EXPECT_EQ(register_sysctl("hostmnt/m", files), nullptr);
	host_log_take();
	EXPECT_EQ(register_sysctl("hostmnt/m/sub", files), nullptr);
	std::string log = plain_log();
	EXPECT_NE(log.find("sysctl could not get directory: /hostmnt/m/sub -30\n"), std::string::npos) << log;
	EXPECT_TRUE(names_in("hostmnt/m").empty());
	// Gone with its header, the directory takes entries again.
	unregister_sysctl_table(mp);
	EXPECT_FALSE(exists("hostmnt"));
	struct ctl_table_header *h = register_sysctl("hostmnt/m", files);
	EXPECT_NE(h, nullptr);
	EXPECT_EQ(register_sysctl_mount_point("hostmnt/m"), nullptr);
	unregister_sysctl_table(h);
	EXPECT_FALSE(exists("hostmnt"));
}

TEST_F(SysctlRegistry, EntriesSortInPlainByteOrder)
{
	const char *names[] = { "ba", "b", "aaa", "ab", "zz", "a" };
	struct ctl_table table[7] = {};
	for (int i = 0; i < 6; i++)
		table[i] = file_entry(names[i]);
	struct ctl_table_header *h = register_sysctl("hostorder", table);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(names_in("hostorder"), (std::vector<std::string>{ "a", "aaa", "ab", "b", "ba", "zz" }));
	unregister_sysctl_table(h);
}

TEST_F(SysctlRegistry, UnregistrationDropsTheDentriesOfTheHeader)
{
	static std::vector<struct hlist_head *> dropped;
	dropped.clear();
	host_proc_invalidate_hook = [](struct hlist_head *inodes) { dropped.push_back(inodes); };
	struct ctl_table files[] = { file_entry("x"), {} };
	struct ctl_table_header *h = register_sysctl("hostdrop", files);
	ASSERT_NE(h, nullptr);
	struct hlist_head *inodes = &h->inodes;
	struct ctl_table_header *dir = lookup("hostdrop").head;
	unregister_sysctl_table(h);
	host_proc_invalidate_hook = nullptr;
	// The table's, then its automatic directory's.
	ASSERT_EQ(dropped.size(), 2u);
	EXPECT_EQ(dropped[0], inodes);
	EXPECT_EQ(dropped[1], &dir->inodes);
}

TEST_F(SysctlRegistry, AUseRefusedOnceUnregistrationStarted)
{
	struct ctl_table files[] = { file_entry("x"), {} };
	struct ctl_table_header *h = register_sysctl("hostuse", files);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(sysctl_head_grab(h), h);
	EXPECT_EQ(h->used, 1);
	sysctl_head_finish(h);
	EXPECT_EQ(h->used, 0);
	h->count++; // keep the memory to look at it afterwards
	unregister_sysctl_table(h);
	EXPECT_EQ(sysctl_head_grab(h), ERR_PTR(-ENOENT));
	h->count--;
	kfree(h);
}

// A namespace set: its entries appear in the global tree as links.
struct ctl_table_root host_ns_root;

TEST_F(SysctlRegistry, NamespaceSetsJoinTheGlobalTreeThroughLinks)
{
	struct ctl_table empty[] = { {} };
	struct ctl_table files[] = { file_entry("n1"), file_entry("n2"), {} };
	struct ctl_table_header *g = register_sysctl("hostns", empty);
	ASSERT_NE(g, nullptr);
	setup_sysctl_set(&host_ns_root.default_set, &host_ns_root, nullptr);
	struct ctl_table_set *set = &host_ns_root.default_set;
	struct ctl_table_header *h = __register_sysctl_table(set, "hostns", files);
	ASSERT_NE(h, nullptr) << host_log_take();
	struct found link = lookup("hostns/n1");
	ASSERT_NE(link.entry, nullptr);
	EXPECT_TRUE(S_ISLNK(link.entry->mode));
	EXPECT_EQ(link.entry->data, &host_ns_root);
	EXPECT_EQ(names_in("hostns"), (std::vector<std::string>{ "n1", "n2" }));
	// A second set of the same root shares the link group.
	static struct ctl_table_set set2;
	setup_sysctl_set(&set2, &host_ns_root, nullptr);
	struct ctl_table files2[] = { file_entry("n1"), file_entry("n2"), {} };
	struct ctl_table_header *h2 = __register_sysctl_table(&set2, "hostns", files2);
	ASSERT_NE(h2, nullptr);
	EXPECT_EQ(lookup("hostns/n1").head, link.head);
	unregister_sysctl_table(h);
	EXPECT_TRUE(exists("hostns/n1"));
	unregister_sysctl_table(h2);
	EXPECT_FALSE(exists("hostns/n1"));
	EXPECT_TRUE(exists("hostns"));
	EXPECT_EQ(host_log_take().find("link missing"), std::string::npos);
	retire_sysctl_set(&set2);
	retire_sysctl_set(set);
	unregister_sysctl_table(g);
	EXPECT_FALSE(exists("hostns"));
}

TEST_F(SysctlRegistry, PollNotifyCountsChanges)
{
	struct ctl_table_poll poll = {};
	init_waitqueue_head(&poll.wait);
	proc_sys_poll_notify(&poll);
	proc_sys_poll_notify(&poll);
	proc_sys_poll_notify(nullptr);
	EXPECT_EQ(atomic_read(&poll.event), 2);
}

TEST(SysctlNames, ByteOrderNotLengthFirst)
{
	struct {
		const char *a, *b;
		int sign;
	} cases[] = {
		{ "a", "b", -1 }, { "ab", "b", -1 }, { "aaa", "zz", -1 }, { "a", "aa", -1 },
		{ "b", "a", 1 },  { "abc", "abc", 0 }, { "", "a", -1 }, { "\xff", "a", 1 },
	};
	for (auto &c : cases) {
		int r = sysctl_namecmp(c.a, strlen(c.a), c.b, strlen(c.b));
		EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
	}
}

TEST(SysctlNames, BootOptionKeys)
{
	struct {
		const char *key;
		const char *name;
	} cases[] = {
		{ "sysctl.kernel.x", "kernel.x" },
		{ "sysctl/kernel/x", "kernel/x" },
		{ "hung_task_panic", "kernel.hung_task_panic" },
		{ "hung-task-panic", "kernel.hung_task_panic" },
		{ "numa_zonelist_order", "vm.numa_zonelist_order" },
		{ "softlockup_all_cpu_backtrace", "kernel.softlockup_all_cpu_backtrace" },
		{ "hardlockup_all_cpu_backtrace", "kernel.hardlockup_all_cpu_backtrace" },
		{ "sysctlfoo", nullptr },
		{ "sysctl", nullptr },
		{ "sysctl-kernel.x", nullptr },
		{ "hung_task_panicx", nullptr },
		{ "quiet", nullptr },
	};
	for (auto &c : cases) {
		const char *got = sysctl_arg_name(c.key);
		if (c.name)
			EXPECT_STREQ(got, c.name) << c.key;
		else
			EXPECT_EQ(got, nullptr) << c.key;
	}
	char alias[] = "hung_task_panic", other[] = "sysctl.vm.x";
	EXPECT_TRUE(sysctl_is_alias(alias));
	EXPECT_FALSE(sysctl_is_alias(other));
}

TEST(SysctlNames, PathAppendStopsBelowPathMax)
{
	static char path[4096];
	path[0] = '\0';
	char *pos = sysctl_append_path(path, path, "net");
	ASSERT_NE(pos, nullptr);
	pos = sysctl_append_path(path, pos, "core");
	ASSERT_NE(pos, nullptr);
	EXPECT_STREQ(path, "net/core/");
	std::string big(4096 - 9 - 2, 'x');
	EXPECT_EQ(sysctl_append_path(path, pos, big.c_str()), nullptr);
	big.pop_back();
	EXPECT_NE(sysctl_append_path(path, pos, big.c_str()), nullptr);
}

} // namespace
