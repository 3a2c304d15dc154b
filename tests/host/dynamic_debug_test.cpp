// Dynamic debug: the query language, site switching, the control file's
// writer, the dyndbg options, class parameters and the printed prefixes.
#include "kernel_test.h"
#include <sys/wait.h>
#define KMOD_NAME "dyndbg_test"
#include <telvo/dynamic_debug.h>
#include <telvo/moduleparam.h>
#include <telvo/netdevice.h>
#include <telvo/of_fdt.h>
#include <telvo/errno.h>
#include <telvo/sched.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>

namespace {

// Module "foo": the fixture's own sites (the flags are reset per test).
const char FOO[] = "foo";
const char BAR[] = "bar";
const char *foo_class_names[] = { "FOO_CORE", "FOO_EXTRA" };

struct ddebug_class_map foo_classes[1];

constexpr unsigned NOCLS = _DPRINTK_CLASS_DFLT;

struct _ddebug foo_sites[] = {
	{ FOO, "probe_fn", "drivers/foo/foo_main.c", "probing %s\n", 57, NOCLS, 0 },
	{ FOO, "open_dev", "drivers/foo/foo_main.c", "open failed: %d\n", 120, NOCLS, 0 },
	{ FOO, "reopen", "drivers/foo/foo_main.c", "reopen %d\n", 150, NOCLS, 0 },
	{ FOO, "irq_handler", "drivers/foo/foo_irq.c", "irq\t%u\n", 50, NOCLS, 0 },
	{ FOO, "core_fn", "drivers/foo/foo_main.c", "class core\n", 200, 0, 0 },
	{ FOO, "extra_fn", "drivers/foo/foo_main.c", "class extra\n", 210, 1, 0 },
};
struct _ddebug bar_sites[] = {
	{ BAR, "bar_fn", "drivers/bar/bar.c", "bar says hi\n", 10, NOCLS, 0 },
};
constexpr int NFOO = sizeof(foo_sites) / sizeof(foo_sites[0]);

// The flags of all sites: foo's, then bar's.
std::vector<unsigned> all_flags()
{
	std::vector<unsigned> v;
	for (auto &s : foo_sites)
		v.push_back(s.flags);
	for (auto &s : bar_sites)
		v.push_back(s.flags);
	return v;
}

int exec(const char *text, const char *modname = nullptr)
{
	std::string copy(text);
	return ddebug_exec_queries(copy.data(), modname);
}

class DynamicDebug : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (auto &s : foo_sites)
			s.flags = 0;
		for (auto &s : bar_sites)
			s.flags = 0;
		foo_classes[0] = {};
		foo_classes[0].mod_name = FOO;
		foo_classes[0].class_names = foo_class_names;
		foo_classes[0].length = 2;
		foo_classes[0].base = 0;
		foo_classes[0].map_type = DD_CLASS_TYPE_DISJOINT_BITS;

		struct _ddebug_info foo = { foo_sites, foo_classes, NFOO, 1 };
		struct _ddebug_info bar = { bar_sites, nullptr, 1, 0 };
		ASSERT_EQ(ddebug_add_module(&foo, FOO), 0);
		ASSERT_EQ(ddebug_add_module(&bar, BAR), 0);
		host_log_take();
	}
	void TearDown() override
	{
		EXPECT_EQ(ddebug_remove_module(FOO), 0);
		EXPECT_EQ(ddebug_remove_module(BAR), 0);
	}
};

constexpr unsigned P = _DPRINTK_FLAGS_PRINT, M = _DPRINTK_FLAGS_INCL_MODNAME, F = _DPRINTK_FLAGS_INCL_FUNCNAME,
		   L = _DPRINTK_FLAGS_INCL_LINENO, T = _DPRINTK_FLAGS_INCL_TID;

struct QueryCase {
	const char *query;
	int result;
	std::vector<unsigned> flags; // foo 0-5, bar 0
	const char *message;         // an error message, or null
};

const QueryCase query_cases[] = {
	// Modules, and the default of every site without a class.
	{ "module foo +p", 4, { P, P, P, P, 0, 0, 0 }, nullptr },
	{ "+p", 5, { P, P, P, P, 0, 0, P }, nullptr },
	{ "module f?o +p", 4, { P, P, P, P, 0, 0, 0 }, nullptr },
	{ "module foo +pmflt", 4, { P | M | F | L | T, P | M | F | L | T, P | M | F | L | T, P | M | F | L | T, 0, 0, 0 },
	  nullptr },
	{ "module foo =_", 4, { 0, 0, 0, 0, 0, 0, 0 }, nullptr },
	{ "module nosuch +p", 0, { 0, 0, 0, 0, 0, 0, 0 }, nullptr },
	// Files: base name, path with wild cards, :function and :lines.
	{ "file foo_main.c line 100-200 =pmf", 2, { 0, P | M | F, P | M | F, 0, 0, 0, 0 }, nullptr },
	{ "file drivers/foo/*.c +p", 4, { P, P, P, P, 0, 0, 0 }, nullptr },
	{ "file foo_main.c:probe_fn +p", 1, { P, 0, 0, 0, 0, 0, 0 }, nullptr },
	{ "file foo_main.c:100-160 +p", 2, { 0, P, P, 0, 0, 0, 0 }, nullptr },
	{ "file foo_irq.c:*handler +p", 1, { 0, 0, 0, P, 0, 0, 0 }, nullptr },
	// Functions.
	{ "func open* +p", 1, { 0, P, 0, 0, 0, 0, 0 }, nullptr },
	{ "func ?eopen +p", 1, { 0, 0, P, 0, 0, 0, 0 }, nullptr },
	// Formats: substring, anchored, quoted, escaped.
	{ "format open +p", 2, { 0, P, P, 0, 0, 0, 0 }, nullptr },
	{ "format ^open +p", 1, { 0, P, 0, 0, 0, 0, 0 }, nullptr },
	{ "format 'open failed' +p", 1, { 0, P, 0, 0, 0, 0, 0 }, nullptr },
	{ "format \"says hi\" +p", 1, { 0, 0, 0, 0, 0, 0, P }, nullptr },
	{ "format irq\\t +p", 1, { 0, 0, 0, P, 0, 0, 0 }, nullptr },
	{ "format \\040hi +p", 1, { 0, 0, 0, 0, 0, 0, P }, nullptr },
	// Line ranges.
	{ "line 50- +p", 4, { P, P, P, P, 0, 0, 0 }, nullptr },
	{ "line -57 +p", 3, { P, 0, 0, P, 0, 0, P }, nullptr },
	{ "line 57 +p", 1, { P, 0, 0, 0, 0, 0, 0 }, nullptr },
	// Classes: only with the class keyword.
	{ "class FOO_CORE +p", 1, { 0, 0, 0, 0, P, 0, 0 }, nullptr },
	{ "module foo class FOO_EXTRA +p", 1, { 0, 0, 0, 0, 0, P, 0 }, nullptr },
	{ "class FOO_NONE +p", 0, { 0, 0, 0, 0, 0, 0, 0 }, nullptr },
	// Comments and empty queries.
	{ "module foo +p # the rest is a comment", 4, { P, P, P, P, 0, 0, 0 }, nullptr },
	{ "# nothing", 0, { 0, 0, 0, 0, 0, 0, 0 }, nullptr },
	{ "  ;\n; ", 0, { 0, 0, 0, 0, 0, 0, 0 }, nullptr },
	{ "module foo +p\nmodule bar +p", 5, { P, P, P, P, 0, 0, P }, nullptr },
	// Errors.
	{ "line 10-5 +p", -EINVAL, { 0, 0, 0, 0, 0, 0, 0 }, "last-line:5 < 1st-line:10\n" },
	{ "line 5x +p", -EINVAL, { 0, 0, 0, 0, 0, 0, 0 }, "bad line-number: 5x\n" },
	{ "line 1 line 2 +p", -EINVAL, { 0, 0, 0, 0, 0, 0, 0 }, "match-spec: line used 2x\n" },
	{ "file foo_main.c:1-2 line 3 +p", -EINVAL, { 0, 0, 0, 0, 0, 0, 0 }, "match-spec: line used 2x\n" },
	{ "module foo module bar +p", -EINVAL, { 0, 0, 0, 0, 0, 0, 0 }, "match-spec:module val:foo overridden by bar\n" },
	{ "module +p", -EINVAL, { 0, 0, 0, 0, 0, 0, 0 }, "expecting pairs of match-spec <value>\n" },
	{ "a b c d e f g h i +p", -EINVAL, { 0, 0, 0, 0, 0, 0, 0 }, "too many words, legal max <=9\n" },
	{ "module foo p", -EINVAL, { 0, 0, 0, 0, 0, 0, 0 }, "bad flag-op p, at start of p\n" },
	{ "module foo +x", -EINVAL, { 0, 0, 0, 0, 0, 0, 0 }, "unknown flag 'x'\n" },
	{ "modul foo +p", -EINVAL, { 0, 0, 0, 0, 0, 0, 0 }, "unknown keyword \"modul\"\n" },
	{ "module 'foo +p", -EINVAL, { 0, 0, 0, 0, 0, 0, 0 }, "unclosed quote: foo +p\n" },
	{ "# only", 0, { 0, 0, 0, 0, 0, 0, 0 }, nullptr },
	// The first query runs, the second fails: the write reports the error.
	{ "module foo +p; module bar +x", -EINVAL, { P, P, P, P, 0, 0, 0 }, "unknown flag 'x'\n" },
};

TEST_F(DynamicDebug, QueryGrammar)
{
	for (const QueryCase &c : query_cases) {
		SCOPED_TRACE(c.query);
		for (auto &s : foo_sites)
			s.flags = 0;
		for (auto &s : bar_sites)
			s.flags = 0;
		host_log_take();

		EXPECT_EQ(exec(c.query), c.result);
		EXPECT_EQ(all_flags(), c.flags);
		std::string log = host_log_take();
		if (c.message)
			EXPECT_NE(log.find(c.message), std::string::npos) << log;
		else
			EXPECT_EQ(log, "");
	}
}

TEST_F(DynamicDebug, FlagOperationsCombine)
{
	EXPECT_EQ(exec("module foo +pt"), 4);
	EXPECT_EQ(exec("module foo file foo_main.c:probe_fn +m"), 1);
	EXPECT_EQ(foo_sites[0].flags, P | T | M);
	// '-' removes only the named flags, '=' sets exactly.
	EXPECT_EQ(exec("func probe_fn -t"), 1);
	EXPECT_EQ(foo_sites[0].flags, P | M);
	EXPECT_EQ(exec("func probe_fn =lf"), 1);
	EXPECT_EQ(foo_sites[0].flags, L | F);
	EXPECT_EQ(exec("module foo -p"), 4);
	EXPECT_EQ(foo_sites[1].flags, T);
	// The module supplied by the caller applies when the query names none.
	EXPECT_EQ(exec("+p", BAR), 1);
	EXPECT_EQ(bar_sites[0].flags, P);
	EXPECT_EQ(exec("module foo +p", BAR), 4);
}

TEST_F(DynamicDebug, ControlFileWrite)
{
	loff_t pos = 0;
	std::string q = "module foo +p";

	EXPECT_EQ(ddebug_proc_write(nullptr, q.data(), 0, &pos), 0);
	EXPECT_EQ(ddebug_proc_write(nullptr, q.data(), q.size(), &pos), (ssize_t)q.size());
	EXPECT_EQ(pos, (loff_t)q.size());
	EXPECT_EQ(foo_sites[0].flags, P);

	// The longest write: 4095 bytes.
	std::string longest = "module foo -p";
	longest.resize(4095, ' ');
	EXPECT_EQ(ddebug_proc_write(nullptr, longest.data(), longest.size(), &pos), 4095);
	EXPECT_EQ(foo_sites[0].flags, 0u);

	host_log_take();
	std::string too_long(4096, ' ');
	EXPECT_EQ(ddebug_proc_write(nullptr, too_long.data(), too_long.size(), &pos), -E2BIG);
	EXPECT_NE(host_log_take().find("expected <4096 bytes into control\n"), std::string::npos);

	// A failing query is the write's result; the position stays.
	std::string bad = "module foo +p;module foo +q";
	loff_t before = pos;
	EXPECT_EQ(ddebug_proc_write(nullptr, bad.data(), bad.size(), &pos), -EINVAL);
	EXPECT_EQ(pos, before);
	EXPECT_EQ(foo_sites[0].flags, P);
}

TEST_F(DynamicDebug, ModuleParameterAndRemoval)
{
	char dyndbg[] = "dyndbg", other[] = "debug_level";
	char val[] = "func probe_fn +p";

	EXPECT_EQ(ddebug_dyndbg_module_param_cb(dyndbg, nullptr, FOO), 0);
	EXPECT_EQ(all_flags(), (std::vector<unsigned>{ P, P, P, P, 0, 0, 0 }));
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(other, val, FOO), -ENOENT);
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(dyndbg, val, BAR), 0); // no such site in bar
	EXPECT_EQ(bar_sites[0].flags, 0u);

	// Tables are found by the name pointer they were added with.
	char foo_copy[] = "foo";
	EXPECT_EQ(ddebug_remove_module(foo_copy), -ENOENT);
	EXPECT_EQ(ddebug_remove_module(BAR), 0);
	EXPECT_EQ(ddebug_remove_module(BAR), -ENOENT);
	EXPECT_EQ(exec("+p"), 4);
	struct _ddebug_info bar = { bar_sites, nullptr, 1, 0 };
	ASSERT_EQ(ddebug_add_module(&bar, BAR), 0);

	// A module without sites gets no table.
	struct _ddebug_info none = { nullptr, nullptr, 0, 0 };
	static const char empty[] = "empty";
	EXPECT_EQ(ddebug_add_module(&none, empty), 0);
	EXPECT_EQ(ddebug_remove_module(empty), -ENOENT);
}

struct ClassParam {
	unsigned long bits = 0;
	unsigned int lvl = 0;
	struct ddebug_class_map map = {};
	struct ddebug_class_param dcp = {};
	struct kernel_param kp = {};

	explicit ClassParam(enum class_map_type type)
	{
		map.mod_name = FOO;
		map.class_names = foo_class_names;
		map.length = 2;
		map.map_type = type;
		if (type == DD_CLASS_TYPE_LEVEL_NUM || type == DD_CLASS_TYPE_LEVEL_NAMES)
			dcp.lvl = &lvl;
		else
			dcp.bits = &bits;
		strcpy(dcp.flags, "p");
		dcp.map = &map;
		kp.name = "foo.debug";
		kp.ops = &param_ops_dyndbg_classes;
		kp.arg = &dcp;
	}
	int set(const char *v) { return kp.ops->set(v, &kp); }
	std::string get()
	{
		std::vector<char> buf(4096);
		int n = kp.ops->get(buf.data(), &kp);
		return n < 0 ? std::string("error") : std::string(buf.data(), (size_t)n);
	}
};

TEST_F(DynamicDebug, ClassParameters)
{
	// A level above the number of classes is clamped: both classes on.
	ClassParam level(DD_CLASS_TYPE_LEVEL_NUM);
	EXPECT_EQ(level.set("3"), 0);
	EXPECT_NE(host_log_take().find("foo.debug: level:3 exceeds max:2, clamping\n"), std::string::npos);
	EXPECT_EQ(foo_sites[4].flags, P);
	EXPECT_EQ(foo_sites[5].flags, P);
	EXPECT_EQ(level.get(), "2\n");
	EXPECT_EQ(level.set("1\n"), 0);
	EXPECT_EQ(foo_sites[4].flags, P);
	EXPECT_EQ(foo_sites[5].flags, 0u);
	EXPECT_EQ(level.set("one"), -EINVAL);
	EXPECT_NE(host_log_take().find("expecting numeric input: one > foo.debug\n"), std::string::npos);
	EXPECT_EQ(level.set("0"), 0);
	EXPECT_EQ(foo_sites[4].flags, 0u);
	// Sites without a class are never touched.
	EXPECT_EQ(foo_sites[0].flags, 0u);

	// Bits beyond the classes are masked off.
	ClassParam disjoint(DD_CLASS_TYPE_DISJOINT_BITS);
	EXPECT_EQ(disjoint.set("0x5"), 0);
	EXPECT_NE(host_log_take().find("foo.debug: input: 0x5 exceeds mask: 0x3, masking\n"), std::string::npos);
	EXPECT_EQ(foo_sites[4].flags, P);
	EXPECT_EQ(foo_sites[5].flags, 0u);
	EXPECT_EQ(disjoint.get(), "0x1\n");
	EXPECT_EQ(disjoint.set("2"), 0);
	EXPECT_EQ(foo_sites[4].flags, 0u);
	EXPECT_EQ(foo_sites[5].flags, P);

	// Names: +name, -name; unknown names are reported and skipped.
	ClassParam names(DD_CLASS_TYPE_DISJOINT_NAMES);
	names.bits = 2; // FOO_EXTRA on, as left above
	EXPECT_EQ(names.set("+FOO_CORE,-FOO_EXTRA,NOPE\n"), 0);
	EXPECT_NE(host_log_take().find("NOPE unknown to foo.debug\n"), std::string::npos);
	EXPECT_EQ(names.bits, 1ul);
	EXPECT_EQ(foo_sites[4].flags, P);
	EXPECT_EQ(foo_sites[5].flags, 0u);

	// Level names: a name turns on that class and those below it.
	ClassParam lnames(DD_CLASS_TYPE_LEVEL_NAMES);
	lnames.lvl = 1; // FOO_CORE on, as left above
	EXPECT_EQ(lnames.set("FOO_EXTRA"), 0);
	EXPECT_EQ(lnames.lvl, 2u);
	EXPECT_EQ(foo_sites[5].flags, P);
	EXPECT_EQ(lnames.set("-FOO_CORE"), 0);
	EXPECT_EQ(lnames.lvl, 0u);
	EXPECT_EQ(foo_sites[4].flags, 0u);
	EXPECT_EQ(foo_sites[5].flags, 0u);
	EXPECT_EQ(lnames.get(), "0\n");

	ClassParam bad((enum class_map_type)7);
	EXPECT_EQ(bad.set("1"), -EINVAL);
	EXPECT_NE(host_log_take().find("foo.debug: bad map type: 7\n"), std::string::npos);
	EXPECT_EQ(bad.get(), "error");
}

TEST_F(DynamicDebug, PrintPrefixes)
{
	int pid = task_pid_nr(current);
	char expect[128];

	// [tid] module:line: for the flags t, m and l.
	EXPECT_EQ(exec("func probe_fn =ptml"), 1);
	__dynamic_pr_debug(&foo_sites[0], "probing %s\n", "disk");
	snprintf(expect, sizeof(expect), "\0017[%d] foo:57: probing disk\n", pid);
	EXPECT_EQ(host_log_take(), expect);

	EXPECT_EQ(exec("func probe_fn =pf"), 1);
	__dynamic_pr_debug(&foo_sites[0], "x\n");
	EXPECT_EQ(host_log_take(), "\0017probe_fn: x\n");

	EXPECT_EQ(exec("func probe_fn =pt"), 1);
	__dynamic_pr_debug(&foo_sites[0], "x\n");
	snprintf(expect, sizeof(expect), "\0017[%d] x\n", pid);
	EXPECT_EQ(host_log_take(), expect);

	// The prefix is cut to 63 characters.
	static const char long_fn[] = "a_function_name_long_enough_to_overflow_the_prefix_buffer_of_64";
	struct _ddebug site = { FOO, long_fn, "f.c", "y\n", 7, NOCLS, P | M | F | L };
	__dynamic_pr_debug(&site, "y\n");
	std::string line = host_log_take();
	std::string prefix = std::string("foo:") + long_fn + ":7: ";
	EXPECT_EQ(line, "\0017" + prefix.substr(0, 63) + "y\n");

	// Network devices: template names, registration states.
	struct net_device nd = {};
	strcpy(nd.name, "eth%d");
	nd.reg_state = NETREG_UNINITIALIZED;
	__dynamic_netdev_dbg(&site, &nd, "up\n");
	EXPECT_EQ(host_log_take(), "\0017(unnamed net_device) (uninitialized): up\n");
	strcpy(nd.name, "eth0");
	nd.reg_state = NETREG_REGISTERED;
	__dynamic_netdev_dbg(&site, &nd, "up\n");
	EXPECT_EQ(host_log_take(), "\0017eth0: up\n");
	__dynamic_netdev_dbg(&site, nullptr, "up\n");
	EXPECT_EQ(host_log_take(), "\0017(NULL net_device): up\n");
	__dynamic_dev_dbg(&site, nullptr, "z\n");
	EXPECT_EQ(host_log_take(), "\0017(NULL device *): z\n");
}

// The image's sites and the "dyndbg" boot options, in a child process:
// start-up registration happens once.
// A class of this file's own module, registered at start-up with its sites.
DECLARE_DYNDBG_CLASSMAP(boot_classes, DD_CLASS_TYPE_DISJOINT_BITS, 0, "DT_ONE");

void boot_options_child()
{
	strcpy(boot_command_line, "console=ttyS0 dyndbg_test.dyndbg dyndbg=\"func nosuch +p\" quiet");
	EXPECT_EQ(dynamic_debug_init(), 0);
	EXPECT_EQ(dynamic_debug_init_control(), 0);
	// This file's site (below) belongs to module dyndbg_test, and the
	// module-prefixed option enabled it.
	char q[] = "module dyndbg_test +_";
	EXPECT_GE(ddebug_exec_queries(q, nullptr), 1);
	host_log_take();
	DEFINE_DYNAMIC_DEBUG_METADATA(probe_site, "boot %d\n");
	if (DYNAMIC_DEBUG_BRANCH(probe_site))
		__dynamic_pr_debug(&probe_site, "boot %d\n", 1);
	EXPECT_EQ(host_log_take(), "\0017boot 1\n");
	// pr_debug is such a site too.
	pr_debug("boot pr_debug %d\n", 2);
	EXPECT_EQ(host_log_take(), "\0017boot pr_debug 2\n");
	// And the kernel code's debug prints are in the registered tables.
	char kq[] = "file kobject.cpp +_";
	EXPECT_GE(ddebug_exec_queries(kq, nullptr), 1);

	// The class map was attached to the module's table: the class site
	// is reachable by its name only.
	DEFINE_DYNAMIC_DEBUG_METADATA_CLS(class_site, 0, "class %d\n");
	EXPECT_FALSE(DYNAMIC_DEBUG_BRANCH(class_site));
	char cq[] = "class DT_ONE +p";
	EXPECT_EQ(ddebug_exec_queries(cq, nullptr), 1);
	EXPECT_TRUE(DYNAMIC_DEBUG_BRANCH(class_site));
	EXPECT_EQ(boot_classes.length, 1);
}

TEST(DynamicDebugInit, BootOptionsAfterRegistration)
{
	EXPECT_EXIT(
		{
			boot_options_child();
			exit(::testing::Test::HasFailure() ? 1 : 0);
		},
		::testing::ExitedWithCode(0), "");
}

} // namespace
