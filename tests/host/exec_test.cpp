// Program execution without an address space: the argument limit, the
// "#!" line and the ELF header tables.
#include "kernel_test.h"
#include <string>
#include "fs/exec_internal.h"

namespace {

struct StackLimitCase {
	const char *name;
	unsigned long rlim_cur;
	int argc, envc;
	int ret;
	unsigned long room; // p - argmin when it passes
};

TEST(Exec, ArgumentLimitFollowsTheStackLimit)
{
	const unsigned long MiB = 1UL << 20;
	const StackLimitCase cases[] = {
		{ "8 MiB gives 2 MiB", 8 * MiB, 1, 0, 0, 2 * MiB - 4 },
		{ "64 MiB gives 6 MiB", 64 * MiB, 1, 0, 0, 6 * MiB - 4 },
		{ "unlimited gives 6 MiB", ~0UL, 1, 0, 0, 6 * MiB - 4 },
		{ "256 KiB gives 128 KiB", 256 * 1024, 1, 0, 0, 128 * 1024 - 4 },
		{ "no stack at all still 128 KiB", 0, 1, 0, 0, 128 * 1024 - 4 },
		{ "empty argv counts as one", 8 * MiB, 0, 2, 0, 2 * MiB - 12 },
		{ "pointers take their room", 8 * MiB, 1000, 24, 0, 2 * MiB - 4096 },
		{ "pointers filling the limit", 256 * 1024, 32768, 0, -E2BIG, 0 },
		{ "pointers one short of it", 256 * 1024, 32767, 0, 0, 4 },
	};
	for (const auto &c : cases) {
		struct telvo_binprm bprm = {};

		bprm.p = 0xBF000000UL - 4;
		bprm.rlim_stack.rlim_cur = c.rlim_cur;
		bprm.argc = c.argc;
		bprm.envc = c.envc;
		EXPECT_EQ(bprm_stack_limits_of(&bprm), c.ret) << c.name;
		if (!c.ret)
			EXPECT_EQ(bprm.p - bprm.argmin, c.room) << c.name;
	}
}

struct ScriptCase {
	const char *name;
	std::string head; // zero-filled to 256 bytes
	int ret;
	const char *interp, *arg; // arg null: none
};

std::string filled(std::string start, char fill, size_t to = BINPRM_BUF_SIZE)
{
	start.resize(to, fill);
	return start;
}

TEST(Exec, ScriptLines)
{
	const ScriptCase cases[] = {
		{ "name and argument", "#!/bin/sh -x -e\nexit\n", 0, "/bin/sh", "-x -e" },
		{ "no argument", "#!/bin/sh\n", 0, "/bin/sh", nullptr },
		{ "blanks before the name", "#! \t/bin/sh\n", 0, "/bin/sh", nullptr },
		{ "tab before the argument", "#!/bin/sh\t-e\n", 0, "/bin/sh", "-e" },
		{ "trailing blanks and tabs dropped", "#!/bin/sh  -x \t \n", 0, "/bin/sh", "-x" },
		{ "trailing blanks after the name", "#!/bin/sh \t\n", 0, "/bin/sh", nullptr },
		{ "inner blanks kept", "#!/usr/bin/env a  b\tc\n", 0, "/usr/bin/env", "a  b\tc" },
		{ "a zero byte ends the line", std::string("#!/bin/sh\0-x\n", 13), 0, "/bin/sh", nullptr },
		{ "not a script", "#/bin/sh\n", -ENOEXEC, nullptr, nullptr },
		{ "ELF head", "\177ELF\1\1\1", -ENOEXEC, nullptr, nullptr },
		{ "only the marker", "#!\n", -ENOEXEC, nullptr, nullptr },
		{ "only blanks", "#!  \t \n", -ENOEXEC, nullptr, nullptr },
		{ "only blanks filling the head", filled("#!", ' '), -ENOEXEC, nullptr, nullptr },
		{ "a name filling the head", filled("#!/", 'a'), -ENOEXEC, nullptr, nullptr },
		{ "a name with no line feed, ended by a blank", filled("#!/bin/sh ", 'x'), 0, "/bin/sh",
		  nullptr /* checked below */ },
		{ "a name with no line feed, ended by the zero fill", "#!/bin/sh", 0, "/bin/sh", nullptr },
		{ "only the marker and blanks, zero-filled", "#!   ", 0, "", nullptr },
	};
	for (const auto &c : cases) {
		char buf[BINPRM_BUF_SIZE] = {};
		struct script_line line;

		memcpy(buf, c.head.data(), c.head.size() < sizeof(buf) ? c.head.size() : sizeof(buf));
		ASSERT_EQ(script_parse_line(buf, &line), c.ret) << c.name;
		if (c.ret)
			continue;
		// Cut as the script format does.
		bool has_arg = line.arg >= 0;
		buf[line.end] = '\0';
		buf[line.name_end] = '\0';
		EXPECT_STREQ(buf + line.name, c.interp) << c.name;
		if (c.arg)
			EXPECT_TRUE(has_arg && !strcmp(buf + line.arg, c.arg)) << c.name;
		else if (!c.head.starts_with("#!/bin/sh x"))
			EXPECT_TRUE(!has_arg || c.head.size() == BINPRM_BUF_SIZE) << c.name;
	}

	// Without a line feed the argument runs to index 254.
	char buf[BINPRM_BUF_SIZE];
	std::string head = filled("#!/bin/sh ", 'x');
	memcpy(buf, head.data(), sizeof(buf));
	struct script_line line;
	ASSERT_EQ(script_parse_line(buf, &line), 0);
	EXPECT_EQ(line.arg, 10);
	EXPECT_EQ(line.end, BINPRM_BUF_SIZE - 1);
}

TEST(Exec, ElfHeaderTables)
{
	struct {
		u16 phentsize, phnum;
		unsigned int size;
	} tables[] = {
		{ 32, 1, 32 }, { 32, 128, 4096 }, { 32, 129, 0 }, { 32, 0, 0 }, { 33, 1, 0 }, { 56, 1, 0 }, { 0, 0, 0 },
	};
	for (const auto &t : tables) {
		struct elf32_hdr eh = {};

		eh.e_phentsize = t.phentsize;
		eh.e_phnum = t.phnum;
		EXPECT_EQ(elf_phdr_table_size(&eh), t.size) << t.phentsize << " x " << t.phnum;
	}
	EXPECT_FALSE(elf_interp_size_ok(0));
	EXPECT_FALSE(elf_interp_size_ok(1));
	EXPECT_TRUE(elf_interp_size_ok(2));
	EXPECT_TRUE(elf_interp_size_ok(4096));
	EXPECT_FALSE(elf_interp_size_ok(4097));
}

} // namespace
