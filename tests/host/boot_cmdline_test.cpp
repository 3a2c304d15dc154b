// The boot command line: early options, the main pass over the real setup
// table, and the words that reach the first program as arguments and
// environment entries, with the deferred panic when the vectors overflow.
#include "kernel_test.h"
#include <algorithm>
#include <telvo/init.h>
#include <telvo/moduleparam.h>
#include <telvo/memblock.h>
#include <telvo/utsname.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <asm/memory.h>
#include "mm_host.h"

namespace {

std::vector<std::string> earlycon_calls;

int test_earlycon(char *val)
{
	earlycon_calls.push_back(val ? val : "(null)");
	return 0;
}
early_param("earlycon", test_earlycon);

int test_early_twice_a(char *val)
{
	earlycon_calls.push_back(std::string("a:") + (val ? val : "(null)"));
	return 1;
}
early_param("twice", test_early_twice_a);

int test_early_twice_b(char *val)
{
	earlycon_calls.push_back(std::string("b:") + (val ? val : "(null)"));
	return 0;
}
early_param("twice", test_early_twice_b);

bool test_ordinary_seen;
int test_ordinary(char *str)
{
	test_ordinary_seen = true;
	return 1;
}
__setup("testopt=", test_ordinary);

// Physical memory for the block allocations of the command-line code.
constexpr phys_addr_t BASE = 0x10000000;
constexpr phys_addr_t SPAN = 1 << 20;

struct BootCmdlineTest : ::testing::Test {
	static unsigned char *backing;
	phys_addr_t saved_offset = host_phys_offset;
	unsigned long saved_map = host_linear_map;
	char line[1024];

	static void SetUpTestSuite() { backing = new unsigned char[SPAN + PAGE_SIZE]; }
	static void TearDownTestSuite() { delete[] backing; }
	void SetUp() override
	{
		host_mm_shutdown();
		host_phys_offset = BASE;
		host_linear_map = ALIGN((unsigned long)backing, PAGE_SIZE);
		ASSERT_EQ(memblock_add(BASE, SPAN), 0);
		for (auto &p : argv_init)
			p = nullptr;
		for (auto &p : envp_init)
			p = nullptr;
		argv_init[0] = "init";
		envp_init[0] = "HOME=/";
		envp_init[1] = "TERM=telvo";
		panic_later = panic_param = nullptr;
		execute_command = nullptr;
		ramdisk_execute_command = const_cast<char *>("/init");
		earlycon_calls.clear();
		test_ordinary_seen = false;
		host_log_take();
	}
	void TearDown() override
	{
		host_phys_offset = saved_offset;
		host_linear_map = saved_map;
		host_mm_boot();
		host_log_take();
	}
	void boot(const std::string &text)
	{
		snprintf(line, sizeof(line), "%s", text.c_str());
		parse_boot_command_line(line);
	}
	static std::vector<std::string> vec(const char *const *v)
	{
		std::vector<std::string> r;
		for (; *v; v++)
			r.push_back(*v);
		return r;
	}
};
unsigned char *BootCmdlineTest::backing;

using Strings = std::vector<std::string>;

TEST_F(BootCmdlineTest, WordsReachTheFirstProgram)
{
	struct Case {
		const char *line;
		Strings argv, envp;
	} cases[] = {
		{ "a FOO=1 b FOO=2", { "init", "a", "b" }, { "HOME=/", "TERM=telvo", "FOO=2" } },
		// Dotted names of modules that are not built in are dropped.
		{ "foo.bar=1 x", { "init", "x" }, { "HOME=/", "TERM=telvo" } },
		// After "--" every word is an argument.
		{ "-- x=1 y", { "init", "x=1", "y" }, { "HOME=/", "TERM=telvo" } },
		// init= drops the words before it and keeps those after.
		{ "a init=/bin/sh b c", { "init", "b", "c" }, { "HOME=/", "TERM=telvo" } },
		// Prefix matching sends rootwait=1 to user space.
		{ "rootwait=1", { "init" }, { "HOME=/", "TERM=telvo", "rootwait=1" } },
		// A quoted value keeps its blank and loses its quotes.
		{ "V=\"a b\"", { "init" }, { "HOME=/", "TERM=telvo", "V=a b" } },
		// Sysctl aliases wait for do_sysctl_args; known options are consumed.
		{ "hung_task_panic=1 testopt=3 reset_devices", { "init" }, { "HOME=/", "TERM=telvo" } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		SetUp();
		boot(c.line);
		EXPECT_EQ(vec(argv_init), c.argv);
		EXPECT_EQ(vec(envp_init), c.envp);
		EXPECT_EQ(panic_later, nullptr);
	}
	EXPECT_TRUE(test_ordinary_seen);
	EXPECT_EQ(reset_devices, 1);
}

TEST_F(BootCmdlineTest, InitAndRdinitClearEarlierArguments)
{
	boot("a b rdinit=/sbin/x c init=/bin/sh d");
	EXPECT_STREQ(ramdisk_execute_command, "/sbin/x");
	EXPECT_STREQ(execute_command, "/bin/sh");
	EXPECT_EQ(vec(argv_init), (Strings{ "init", "d" }));
}

TEST_F(BootCmdlineTest, ThirtyThreeWordsDeferAPanic)
{
	std::string text;
	for (int i = 0; i < 33; i++)
		text += "w" + std::to_string(i) + " ";
	boot(text);
	EXPECT_STREQ(panic_later, "init");
	EXPECT_STREQ(panic_param, "w32");
	EXPECT_EQ(vec(argv_init).size(), 33u);
	EXPECT_EQ(argv_init[33], nullptr);
	EXPECT_STREQ(argv_init[32], "w31");
}

TEST_F(BootCmdlineTest, ThirtyThreeEnvironmentEntriesDeferAPanic)
{
	std::string text;
	// With HOME and TERM, 31 entries fill the 33 usable slots.
	for (int i = 0; i < 31; i++)
		text += "E" + std::to_string(i) + "=1 ";
	boot(text + "E0=2");
	// A same-name entry still replaces while there is room.
	EXPECT_EQ(panic_later, nullptr);
	EXPECT_STREQ(envp_init[2], "E0=2");
	SetUp();
	boot(text + "LAST=1");
	EXPECT_STREQ(panic_later, "env");
	EXPECT_STREQ(panic_param, "LAST=1");
	EXPECT_EQ(envp_init[33], nullptr);
}

TEST_F(BootCmdlineTest, UnknownWordsAreReported)
{
	boot("a X=1");
	EXPECT_EQ(host_log_take(),
		  "\001" "5Unknown kernel command line parameters \"a X=1\", will be passed to user space.\n");
	SetUp();
	boot("");
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(BootCmdlineTest, EarlyOptionsCallEveryMatchAndConsoleReachesEarlycon)
{
	snprintf(line, sizeof(line), "console=ttyS0 twice=1 rodata");
	parse_early_options(line);
	// Both entries of "twice" run, in table order (set by the compiler).
	std::sort(earlycon_calls.begin() + 1, earlycon_calls.end());
	EXPECT_EQ(earlycon_calls, (Strings{ "ttyS0", "a:1", "b:1" }));
	EXPECT_EQ(host_log_take(), "\001" "4Malformed early option 'twice'\n"
				   "\001" "4Invalid option string for rodata: '(null)'\n");
	// The main pass leaves early options alone: nothing reaches user space.
	boot("twice=1 rodata=on");
	EXPECT_EQ(vec(argv_init), (Strings{ "init" }));
	EXPECT_EQ(vec(envp_init), (Strings{ "HOME=/", "TERM=telvo" }));
}

TEST_F(BootCmdlineTest, HostnameIsCutAt64Characters)
{
	char save[sizeof(init_uts_ns.name.nodename)];
	memcpy(save, init_uts_ns.name.nodename, sizeof(save));
	std::string h64(64, 'h');
	snprintf(line, sizeof(line), "hostname=%s", h64.c_str());
	parse_early_options(line);
	EXPECT_EQ(std::string(init_uts_ns.name.nodename), h64);
	EXPECT_EQ(host_log_take(), "");
	snprintf(line, sizeof(line), "hostname=%sX", h64.c_str());
	parse_early_options(line);
	EXPECT_EQ(std::string(init_uts_ns.name.nodename), h64);
	EXPECT_EQ(host_log_take(), "\001" "4hostname parameter exceeds 64 characters and will be truncated");
	memcpy(init_uts_ns.name.nodename, save, sizeof(save));
}

} // namespace
