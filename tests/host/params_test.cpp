// parse_args over a table of parameters of every standard type: splitting and
// quoting, "-" equal to "_", level bounds, bare names, errors that leave the
// value alone while later words still apply, and the "--" remainder.
#include "kernel_test.h"
#include <telvo/moduleparam.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/mutex.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>

namespace {

struct Values {
	unsigned char byte_v;
	short short_v;
	unsigned short ushort_v;
	int int_v;
	unsigned int uint_v;
	long long_v;
	unsigned long ulong_v;
	unsigned long long ullong_v;
	unsigned int hexint_v;
	char *charp_v;
	char string_buf[8];
	bool bool_v;
	bool enable_only_v;
	bool invbool_v;
	int bint_v;
	int array_v[4];
	unsigned int array_num;
	int level_v;
} v;

const kparam_string string_desc = { sizeof(v.string_buf), v.string_buf };
const kparam_array array_desc = { 4, sizeof(int), &v.array_num, &param_ops_int, v.array_v };

kernel_param make(const char *name, const kernel_param_ops *ops, void *arg, s8 level = -1)
{
	kernel_param kp = {};
	kp.name = name;
	kp.ops = ops;
	kp.perm = 0644;
	kp.level = level;
	kp.arg = arg;
	return kp;
}

std::vector<kernel_param> table()
{
	std::vector<kernel_param> t = {
		make("byte", &param_ops_byte, &v.byte_v),
		make("short", &param_ops_short, &v.short_v),
		make("ushort", &param_ops_ushort, &v.ushort_v),
		make("int", &param_ops_int, &v.int_v),
		make("uint", &param_ops_uint, &v.uint_v),
		make("long", &param_ops_long, &v.long_v),
		make("ulong", &param_ops_ulong, &v.ulong_v),
		make("ullong", &param_ops_ullong, &v.ullong_v),
		make("hexint", &param_ops_hexint, &v.hexint_v),
		make("charp", &param_ops_charp, &v.charp_v),
		make("string", &param_ops_string, nullptr),
		make("bool", &param_ops_bool, &v.bool_v),
		make("enable_only", &param_ops_bool_enable_only, &v.enable_only_v),
		make("invbool", &param_ops_invbool, &v.invbool_v),
		make("bint", &param_ops_bint, &v.bint_v),
		make("array", &param_array_ops, nullptr),
		make("foo-bar", &param_ops_int, &v.int_v),
		make("level6", &param_ops_int, &v.level_v, 6),
	};
	t[10].str = &string_desc;
	t[15].arr = &array_desc;
	return t;
}

struct Unknown {
	std::vector<std::string> seen;
} unknown_calls;

int record_unknown(char *param, char *val, const char *doing, void *arg)
{
	unknown_calls.seen.push_back(std::string(param) + (val ? "=" + std::string(val) : "") + "@" + doing);
	return 0;
}

struct ParamsTest : ::testing::Test {
	std::vector<kernel_param> params = table();
	char line[2048];

	void SetUp() override
	{
		v = {};
		unknown_calls.seen.clear();
		host_log_take();
	}
	char *parse(const char *text, s16 min = -1, s16 max = -1,
		    int (*unknown)(char *, char *, const char *, void *) = nullptr)
	{
		snprintf(line, sizeof(line), "%s", text);
		return parse_args("test", line, params.data(), (unsigned)params.size(), min, max, nullptr, unknown);
	}
};

TEST_F(ParamsTest, EveryStandardTypeTakesItsValue)
{
	EXPECT_EQ(parse("byte=0x7f short=-300 ushort=65535 int=-0x10 uint=010 long=-5 ulong=7 "
			"ullong=18446744073709551615 hexint=0x1f string=abc bool=n bint=y invbool=0"),
		  nullptr);
	EXPECT_EQ(v.byte_v, 0x7f);
	EXPECT_EQ(v.short_v, -300);
	EXPECT_EQ(v.ushort_v, 65535);
	EXPECT_EQ(v.int_v, -16);
	EXPECT_EQ(v.uint_v, 8u);
	EXPECT_EQ(v.long_v, -5);
	EXPECT_EQ(v.ulong_v, 7ul);
	EXPECT_EQ(v.ullong_v, 18446744073709551615ull);
	EXPECT_EQ(v.hexint_v, 0x1fu);
	EXPECT_STREQ(v.string_buf, "abc");
	EXPECT_FALSE(v.bool_v);
	EXPECT_EQ(v.bint_v, 1);
	EXPECT_TRUE(v.invbool_v);
	EXPECT_EQ(host_log_take(), "");

	char buf[4096];
	EXPECT_EQ(param_get_hexint(buf, &params[8]), 9);
	EXPECT_STREQ(buf, "0x00001f\n");
	EXPECT_GT(param_get_short(buf, &params[1]), 0);
	EXPECT_STREQ(buf, "-300\n");
	EXPECT_GT(param_get_invbool(buf, &params[13]), 0);
	EXPECT_STREQ(buf, "N\n");
}

// Bad values store nothing, are logged, and later words still apply; the
// last error is returned.
TEST_F(ParamsTest, BadValuesAreLoggedAndLaterWordsApply)
{
	struct Case {
		const char *line;
		int err;
		const char *message;
	} cases[] = {
		{ "byte=256 int=1", -ERANGE, "\001" "3test: `256' invalid for parameter `byte'\n" },
		{ "short=x int=1", -EINVAL, "\001" "3test: `x' invalid for parameter `short'\n" },
		{ "int int=1", -EINVAL, "\001" "3test: `' invalid for parameter `int'\n" },
		{ "invbool int=1", -EINVAL, "\001" "3test: `' invalid for parameter `invbool'\n" },
		{ "string=toolongx int=1", -ENOSPC,
		  "\001" "3string: string doesn't fit in 7 chars.\n\001" "3test: `toolongx' too large for parameter `string'\n" },
		{ "nosuch=1 int=1", -ENOENT, "\001" "3test: Unknown parameter `nosuch'\n" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		v = {};
		char *ret = parse(c.line);
		EXPECT_EQ(PTR_ERR(ret), c.err);
		EXPECT_EQ(host_log_take(), c.message);
		EXPECT_EQ(v.int_v, 1);
		EXPECT_EQ(v.byte_v, 0);
		EXPECT_EQ(v.short_v, 0);
		EXPECT_FALSE(v.invbool_v);
		EXPECT_STREQ(v.string_buf, "");
	}
	// Two errors: the last one is returned.
	EXPECT_EQ(PTR_ERR(parse("nosuch int=x")), -EINVAL);
}

TEST_F(ParamsTest, BareBooleansAreTrueAndDashesEqualUnderscores)
{
	EXPECT_EQ(parse("bool bint foo_bar=3"), nullptr);
	EXPECT_TRUE(v.bool_v);
	EXPECT_EQ(v.bint_v, 1);
	EXPECT_EQ(v.int_v, 3);
	EXPECT_EQ(parse("foo-bar=4"), nullptr);
	EXPECT_EQ(v.int_v, 4);
	EXPECT_TRUE(parameq("a-b_c", "a_b-c"));
	EXPECT_FALSE(parameq("ab", "abc"));
}

TEST_F(ParamsTest, QuotesGroupBlanksAndDashDashReturnsTheRest)
{
	EXPECT_EQ(parse("a b \"c d\" e=\"x y\"", -1, -1, record_unknown), nullptr);
	EXPECT_EQ(unknown_calls.seen,
		  (std::vector<std::string>{ "a@test", "b@test", "c d@test", "e=x y@test" }));

	char *rest = parse("int=1 -- int=2");
	ASSERT_FALSE(IS_ERR_OR_NULL(rest));
	EXPECT_STREQ(rest, "int=2");
	EXPECT_EQ(v.int_v, 1);
	// An error before "--" wins over the remainder.
	EXPECT_EQ(PTR_ERR(parse("int=x -- int=2")), -EINVAL);
}

TEST_F(ParamsTest, ParametersOutsideTheLevelBoundsAreSkipped)
{
	EXPECT_EQ(parse("level6=5 int=1"), nullptr);
	EXPECT_EQ(v.level_v, 0);
	EXPECT_EQ(v.int_v, 1);
	EXPECT_EQ(parse("level6=5 int=2", 6, 6), nullptr);
	EXPECT_EQ(v.level_v, 5);
	EXPECT_EQ(v.int_v, 1);
	EXPECT_EQ(host_log_take(), "");
}

TEST_F(ParamsTest, EnableOnlyStaysOn)
{
	EXPECT_EQ(parse("enable_only=0"), nullptr);
	EXPECT_FALSE(v.enable_only_v);
	EXPECT_EQ(parse("enable_only"), nullptr);
	EXPECT_TRUE(v.enable_only_v);
	EXPECT_EQ(PTR_ERR(parse("enable_only=0")), -EROFS);
	EXPECT_TRUE(v.enable_only_v);
}

TEST_F(ParamsTest, ArraysStoreUpToTheirCapacity)
{
	EXPECT_EQ(parse("array=1,2,3"), nullptr);
	EXPECT_EQ(v.array_num, 3u);
	EXPECT_EQ(v.array_v[2], 3);

	char buf[4096];
	kernel_param_lock(nullptr);
	EXPECT_EQ(param_array_ops.get(buf, &params[15]), 6);
	kernel_param_unlock(nullptr);
	EXPECT_STREQ(buf, "1,2,3\n");

	EXPECT_EQ(PTR_ERR(parse("array=5,6,7,8,9")), -EINVAL);
	EXPECT_EQ(host_log_take(), "\001" "3array: can only take 4 arguments\n"
				   "\001" "3test: `5' invalid for parameter `array'\n");
	// The elements before the error keep their new values.
	EXPECT_EQ(v.array_v[3], 8);
	EXPECT_EQ(v.array_num, 4u);
}

TEST_F(ParamsTest, CharpPointsIntoTheLineBeforeTheAllocator)
{
	ASSERT_FALSE(slab_is_available());
	EXPECT_EQ(parse("charp=hello"), nullptr);
	EXPECT_STREQ(v.charp_v, "hello");
	EXPECT_TRUE(v.charp_v >= line && v.charp_v < line + sizeof(line));
	// Not freed by a later set or by param_free_charp.
	EXPECT_EQ(parse("charp=again"), nullptr);
	param_free_charp(&v.charp_v);

	std::string big = "charp=" + std::string(1025, 'x');
	EXPECT_EQ(PTR_ERR(parse(big.c_str())), -ENOSPC);
	EXPECT_NE(host_log_take().find("charp: string parameter too long"), std::string::npos);

	EXPECT_EQ(param_set_uint_minmax("5", &params[4], 1, 10), 0);
	EXPECT_EQ(v.uint_v, 5u);
	EXPECT_EQ(param_set_uint_minmax("11", &params[4], 1, 10), -EINVAL);
	EXPECT_EQ(param_set_uint_minmax(nullptr, &params[4], 1, 10), -EINVAL);
	EXPECT_EQ(param_set_uint_minmax("x", &params[4], 1, 10), -EINVAL);
	EXPECT_EQ(v.uint_v, 5u);
}

} // namespace
