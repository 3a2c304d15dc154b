// The registry of file-system types.
#include <cstdarg>
#include "vfs_fixture.h"
#include <telvo/seq_file.h>
#include <telvo/kmod.h>
#include <telvo/sprintf.h>

// The module loader of these tests: records each request and answers
// with request_result.
std::vector<std::string> module_requests;
int request_result = -ENOENT;

extern "C" int __request_module(bool wait, const char *fmt, ...)
{
	char name[64];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(name, sizeof(name), fmt, ap);
	va_end(ap);
	module_requests.push_back(name);
	return request_result;
}

namespace {

std::string proc_filesystems()
{
	char buf[512];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf);
	EXPECT_EQ(filesystems_proc_show(&m, nullptr), 0);
	return std::string(buf, m.count);
}

TEST(FsRegistry, NamesMatchOverTheirWholeLengthAndSubtypesNeedTheFlag)
{
	struct Case {
		const char *lookup;
		int ab_flags;
		bool found;
	} cases[] = {
		{ "ab", 0, true },
		{ "abc", 0, false },
		{ "a", 0, false },
		{ "ab.x", 0, false },
		{ "ab.x", FST_HAS_SUBTYPE, true },
		{ "ab.", FST_HAS_SUBTYPE, true },
		{ "a.b", FST_HAS_SUBTYPE, false },
	};
	for (const Case &c : cases) {
		TestFsType ab("ab", c.ab_flags);
		struct file_system_type *fs = get_fs_type(c.lookup);
		EXPECT_EQ(fs, c.found ? &ab.type : nullptr) << c.lookup << " flags " << c.ab_flags;
		if (fs)
			put_filesystem(fs);
	}
}

TEST(FsRegistry, AbsentNameAsksForItsModuleOncePerLookup)
{
	TestFsType t("present");
	module_requests.clear();
	struct file_system_type *fs = get_fs_type("present");
	EXPECT_EQ(fs, &t.type);
	put_filesystem(fs);
	EXPECT_TRUE(module_requests.empty());

	EXPECT_EQ(get_fs_type("absent.sub"), nullptr);
	EXPECT_EQ(module_requests, std::vector<std::string>{ "fs-absent" });

	// The loader says yes, but no type appears: one warning per boot.
	request_result = 0;
	host_log_take();
	EXPECT_EQ(get_fs_type("ghost"), nullptr);
	EXPECT_EQ(get_fs_type("ghost"), nullptr);
	EXPECT_EQ(module_requests.size(), 3u);
	// Once per boot: a repeated run of the tests sees none.
	static bool warned;
	EXPECT_EQ(host_log_take(), warned ? "" : "\0014request_module fs-ghost succeeded, but still no fs?\n");
	warned = true;
	request_result = -ENOENT;
}

TEST(FsRegistry, SecondRegistrationIsBusyAndRemovalFreesTheName)
{
	TestFsType first("first"), last("last");
	// first.next is set (last follows it); last's name is taken.
	EXPECT_EQ(register_filesystem(&first.type), -EBUSY);
	EXPECT_EQ(register_filesystem(&last.type), -EBUSY);
	struct file_system_type other = {};
	other.name = "last";
	EXPECT_EQ(register_filesystem(&other), -EBUSY);

	EXPECT_EQ(unregister_filesystem(&last.type), 0);
	EXPECT_EQ(unregister_filesystem(&last.type), -EINVAL);
	EXPECT_EQ(get_fs_type("last"), nullptr);
	EXPECT_EQ(register_filesystem(&other), 0);
	EXPECT_EQ(get_fs_type("last"), &other);
	EXPECT_EQ(unregister_filesystem(&other), 0);
	EXPECT_EQ(register_filesystem(&last.type), 0);
}

TEST(FsRegistry, ListingKeepsRegistrationOrderAndMarksDeviceLessTypes)
{
	TestFsType a("zeta"), b("alpha", FST_REQUIRES_DEV), c("mid");
	EXPECT_EQ(proc_filesystems(), "nodev\tzeta\n\talpha\nnodev\tmid\n");
}

TEST(FsRegistry, DeviceNameListStopsWhereTheBufferEnds)
{
	TestFsType a("ext4", FST_REQUIRES_DEV), b("tmp"), c("vfat", FST_REQUIRES_DEV);
	char buf[16];
	memset(buf, 'x', sizeof(buf));
	host_log_take();
	EXPECT_EQ(list_bdev_fs_names(buf, 11), 2);
	EXPECT_EQ(std::string(buf, 11), std::string("ext4\0vfat\0\0", 11));
	EXPECT_EQ(host_log_take(), "");

	// One byte short of both names.
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(list_bdev_fs_names(buf, 9), 1);
	EXPECT_EQ(std::string(buf, 6), std::string("ext4\0\0", 6));
	EXPECT_EQ(host_log_take(), "\0014list_bdev_fs_names: truncating file system list\n");
}

} // namespace
