// The mount-parameter parser as one table of cases, and the message ring
// of a context.
#include <string>
#include <vector>
#include "vfs_fixture.h"
#include <telvo/fs_parser.h>
#include <telvo/slab.h>

namespace {

enum { Opt_flag, Opt_neg, Opt_bool, Opt_oct, Opt_num, Opt_fd, Opt_mode, Opt_old, Opt_s, Opt_val };

const struct constant_table modes[] = { { "fast", 1 }, { "safe", 2 }, {} };

const struct fs_parameter_spec spec[] = {
	fsparam_flag("plain", Opt_flag),
	fsparam_flag_no("acl", Opt_neg),
	fsparam_bool("sync", Opt_bool),
	fsparam_u32oct("umask", Opt_oct),
	fsparam_u32("size", Opt_num),
	fsparam_fd("fd", Opt_fd),
	fsparam_enum("mode", Opt_mode, modes),
	__fsparam(fs_param_is_string, "old", Opt_old, FSP_DEPRECATED, nullptr),
	fsparam_s32("shift", Opt_s),
	// A valued row sharing its name with a flag row.
	fsparam_string("plain", Opt_val),
	{},
};

struct Log {
	struct fc_log ring = {};
	struct p_log p = { "testfs", &ring };
	~Log()
	{
		for (int i = 0; i < 8; i++)
			if (ring.need_free & (1 << i))
				kfree(ring.buffer[i]);
	}
	std::string last() const { return ring.head == ring.tail ? "" : ring.buffer[(u8)(ring.head - 1) % 8]; }
	int count() const { return (u8)(ring.head - ring.tail); }
};

TEST(FsParse, Table)
{
	struct Case {
		const char *key;
		const char *value; // null: a flag
		int ret;
		u64 result;
		bool negated;
		const char *message;
	} cases[] = {
		{ "umask", "17", Opt_oct, 15, false, nullptr },
		{ "size", "0x1f", Opt_num, 31, false, nullptr },
		{ "size", "017", Opt_num, 15, false, nullptr },
		{ "size", "12\n", Opt_num, 12, false, nullptr },
		{ "size", "12x", -EINVAL, 0, false, "e testfs: Bad value for 'size'\n" },
		{ "size", "12\n\n", -EINVAL, 0, false, "e testfs: Bad value for 'size'\n" },
		{ "size", "4294967296", -EINVAL, 0, false, "e testfs: Bad value for 'size'\n" },
		{ "size", "", -EINVAL, 0, false, "e testfs: Bad value for 'size'\n" },
		{ "fd", "2147483647", Opt_fd, 2147483647, false, nullptr },
		{ "fd", "2147483648", -EINVAL, 0, false, "e testfs: Bad value for 'fd'\n" },
		{ "fd", "-1", -EINVAL, 0, false, "e testfs: Bad value for 'fd'\n" },
		{ "fd", "", -EINVAL, 0, false, "e testfs: Bad value for 'fd'\n" },
		{ "sync", "yes", Opt_bool, 1, false, nullptr },
		{ "sync", "0", Opt_bool, 0, false, nullptr },
		{ "sync", "Yes", -EINVAL, 0, false, "e testfs: Bad value for 'sync'\n" },
		{ "sync", "on", -EINVAL, 0, false, "e testfs: Bad value for 'sync'\n" },
		{ "sync", nullptr, -EINVAL, 0, false, "e testfs: Bad value for 'sync'\n" },
		{ "acl", nullptr, Opt_neg, 1, false, nullptr },
		{ "noacl", nullptr, Opt_neg, 0, true, nullptr },
		{ "noplain", nullptr, -519, 0, false, nullptr },
		{ "no", nullptr, -519, 0, false, nullptr },
		{ "acl", "x", -EINVAL, 0, false, "e testfs: Unexpected value for 'acl'\n" },
		{ "plain", nullptr, Opt_flag, 1, false, nullptr },
		{ "plain", "v", Opt_val, 0, false, nullptr },
		{ "mode", "safe", Opt_mode, 2, false, nullptr },
		{ "mode", "SAFE", -EINVAL, 0, false, "e testfs: Bad value for 'mode'\n" },
		{ "shift", "-3", Opt_s, (u64)(u32)-3, false, nullptr },
		{ "old", "v", Opt_old, 0, false, "w testfs: Deprecated parameter 'old'\n" },
		{ "unknown", "v", -519, 0, false, nullptr },
	};
	for (const auto &c : cases) {
		Log log;
		std::string value = c.value ? c.value : "";
		struct fs_parameter param = {};
		param.key = c.key;
		param.type = c.value ? fs_value_is_string : fs_value_is_flag;
		param.string = c.value ? value.data() : nullptr;
		param.size = value.size();
		struct fs_parse_result result;
		memset(&result, 0xff, sizeof(result));
		int ret = __fs_parse(&log.p, spec, &param, &result);
		EXPECT_EQ(ret, c.ret) << c.key << "=" << value;
		if (ret >= 0) {
			u64 got = c.ret == Opt_neg || c.ret == Opt_flag || c.ret == Opt_bool ? result.boolean
				  : c.ret == Opt_s ? (u32)result.int_32 : c.ret == Opt_val || c.ret == Opt_old
				  ? 0 : result.uint_32;
			EXPECT_EQ(got, c.result) << c.key << "=" << value;
			EXPECT_EQ(result.negated, c.negated) << c.key;
		}
		EXPECT_EQ(log.last(), c.message ? c.message : "") << c.key << "=" << value;
	}
	EXPECT_EQ(lookup_constant(modes, "fast", -1), 1);
	EXPECT_EQ(lookup_constant(modes, "slow", -1), -1);
}

TEST(FsContextLog, NinthMessageDropsTheOldest)
{
	Log log;
	for (int i = 1; i <= 9; i++)
		logfc(log.p.log, i % 2 ? "testfs" : nullptr, 'e', "message %d", i);
	EXPECT_EQ(log.count(), 8);
	EXPECT_EQ(std::string(log.ring.buffer[log.ring.tail % 8]), "e message 2\n");
	EXPECT_EQ(log.last(), "e testfs: message 9\n");

	// Without a ring the message goes to the kernel log.
	host_log_take();
	logfc(nullptr, "testfs", 'w', "warned");
	EXPECT_EQ(host_log_take(), "\0014testfs: warned\n");
}

// What the filesystem's own handler saw.
std::vector<std::string> seen;
int record_param(struct fs_context *fc, struct fs_parameter *param)
{
	if (strcmp(param->key, "mine") && strcmp(param->key, "a") && strcmp(param->key, "b"))
		return -ENOPARAM;
	seen.push_back(std::string(param->key) + (param->type == fs_value_is_string ? "=" + std::string(param->string) : ""));
	return 0;
}
const struct fs_context_operations record_ops = { .parse_param = record_param };

struct Context {
	struct file_system_type type = {};
	struct fs_context fc = {};
	Log log;
	Context()
	{
		type.name = "testfs";
		fc.ops = &record_ops;
		fc.fs_type = &type;
		fc.log = log.p;
		seen.clear();
	}
	~Context() { kfree(fc.source); }
};

TEST(FsContextParam, SharedFlagsSourceAndUnknownKeys)
{
	Context c;
	EXPECT_EQ(vfs_parse_fs_string(&c.fc, "ro", nullptr, 0), 0);
	EXPECT_EQ(c.fc.sb_flags & SBF_READONLY, (unsigned)SBF_READONLY);
	EXPECT_EQ(vfs_parse_fs_string(&c.fc, "rw", nullptr, 0), 0);
	EXPECT_EQ(c.fc.sb_flags & SBF_READONLY, 0u);
	EXPECT_EQ(c.fc.sb_flags_mask & SBF_READONLY, (unsigned)SBF_READONLY);
	// A shared key is a flag whatever its value.
	EXPECT_EQ(vfs_parse_fs_string(&c.fc, "ro", "x", 1), 0);
	EXPECT_EQ(c.fc.sb_flags & SBF_READONLY, (unsigned)SBF_READONLY);
	EXPECT_EQ(vfs_parse_fs_string(&c.fc, "sync", nullptr, 0), 0);
	EXPECT_EQ(vfs_parse_fs_string(&c.fc, "async", nullptr, 0), 0);
	EXPECT_EQ(c.fc.sb_flags & SBF_SYNCWRITE, 0u);
	EXPECT_TRUE(seen.empty());

	EXPECT_EQ(vfs_parse_fs_string(&c.fc, "source", nullptr, 0), -EINVAL);
	EXPECT_EQ(c.log.last(), "e Non-string source\n");
	EXPECT_EQ(vfs_parse_fs_string(&c.fc, "source", "/dev/x", 6), 0);
	EXPECT_STREQ(c.fc.source, "/dev/x");
	EXPECT_EQ(vfs_parse_fs_string(&c.fc, "source", "/dev/y", 6), -EINVAL);
	EXPECT_EQ(c.log.last(), "e Multiple sources\n");
	EXPECT_EQ(vfs_parse_fs_string(&c.fc, "zzz", "1", 1), -EINVAL);
	EXPECT_EQ(c.log.last(), "e testfs: Unknown parameter 'zzz'\n");
	EXPECT_EQ(vfs_parse_fs_string(&c.fc, "mine", "v", 1), 0);
	EXPECT_EQ(seen, (std::vector<std::string>{ "mine=v" }));
}

TEST(FsContextParam, MonolithicTextSkipsEmptyPieces)
{
	Context c;
	char text[] = ",,a,=x,b=c,";
	EXPECT_EQ(generic_parse_monolithic(&c.fc, text), 0);
	EXPECT_EQ(seen, (std::vector<std::string>{ "a", "b=c" }));
	EXPECT_EQ(generic_parse_monolithic(&c.fc, nullptr), 0);
	char bad[] = "a,unknown,b";
	seen.clear();
	EXPECT_EQ(generic_parse_monolithic(&c.fc, bad), -EINVAL);
	EXPECT_EQ(seen, (std::vector<std::string>{ "a" }));
}

} // namespace
