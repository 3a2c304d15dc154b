// The pure rules of /proc: process-number names, entry order, mount option
// values, state letters, signal-set digits, tty numbers, and the cmdline
// text over a fake address space.
#include "kernel_test.h"
#include "fs/proc/names.h"
#include "fs/proc/cmdline.h"
#include <telvo/string.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

unsigned int nti(const char *s) { return name_to_int_len(s, (unsigned int)strlen(s)); }

TEST(ProcNames, NameToInt)
{
	struct {
		const char *name;
		unsigned int want;
	} cases[] = {
		{ "0", 0 },
		{ "7", 7 },
		{ "007", ~0U },
		{ "01", ~0U },
		{ "12a", ~0U },
		{ "+1", ~0U },
		{ "", ~0U },
		{ "4294967279", 4294967279U },
		// The first nine digits reach the bound: refused.
		{ "4294967280", ~0U },
		{ "4294967295", ~0U },
		{ "42949672799", ~0U },
		{ "10000000000", ~0U },
	};
	for (auto &c : cases)
		EXPECT_EQ(nti(c.name), c.want) << c.name;
}

TEST(ProcNames, MapFilesNames)
{
	struct {
		const char *name;
		int ret;
		unsigned long start, end;
	} cases[] = {
		{ "10000-11000", 0, 0x10000, 0x11000 },
		{ "bef00000-bef21000", 0, 0xbef00000, 0xbef21000 },
		{ "BEF00000-bef21000", 0, 0xbef00000, 0xbef21000 },
		{ "0-0", 0, 0, 0 },
		{ "0-1000", 0, 0, 0x1000 },
		{ "-1000", 0, 0, 0x1000 },
		{ "1000-", 0, 0x1000, 0 },
		{ "ffffffff-ffffffff", 0, 0xffffffffUL, 0xffffffffUL },
		{ "010000-11000", -1, 0, 0 },
		{ "10000-011000", -1, 0, 0 },
		{ "00-1000", -1, 0, 0 },
		{ "1000-00", -1, 0, 0 },
		{ "100000000-200000000", -1, 0, 0 },
		{ "1000-100000000", -1, 0, 0 },
		{ "1000", -1, 0, 0 },
		{ "1000-2000x", -1, 0, 0 },
		{ "1000_2000", -1, 0, 0 },
		{ "1000-2000-3000", -1, 0, 0 },
		{ "", -1, 0, 0 },
	};
	for (auto &c : cases) {
		unsigned long start = 7, end = 7;
		int ret = proc_map_files_name(c.name, (unsigned int)strlen(c.name), &start, &end);
		EXPECT_EQ(ret, c.ret) << c.name;
		if (!c.ret && !ret) {
			EXPECT_EQ(start, c.start) << c.name;
			EXPECT_EQ(end, c.end) << c.name;
		}
	}
}

TEST(ProcNames, EntryOrderIsLengthThenBytes)
{
	std::vector<std::string> names = { "bb", "a", "ccc", "b" };
	std::sort(names.begin(), names.end(), [](const std::string &x, const std::string &y) {
		return proc_name_cmp((unsigned int)x.size(), x.data(), (unsigned int)y.size(), y.data()) < 0;
	});
	EXPECT_EQ(names, (std::vector<std::string>{ "a", "b", "bb", "ccc" }));
	EXPECT_EQ(proc_name_cmp(2, "ab", 2, "ab"), 0);
	EXPECT_LT(proc_name_cmp(2, "zz", 3, "aaa"), 0);
}

TEST(ProcNames, HidepidValues)
{
	struct {
		const char *value;
		int want;
	} cases[] = {
		{ "0", HIDEPID_OFF },	   { "off", HIDEPID_OFF },	  { "1", HIDEPID_NO_ACCESS },
		{ "noaccess", HIDEPID_NO_ACCESS }, { "2", HIDEPID_INVISIBLE }, { "0x2", HIDEPID_INVISIBLE },
		{ "02", HIDEPID_INVISIBLE },   { "invisible", HIDEPID_INVISIBLE }, { "4", HIDEPID_NOT_PTRACEABLE },
		{ "ptraceable", HIDEPID_NOT_PTRACEABLE }, { "3", -1 },	  { "Invisible", -1 },
		{ "", -1 },		   { "0x", -1 },		  { "08", -1 },
	};
	for (auto &c : cases)
		EXPECT_EQ(proc_hidepid_value(c.value), c.want) << c.value;
}

TEST(ProcNames, SubsetValues)
{
	struct {
		const char *value;
		int want;
		const char *bad;
	} cases[] = {
		{ "pid", PROC_PIDONLY_ON, nullptr },
		{ "pid,,pid", PROC_PIDONLY_ON, nullptr },
		{ ",", PROC_PIDONLY_OFF, nullptr },
		{ "pid,sys", -1, "sys" },
		{ "Pid", -1, "Pid" },
	};
	for (auto &c : cases) {
		char buf[32];
		strcpy(buf, c.value);
		const char *bad = nullptr;
		EXPECT_EQ(proc_subset_value(buf, &bad), c.want) << c.value;
		if (c.bad)
			EXPECT_STREQ(bad, c.bad) << c.value;
	}
}

TEST(ProcStatus, StateIndex)
{
	struct {
		unsigned int state, exit_state, want;
	} cases[] = {
		{ 0x0, 0, 0 },	       // R
		{ 0x1, 0, 1 },	       // S
		{ 0x2, 0, 2 },	       // D
		{ 0x4, 0, 3 },	       // T
		{ 0x8, 0, 4 },	       // t
		{ 0x0, 0x10, 5 },      // X
		{ 0x0, 0x20, 6 },      // Z
		{ 0x40, 0, 7 },	       // P
		{ 0x402, 0, 8 },       // I: uninterruptible without load
		{ 0x1000, 0, 2 },      // blocked on a sleeping spinlock: D
		{ 0x1001, 0, 2 },
		{ 0x8402, 0, 2 },      // frozen: D even when idle
		{ 0x102, 0, 2 },       // killable is still D
	};
	for (auto &c : cases)
		EXPECT_EQ(proc_task_state_index(c.state, c.exit_state), c.want) << std::hex << c.state;
}

TEST(ProcStatus, SignalSetDigits)
{
	struct {
		u32 sig[2];
		const char *want;
	} cases[] = {
		{ { 0, 0 }, "0000000000000000" },
		{ { 0x1, 0 }, "0000000000000001" },	   // signal 1
		{ { 0x100, 0 }, "0000000000000100" },	   // signal 9
		{ { 0x80000000u, 0 }, "0000000080000000" }, // signal 32
		{ { 0, 0x1 }, "0000000100000000" },	   // signal 33
		{ { 0, 0x80000000u }, "8000000000000000" }, // signal 64
		{ { 0xfffffeffu, 0xffffffffu }, "fffffffffffffeff" },
	};
	for (auto &c : cases) {
		char out[17];
		proc_sigset_hex(c.sig, out);
		EXPECT_STREQ(out, c.want);
	}
}

TEST(ProcStatus, TtyNumber)
{
	EXPECT_EQ(proc_tty_nr(4, 1), 0x401);
	EXPECT_EQ(proc_tty_nr(136, 0), 136 << 8);
	// Minor bits above the low byte move up by 12.
	EXPECT_EQ(proc_tty_nr(136, 0x123), 0x23 | (136 << 8) | (0x100 << 12));
}

// An address space of bytes at addresses; anonymous memory everywhere.
struct FakeMem {
	std::map<unsigned long, char> bytes;
	size_t reads = 0;

	void put(unsigned long addr, const std::string &s)
	{
		for (size_t i = 0; i < s.size(); i++)
			bytes[addr + i] = s[i];
	}
	int read(unsigned long addr, void *buf, int len)
	{
		reads++;
		int n = 0;
		for (; n < len; n++) {
			auto it = bytes.find(addr + (unsigned long)n);
			if (it == bytes.end())
				break;
			((char *)buf)[n] = it->second;
		}
		return n;
	}
	size_t copy_out(char *dst, const void *src, size_t n)
	{
		memcpy(dst, src, n);
		return 0;
	}
};

constexpr unsigned long ARGS = 0x1000;

std::string read_all(FakeMem &mem, proc_cmdline_bounds b, size_t chunk)
{
	static char page[PROC_CMDLINE_CHUNK];
	std::string out;
	unsigned long pos = 0;
	for (;;) {
		char buf[8192];
		ssize_t n = proc_cmdline_read(mem, b, buf, chunk, pos, page);
		EXPECT_GE(n, 0);
		if (n <= 0)
			break;
		out.append(buf, (size_t)n);
		pos += (unsigned long)n;
	}
	return out;
}

TEST(ProcCmdline, PlainArgumentsStopAtTheirEnd)
{
	FakeMem mem;
	std::string args("ls\0-l\0/tmp\0", 11);
	std::string env("HOME=/\0", 7);
	mem.put(ARGS, args);
	mem.put(ARGS + args.size(), env);
	proc_cmdline_bounds b = { ARGS, ARGS + args.size(), ARGS + args.size(), ARGS + args.size() + env.size() };
	EXPECT_EQ(read_all(mem, b, 4096), args);
	// Small reads give the same bytes as one read.
	for (size_t chunk : { 1, 2, 3, 7 })
		EXPECT_EQ(read_all(mem, b, chunk), args) << chunk;
	// Past the arguments: nothing.
	static char page[PROC_CMDLINE_CHUNK];
	char buf[16];
	EXPECT_EQ(proc_cmdline_read(mem, b, buf, sizeof(buf), args.size(), page), 0);
	// Not started yet.
	proc_cmdline_bounds unstarted = b;
	unstarted.env_end = 0;
	EXPECT_EQ(proc_cmdline_read(mem, unstarted, buf, sizeof(buf), 0, page), 0);
}

TEST(ProcCmdline, RewrittenTitleRunsIntoAdjacentEnvironment)
{
	FakeMem mem;
	// The program wrote a long title over its arguments and environment.
	std::string args(8, 'x');
	mem.put(ARGS, args);
	std::string title = "daemon: worker process";
	mem.put(ARGS, title);
	mem.put(ARGS + title.size(), std::string("\0junk", 5));
	unsigned long arg_end = ARGS + 8;
	proc_cmdline_bounds b = { ARGS, arg_end, arg_end, ARGS + 64 };
	std::string want = title + std::string(1, '\0');
	EXPECT_EQ(read_all(mem, b, 4096), want);
	for (size_t chunk : { 1, 5 })
		EXPECT_EQ(read_all(mem, b, chunk), want) << chunk;
}

TEST(ProcCmdline, NonAdjacentEnvironmentLimitsTheTitle)
{
	FakeMem mem;
	std::string title = "a-much-longer-title";
	mem.put(ARGS, title + std::string(1, '\0'));
	unsigned long arg_end = ARGS + 8;
	// The environment lives elsewhere: reads stop at the argument end.
	proc_cmdline_bounds b = { ARGS, arg_end, ARGS + 0x800, ARGS + 0x900 };
	EXPECT_EQ(read_all(mem, b, 4096), title.substr(0, 8));
}

} // namespace
