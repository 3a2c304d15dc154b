// Netlink attributes: policy validation at and around every bound, stream
// structure, nesting, the extended-ack record, readers and writers.
#include "kernel_test.h"
#include <telvo/netlink.h>
#include <telvo/skbuff.h>
#include <telvo/errno.h>
#include <telvo/slab.h>

namespace {

// An attribute stream built for a test, 4-byte aligned.
class Stream {
	std::vector<u32> words_;
	size_t len_ = 0;

public:
	Stream &bytes(const void *p, size_t n)
	{
		words_.resize((len_ + n + 3) / 4);
		if (n)
			memcpy((u8 *)words_.data() + len_, p, n);
		len_ += n;
		return *this;
	}
	// A header claiming nla_len, then the bytes given.
	Stream &raw(u16 nla_len, u16 type, const void *data, size_t n)
	{
		struct nlattr h = { nla_len, type };
		bytes(&h, sizeof(h));
		return bytes(data, n);
	}
	Stream &attr(u16 type, const void *data, size_t n)
	{
		raw(n + NLA_HDRLEN, type, data, n);
		static const u8 zero[4] = {};
		return bytes(zero, (4 - len_ % 4) % 4);
	}
	template <typename T> Stream &val(u16 type, T v) { return attr(type, &v, sizeof(v)); }
	Stream &str(u16 type, const char *s, bool with_nul = true) { return attr(type, s, strlen(s) + with_nul); }
	Stream &nest(u16 type, const Stream &inner, bool flag = true)
	{
		return attr(type | (flag ? NLA_F_NESTED : 0), inner.head(), inner.len());
	}
	const struct nlattr *head() const { return (const struct nlattr *)words_.data(); }
	int len() const { return (int)len_; }
};

struct Result {
	int err;
	struct netlink_ext_ack ack;
};

Result check(const Stream &s, const struct nla_policy *policy, int maxtype, unsigned int mode,
	     struct nlattr **tb = nullptr)
{
	Result r = {};
	r.err = __nla_validate_parse(s.head(), s.len(), maxtype, policy, mode, &r.ack, tb, 0);
	return r;
}

// The payloads of one case, as bytes.
template <typename T> std::vector<u8> pl(T v)
{
	std::vector<u8> b(sizeof(v));
	memcpy(b.data(), &v, sizeof(v));
	return b;
}
std::vector<u8> pl_str(const char *s, size_t n) { return std::vector<u8>(s, s + n); }

int validator_calls;
int reject_odd(const struct nlattr *nla, struct netlink_ext_ack *extack)
{
	validator_calls++;
	if (nla_get_u32(nla) & 1) {
		NL_SET_ERR_MSG_ATTR(extack, nla, "odd value");
		return -EDOM;
	}
	return 0;
}

const struct netlink_range_validation u64_range = { 1ULL << 40, (1ULL << 40) + 10 };
const struct netlink_range_validation_signed s64_range = { -(1LL << 40), 5 };

const char *const POLICY_FAILED = "Attribute failed policy validation";

// --- Log messages first: the warnings are rate-limited per site. ---

TEST(Nlattr, ExactLengthMismatchWarnsThenChecksTheMinimum)
{
	const struct nla_policy policy[] = { {}, { .type = NLA_U32 } };
	host_log_take();

	Result r = check(Stream().attr(1, "\1\2", 2), policy, 1, NL_VALIDATE_LIBERAL);
	EXPECT_EQ(r.err, -ERANGE);
	EXPECT_STREQ(r.ack._msg, POLICY_FAILED);
	EXPECT_NE(host_log_take().find("netlink: '"), std::string::npos);

	r = check(Stream().attr(1, "\1\2", 2), policy, 1, NL_VALIDATE_STRICT_ATTRS);
	EXPECT_EQ(r.err, -EINVAL);
	EXPECT_STREQ(r.ack._msg, "invalid attribute length");
	EXPECT_EQ(r.ack.policy, &policy[1]);

	// Too long: warned, then accepted in liberal mode.
	r = check(Stream().val<u64>(1, 7), policy, 1, NL_VALIDATE_LIBERAL);
	EXPECT_EQ(r.err, 0);
	EXPECT_NE(host_log_take().find("attribute type 1 has an invalid length.\n"), std::string::npos);
}

TEST(Nlattr, LeftoverBytesWarnAndFailOnlyWhenTrailingIsChecked)
{
	const struct nla_policy policy[] = { {}, { .type = NLA_U8 } };
	for (int stray = 1; stray <= 3; stray++) {
		Stream s;
		s.val<u8>(1, 5).bytes("\xff\xff\xff", stray);
		host_log_take();
		Result r = check(s, policy, 1, NL_VALIDATE_LIBERAL);
		EXPECT_EQ(r.err, 0);
		EXPECT_STREQ(r.ack._msg, "bytes leftover after parsing attributes");
		EXPECT_EQ(r.ack.bad_attr, nullptr);
		std::string log = host_log_take();
		EXPECT_NE(log.find("netlink: " + std::to_string(stray) + " bytes leftover after parsing attributes in process `"),
			  std::string::npos)
			<< log;
		EXPECT_EQ(check(s, policy, 1, NL_VALIDATE_TRAILING).err, -EINVAL);
	}
	// A header whose length is below 4, or beyond the bytes left, ends the
	// walk there.
	EXPECT_EQ(check(Stream().val<u8>(1, 5).raw(3, 1, "", 0), policy, 1, NL_VALIDATE_TRAILING).err, -EINVAL);
	EXPECT_EQ(check(Stream().raw(9, 1, "\1\2\3\4", 4), policy, 1, NL_VALIDATE_TRAILING).err, -EINVAL);
	// A final attribute without its padding is complete.
	EXPECT_EQ(check(Stream().raw(5, 1, "\7", 1), policy, 1, NL_VALIDATE_STRICT).err, 0);
}

// --- Every data type at, below and above its bounds. ---

struct TypeCase {
	const char *name;
	struct nla_policy pol;
	std::vector<u8> payload;
	int err;
	const char *msg; // nullptr when validation passes
	unsigned int mode = NL_VALIDATE_LIBERAL;
	u16 flags = 0; // nla_type flag bits
};

const struct nla_policy inner_policy[] = { {}, { .type = NLA_U8 } };

std::vector<TypeCase> type_cases()
{
	auto nest = [](const Stream &s) { return std::vector<u8>((u8 *)s.head(), (u8 *)s.head() + s.len()); };
	const char *range = "integer out of range";
	const char *binrange = "binary attribute size out of range";
	return {
		{ "u8", { .type = NLA_U8 }, pl<u8>(255), 0, nullptr },
		{ "u8 empty", { .type = NLA_U8 }, {}, -ERANGE, POLICY_FAILED },
		{ "u8 len 2 min", { .type = NLA_U8, .len = 2 }, pl<u8>(1), -ERANGE, POLICY_FAILED },
		{ "u16", { .type = NLA_U16 }, pl<u16>(65535), 0, nullptr },
		{ "u16 short", { .type = NLA_U16 }, pl<u8>(1), -ERANGE, POLICY_FAILED },
		{ "u32 len below type size", { .type = NLA_U32, .len = 2 }, pl<u16>(1), -ERANGE, POLICY_FAILED },
		{ "u64", { .type = NLA_U64 }, pl<u64>(~0ULL), 0, nullptr },
		{ "u64 short", { .type = NLA_U64 }, pl<u32>(1), -ERANGE, POLICY_FAILED },
		{ "msecs", { .type = NLA_MSECS }, pl<u64>(5), 0, nullptr },
		{ "msecs short", { .type = NLA_MSECS }, pl<u32>(5), -ERANGE, POLICY_FAILED },
		{ "s8", { .type = NLA_S8 }, pl<s8>(-128), 0, nullptr },
		{ "s16 short", { .type = NLA_S16 }, pl<u8>(1), -ERANGE, POLICY_FAILED },
		{ "s32", { .type = NLA_S32 }, pl<s32>(-1), 0, nullptr },
		{ "s64 short", { .type = NLA_S64 }, pl<u32>(1), -ERANGE, POLICY_FAILED },
		{ "be16", { .type = NLA_BE16 }, pl<u16>(1), 0, nullptr },
		{ "be32 short", { .type = NLA_BE32 }, pl<u16>(1), -ERANGE, POLICY_FAILED },
		{ "string", { .type = NLA_STRING }, pl_str("x", 1), 0, nullptr },
		{ "string empty", { .type = NLA_STRING }, {}, -ERANGE, POLICY_FAILED },
		{ "string 4 of 4", { .type = NLA_STRING, .len = 4 }, pl_str("abcd", 4), 0, nullptr },
		{ "string 4 of 4 + NUL", { .type = NLA_STRING, .len = 4 }, pl_str("abcd", 5), 0, nullptr },
		{ "string 5 of 4", { .type = NLA_STRING, .len = 4 }, pl_str("abcde", 5), -ERANGE, POLICY_FAILED },
		{ "nul string", { .type = NLA_NUL_STRING, .len = 4 }, pl_str("abcd", 5), 0, nullptr },
		{ "nul string short", { .type = NLA_NUL_STRING, .len = 4 }, pl_str("ab", 3), 0, nullptr },
		{ "nul string without NUL", { .type = NLA_NUL_STRING, .len = 4 }, pl_str("abcde", 5), -EINVAL, POLICY_FAILED },
		{ "nul string NUL too late", { .type = NLA_NUL_STRING, .len = 4 }, pl_str("abcde", 6), -EINVAL, POLICY_FAILED },
		{ "nul string empty", { .type = NLA_NUL_STRING }, {}, -EINVAL, POLICY_FAILED },
		{ "nul string any length", { .type = NLA_NUL_STRING }, pl_str("long text", 10), 0, nullptr },
		{ "nul string NUL only", { .type = NLA_NUL_STRING, .len = 4 }, pl_str("", 1), 0, nullptr },
		{ "flag", { .type = NLA_FLAG }, {}, 0, nullptr },
		{ "flag with payload", { .type = NLA_FLAG }, pl<u8>(0), -ERANGE, POLICY_FAILED },
		{ "binary at max", { .type = NLA_BINARY, .len = 3 }, pl_str("abc", 3), 0, nullptr },
		{ "binary above max", { .type = NLA_BINARY, .len = 3 }, pl_str("abcd", 4), -ERANGE, POLICY_FAILED },
		{ "binary unbounded", { .type = NLA_BINARY }, std::vector<u8>(300), 0, nullptr },
		{ "unspec at min", { .type = NLA_UNSPEC, .len = 2 }, pl<u16>(0), 0, nullptr },
		{ "unspec below min", { .type = NLA_UNSPEC, .len = 2 }, pl<u8>(0), -ERANGE, POLICY_FAILED },
		{ "unspec strict", { .type = NLA_UNSPEC }, pl<u8>(0), -EINVAL, "Unsupported attribute", NL_VALIDATE_UNSPEC },
		{ "reject", NLA_POLICY_REJECT_MSG("not here"), pl<u8>(0), -EINVAL, "not here" },
		{ "reject without message", { .type = NLA_REJECT }, pl<u8>(0), -EINVAL, POLICY_FAILED },
		{ "bitfield32", NLA_POLICY_BITFIELD32(0x0f), pl<u64>(0x0000000300000001ULL), 0, nullptr },
		{ "bitfield32 short", NLA_POLICY_BITFIELD32(0x0f), pl<u32>(1), -ERANGE, POLICY_FAILED },
		{ "bitfield32 long", NLA_POLICY_BITFIELD32(0x0f), std::vector<u8>(12), -ERANGE, POLICY_FAILED },
		{ "bitfield32 no valid bits", NLA_POLICY_BITFIELD32(0), pl<u64>(0), -EINVAL, POLICY_FAILED },
		{ "bitfield32 selector outside", NLA_POLICY_BITFIELD32(0x0f), pl<u64>(0x0000001000000000ULL), -EINVAL, POLICY_FAILED },
		{ "bitfield32 value unselected", NLA_POLICY_BITFIELD32(0x0f), pl<u64>(0x0000000100000002ULL), -EINVAL, POLICY_FAILED },
		{ "nested empty", NLA_POLICY_NESTED(1, inner_policy), {}, 0, nullptr },
		{ "nested stub", NLA_POLICY_NESTED(1, inner_policy), pl<u16>(0), -ERANGE, POLICY_FAILED },
		{ "nested ok", NLA_POLICY_NESTED(1, inner_policy), nest(Stream().val<u8>(1, 1)), 0, nullptr },
		{ "nested inner failure", NLA_POLICY_NESTED(1, inner_policy), nest(Stream().val<u16>(1, 1)), -EINVAL,
		  "invalid attribute length", NL_VALIDATE_STRICT_ATTRS },
		{ "nested no policy", { .type = NLA_NESTED }, nest(Stream().val<u16>(9, 1)), 0, nullptr },
		{ "nested array stub", NLA_POLICY_NESTED_ARRAY(1, inner_policy), pl<u16>(0), -ERANGE, POLICY_FAILED },
		{ "nested array element short", NLA_POLICY_NESTED_ARRAY(1, inner_policy), nest(Stream().attr(1, "\1\2", 2)),
		  -ERANGE, "Array element too short" },
		{ "nested array", NLA_POLICY_NESTED_ARRAY(1, inner_policy),
		  nest(Stream().attr(1, "", 0).nest(2, Stream().val<u8>(1, 3))), 0, nullptr },
		{ "nested array inner failure", NLA_POLICY_NESTED_ARRAY(1, inner_policy),
		  nest(Stream().nest(2, Stream().val<u8>(5, 3))), -EINVAL, "Unknown attribute type", NL_VALIDATE_MAXTYPE },
		// Ranges: at both bounds, and one past each.
		{ "u8 range low", NLA_POLICY_RANGE(NLA_U8, 3, 7), pl<u8>(3), 0, nullptr },
		{ "u8 range high", NLA_POLICY_RANGE(NLA_U8, 3, 7), pl<u8>(7), 0, nullptr },
		{ "u8 range below", NLA_POLICY_RANGE(NLA_U8, 3, 7), pl<u8>(2), -ERANGE, range },
		{ "u8 range above", NLA_POLICY_RANGE(NLA_U8, 3, 7), pl<u8>(8), -ERANGE, range },
		{ "u16 min", NLA_POLICY_MIN(NLA_U16, 1000), pl<u16>(1000), 0, nullptr },
		{ "u16 below min", NLA_POLICY_MIN(NLA_U16, 1000), pl<u16>(999), -ERANGE, range },
		{ "u32 max", NLA_POLICY_MAX(NLA_U32, 10), pl<u32>(10), 0, nullptr },
		{ "u32 above max", NLA_POLICY_MAX(NLA_U32, 10), pl<u32>(11), -ERANGE, range },
		{ "u64 range ptr low", NLA_POLICY_FULL_RANGE(NLA_U64, &u64_range), pl<u64>(1ULL << 40), 0, nullptr },
		{ "u64 range ptr below", NLA_POLICY_FULL_RANGE(NLA_U64, &u64_range), pl<u64>((1ULL << 40) - 1), -ERANGE, range },
		{ "u64 range ptr above", NLA_POLICY_FULL_RANGE(NLA_U64, &u64_range), pl<u64>((1ULL << 40) + 11), -ERANGE, range },
		{ "be16 range", NLA_POLICY_RANGE(NLA_BE16, 256, 256), pl<u16>(0x0001), 0, nullptr },
		{ "be16 range above", NLA_POLICY_RANGE(NLA_BE16, 256, 256), pl<u16>(0x0101), -ERANGE, range },
		{ "be32 max", NLA_POLICY_MAX(NLA_BE32, 1), pl<u32>(0x02000000), -ERANGE, range },
		{ "s8 range low", NLA_POLICY_RANGE(NLA_S8, -5, 5), pl<s8>(-5), 0, nullptr },
		{ "s8 range below", NLA_POLICY_RANGE(NLA_S8, -5, 5), pl<s8>(-6), -ERANGE, range },
		{ "s16 max", NLA_POLICY_MAX(NLA_S16, -1), pl<s16>(0), -ERANGE, range },
		{ "s32 min", NLA_POLICY_MIN(NLA_S32, -100), pl<s32>(-100), 0, nullptr },
		{ "s64 range ptr", NLA_POLICY_FULL_RANGE_SIGNED(NLA_S64, &s64_range), pl<s64>(-(1LL << 40)), 0, nullptr },
		{ "s64 range ptr below", NLA_POLICY_FULL_RANGE_SIGNED(NLA_S64, &s64_range), pl<s64>(-(1LL << 40) - 1), -ERANGE, range },
		{ "s64 range ptr above", NLA_POLICY_FULL_RANGE_SIGNED(NLA_S64, &s64_range), pl<s64>(6), -ERANGE, range },
		{ "binary exact", NLA_POLICY_EXACT_LEN(4), pl<u32>(0), 0, nullptr },
		{ "binary exact short", NLA_POLICY_EXACT_LEN(4), pl<u16>(0), -ERANGE, binrange },
		{ "binary exact long", NLA_POLICY_EXACT_LEN(4), pl<u64>(0), -ERANGE, binrange },
		{ "binary min len", NLA_POLICY_MIN_LEN(2), pl<u8>(0), -ERANGE, binrange },
		{ "binary warn long liberal",
		  { .type = NLA_BINARY, .validation_type = NLA_VALIDATE_RANGE_WARN_TOO_LONG, .len = 0, .min = 2, .max = 4 },
		  pl<u64>(0), 0, nullptr },
		{ "binary warn long strict",
		  { .type = NLA_BINARY, .validation_type = NLA_VALIDATE_RANGE_WARN_TOO_LONG, .len = 0, .min = 2, .max = 4 },
		  pl<u64>(0), -EINVAL, "invalid attribute length", NL_VALIDATE_STRICT_ATTRS },
		{ "binary warn short",
		  { .type = NLA_BINARY, .validation_type = NLA_VALIDATE_RANGE_WARN_TOO_LONG, .len = 0, .min = 2, .max = 4 },
		  pl<u8>(0), -ERANGE, binrange },
		// Masks.
		{ "mask ok", NLA_POLICY_MASK(NLA_U32, 0x0f), pl<u32>(0x0f), 0, nullptr },
		{ "mask reserved bit", NLA_POLICY_MASK(NLA_U32, 0x0f), pl<u32>(0x10), -EINVAL, "reserved bit set" },
		{ "mask u64 high bits", NLA_POLICY_MASK(NLA_U64, 0xffffffff), pl<u64>(1ULL << 32), -EINVAL, "reserved bit set" },
		{ "mask on signed type", NLA_POLICY_MASK(NLA_S8, 1), pl<s8>(1), -EINVAL, nullptr },
		// Validation functions: their result, and their message.
		{ "function ok", NLA_POLICY_VALIDATE_FN(NLA_U32, reject_odd, 0), pl<u32>(2), 0, nullptr },
		{ "function refuses", NLA_POLICY_VALIDATE_FN(NLA_U32, reject_odd, 0), pl<u32>(3), -EDOM, "odd value" },
		// The nested flag in its strict mode.
		{ "nested flag missing", NLA_POLICY_NESTED(1, inner_policy), {}, -EINVAL, "NLA_F_NESTED is missing",
		  NL_VALIDATE_NESTED },
		{ "nested flag present", NLA_POLICY_NESTED(1, inner_policy), {}, 0, nullptr, NL_VALIDATE_NESTED, NLA_F_NESTED },
		{ "nested flag unexpected", { .type = NLA_U8 }, pl<u8>(1), -EINVAL, "NLA_F_NESTED not expected",
		  NL_VALIDATE_NESTED, NLA_F_NESTED },
		{ "nested flag on unspec", { .type = NLA_UNSPEC }, pl<u8>(1), 0, nullptr, NL_VALIDATE_NESTED, NLA_F_NESTED },
		{ "byte-order flag is no type bit", { .type = NLA_U8 }, pl<u8>(1), 0, nullptr, NL_VALIDATE_STRICT,
		  NLA_F_NET_BYTEORDER },
	};
}

TEST(Nlattr, EveryTypeAtAndAroundItsBounds)
{
	for (const TypeCase &c : type_cases()) {
		const struct nla_policy policy[] = { {}, c.pol };
		Stream s;
		s.attr(1 | c.flags, c.payload.data(), c.payload.size());
		Result r = check(s, policy, 1, c.mode);
		EXPECT_EQ(r.err, c.err) << c.name;
		if (c.msg)
			EXPECT_STREQ(r.ack._msg, c.msg) << c.name;
		else if (c.err == 0)
			EXPECT_EQ(r.ack._msg, nullptr) << c.name;
		host_log_take();
	}
}

TEST(Nlattr, FailureRecordsAttributeAndPolicyEntry)
{
	const struct nla_policy policy[] = { {}, NLA_POLICY_RANGE(NLA_U8, 1, 2), NLA_POLICY_REJECT_MSG("gone"),
					     NLA_POLICY_MASK(NLA_U8, 1) };
	Stream s;
	s.val<u8>(1, 1).val<u8>(1, 9);
	Result r = check(s, policy, 3, NL_VALIDATE_STRICT);
	EXPECT_EQ(r.err, -ERANGE);
	EXPECT_EQ(r.ack.bad_attr, (const struct nlattr *)((const u8 *)s.head() + 8)); // the second one
	EXPECT_EQ(r.ack.policy, &policy[1]);

	// Rejection and reserved bits name the attribute but no policy entry.
	r = check(Stream().val<u8>(2, 0), policy, 3, NL_VALIDATE_STRICT);
	EXPECT_STREQ(r.ack._msg, "gone");
	EXPECT_NE(r.ack.bad_attr, nullptr);
	EXPECT_EQ(r.ack.policy, nullptr);
	r.ack.policy = &policy[0];
	r.err = __nla_validate(Stream().val<u8>(3, 2).head(), 8, 3, policy, NL_VALIDATE_STRICT, &r.ack);
	EXPECT_EQ(r.err, -EINVAL);
	EXPECT_STREQ(r.ack._msg, "reserved bit set");
	EXPECT_EQ(r.ack.policy, nullptr);

	// Without a record the result is the same; a rejection then has no
	// text to give and is a plain policy failure.
	EXPECT_EQ(__nla_validate(Stream().val<u8>(2, 0).head(), 8, 3, policy, NL_VALIDATE_STRICT, nullptr), -EINVAL);
	EXPECT_EQ(__nla_validate(s.head(), s.len(), 3, policy, NL_VALIDATE_STRICT, nullptr), -ERANGE);
}

TEST(Nlattr, EmptyStreamClearsTheTable)
{
	const struct nla_policy policy[] = { {}, { .type = NLA_U8 }, { .type = NLA_U8 } };
	struct nlattr *tb[3];
	int dummy;
	for (auto &t : tb)
		t = (struct nlattr *)&dummy;
	Result r = {};
	EXPECT_EQ(__nla_parse(tb, 2, nullptr, 0, policy, NL_VALIDATE_STRICT, &r.ack), 0);
	for (auto *t : tb)
		EXPECT_EQ(t, nullptr);
	EXPECT_EQ(r.ack._msg, nullptr);
}

TEST(Nlattr, TableHoldsTheLastOfEachType)
{
	const struct nla_policy policy[] = { {}, { .type = NLA_U8 }, { .type = NLA_U16 } };
	struct nlattr *tb[3];
	Stream s;
	s.val<u8>(1, 10).val<u16>(2, 20).val<u8>(1, 11);
	ASSERT_EQ(nla_parse(tb, 2, s.head(), s.len(), policy, nullptr), 0);
	ASSERT_NE(tb[1], nullptr);
	EXPECT_EQ(nla_get_u8(tb[1]), 11);
	EXPECT_EQ(nla_get_u16(tb[2]), 20);
	EXPECT_EQ(tb[0], nullptr);
}

TEST(Nlattr, UnknownTypesAreSkippedOrRefused)
{
	const struct nla_policy policy[] = { {}, { .type = NLA_U8 } };
	struct nlattr *tb[2];
	for (u16 type : { 0, 2, 0x3fff }) {
		Stream s;
		s.val<u8>(type, 1).val<u8>(1, 2);
		EXPECT_EQ(nla_parse_deprecated(tb, 1, s.head(), s.len(), policy, nullptr), 0) << type;
		EXPECT_EQ(nla_get_u8(tb[1]), 2);
		Result r = check(s, policy, 1, NL_VALIDATE_MAXTYPE);
		EXPECT_EQ(r.err, -EINVAL) << type;
		EXPECT_STREQ(r.ack._msg, "Unknown attribute type");
		EXPECT_EQ(r.ack.bad_attr, s.head());
		EXPECT_EQ(r.ack.policy, nullptr);
	}
	// No policy: only the structure and the highest type are checked.
	EXPECT_EQ(__nla_validate(Stream().val<u64>(1, 1).head(), 12, 1, nullptr, NL_VALIDATE_STRICT, nullptr), 0);
}

TEST(Nlattr, StrictStartTypeMakesLaterTypesStrict)
{
	struct nla_policy policy[7] = {};
	policy[0].strict_start_type = 5;
	for (int t = 1; t <= 6; t++)
		policy[t].type = NLA_UNSPEC;
	for (u16 t = 1; t <= 6; t++) {
		Result r = check(Stream().val<u8>(t, 1), policy, 6, NL_VALIDATE_LIBERAL);
		if (t < 5) {
			EXPECT_EQ(r.err, 0) << t;
		} else {
			EXPECT_EQ(r.err, -EINVAL) << t;
			EXPECT_STREQ(r.ack._msg, "Unsupported attribute");
		}
	}
}

// A stream nested depth times inside attributes of type 1.
Stream nested(int depth)
{
	Stream s;
	s.val<u8>(2, 1);
	for (int i = 0; i < depth; i++) {
		Stream outer;
		outer.nest(1, s);
		s = outer;
	}
	return s;
}

TEST(Nlattr, NestingDepthIsBounded)
{
	struct nla_policy self[3] = {};
	self[1] = NLA_POLICY_NESTED(2, self);
	self[2].type = NLA_U8;
	// Nine levels of nesting put the innermost stream at depth 9.
	EXPECT_EQ(check(nested(9), self, 2, NL_VALIDATE_STRICT).err, 0);
	Result r = check(nested(10), self, 2, NL_VALIDATE_STRICT);
	EXPECT_EQ(r.err, -EINVAL);
	EXPECT_STREQ(r.ack._msg, "allowed policy recursion depth exceeded");
	EXPECT_EQ(r.ack.bad_attr, nullptr);
	EXPECT_EQ(__nla_validate_parse(nested(0).head(), 8, 2, self, 0, nullptr, nullptr, 10), -EINVAL);
}

TEST(Nlattr, PolicyLength)
{
	const struct nla_policy policy[] = {
		{},			    // nothing
		{ .type = NLA_U8 },	    // exact 1 -> 8
		{ .type = NLA_U64 },	    // exact 8 -> 12
		{ .type = NLA_STRING, .len = 10 }, // len 10 -> 16
		{ .type = NLA_MSECS },	    // minimum 8 -> 12
		{ .type = NLA_NESTED },	    // minimum 4 -> 8
		{ .type = NLA_FLAG },	    // nothing
	};
	EXPECT_EQ(nla_policy_len(policy, 7), 8 + 12 + 16 + 12 + 8);
	EXPECT_EQ(nla_policy_len(policy, 0), 0);
}

TEST(Nlattr, RangesImpliedByPolicies)
{
	struct netlink_range_validation r;
	struct netlink_range_validation_signed rs;
	const struct nla_policy u16_plain = { .type = NLA_U16 };
	nla_get_range_unsigned(&u16_plain, &r);
	EXPECT_EQ(r.min, 0u);
	EXPECT_EQ(r.max, 65535u);
	const struct nla_policy u32_max = NLA_POLICY_MAX(NLA_U32, 77);
	nla_get_range_unsigned(&u32_max, &r);
	EXPECT_EQ(r.max, 77u);
	const struct nla_policy u64_ptr = NLA_POLICY_FULL_RANGE(NLA_U64, &u64_range);
	nla_get_range_unsigned(&u64_ptr, &r);
	EXPECT_EQ(r.min, u64_range.min);
	EXPECT_EQ(r.max, u64_range.max);
	const struct nla_policy bin = NLA_POLICY_MIN_LEN(3);
	nla_get_range_unsigned(&bin, &r);
	EXPECT_EQ(r.min, 3u);
	EXPECT_EQ(r.max, 65535u);
	const struct nla_policy s8_range = NLA_POLICY_RANGE(NLA_S8, -3, 4);
	nla_get_range_signed(&s8_range, &rs);
	EXPECT_EQ(rs.min, -3);
	EXPECT_EQ(rs.max, 4);
	const struct nla_policy s64_plain = { .type = NLA_S64 };
	nla_get_range_signed(&s64_plain, &rs);
	EXPECT_EQ(rs.min, INT64_MIN);
	EXPECT_EQ(rs.max, INT64_MAX);
}

TEST(Nlattr, Readers)
{
	Stream s;
	s.str(1, "name").attr(2, "ab\0\0", 4).val<u32>(3, 0x01020304);
	const struct nlattr *a = nla_find(s.head(), s.len(), 1);
	const struct nlattr *b = nla_find(s.head(), s.len(), 2);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(nla_find(s.head(), s.len(), 4), nullptr);

	EXPECT_EQ(nla_strcmp(a, "name"), 0);
	EXPECT_EQ(nla_strcmp(b, "ab"), 0); // every trailing NUL is ignored
	EXPECT_LT(nla_strcmp(a, "names"), 0);
	EXPECT_GT(nla_strcmp(a, "nam"), 0);
	EXPECT_NE(nla_strcmp(a, "nbme"), 0);

	EXPECT_EQ(nla_memcmp(b, "ab\0\0", 4), 0);
	EXPECT_EQ(nla_memcmp(b, "ab", 2), 2);

	u8 buf[8];
	memset(buf, 0xee, sizeof(buf));
	EXPECT_EQ(nla_memcpy(buf, b, 8), 4);
	EXPECT_EQ(memcmp(buf, "ab\0\0\0\0\0\0", 8), 0);
	EXPECT_EQ(nla_memcpy(buf, a, 2), 2);
	EXPECT_EQ(memcmp(buf, "na", 2), 0);
}

TEST(Nlattr, StringCopies)
{
	char dst[4];
	Stream s;
	s.str(1, "abcd").str(2, "abc").str(3, "ab", false);
	const struct nlattr *abcd = nla_find(s.head(), s.len(), 1);
	const struct nlattr *abc = nla_find(s.head(), s.len(), 2);
	const struct nlattr *ab = nla_find(s.head(), s.len(), 3);

	memset(dst, 'x', sizeof(dst));
	EXPECT_EQ(nla_strscpy(dst, abcd, sizeof(dst)), -E2BIG);
	EXPECT_STREQ(dst, "abc");
	EXPECT_EQ(nla_strscpy(dst, abc, sizeof(dst)), 3);
	EXPECT_STREQ(dst, "abc");
	memset(dst, 'x', sizeof(dst));
	EXPECT_EQ(nla_strscpy(dst, ab, sizeof(dst)), 2);
	EXPECT_EQ(memcmp(dst, "ab\0\0", 4), 0);
	EXPECT_EQ(nla_strscpy(dst, ab, 0), -E2BIG);
	std::vector<char> big(70000);
	EXPECT_EQ(nla_strscpy(big.data(), ab, big.size()), -E2BIG);
	host_log_take();

	char *copy = nla_strdup(abcd, GFP_KERNEL);
	EXPECT_STREQ(copy, "abcd");
	kfree(copy);
	copy = nla_strdup(ab, GFP_KERNEL);
	EXPECT_STREQ(copy, "ab");
	kfree(copy);
	host_alloc_fail(0, 1);
	EXPECT_EQ(nla_strdup(ab, GFP_KERNEL), nullptr);
	host_alloc_fail(-1, 0);
}

// A linear message buffer with `room` bytes after its tail.
struct Msg {
	std::vector<u8> area;
	struct sk_buff skb = {};
	explicit Msg(size_t room) : area(room)
	{
		skb.head = skb.data = skb.tail = area.data();
		skb.end = area.data() + room;
	}
	size_t used() const { return skb.tail - skb.data; }
};

TEST(Nlattr, BuildingAttributes)
{
	Msg m(64);
	memset(m.area.data(), 0xee, 64);
	ASSERT_EQ(nla_put(&m.skb, 7, 3, "xyz"), 0);
	EXPECT_EQ(m.used(), 8u);
	EXPECT_EQ(memcmp(m.area.data(), "\x07\x00\x07\x00xyz\x00", 8), 0); // padding zeroed
	EXPECT_EQ(m.skb.len, 8u);

	ASSERT_EQ(nla_put_u32(&m.skb, 2, 0xabcdef01), 0);
	ASSERT_EQ(nla_put_flag(&m.skb, 3), 0);
	ASSERT_EQ(nla_put_string(&m.skb, 4, "hi"), 0);
	struct nlattr *r = nla_reserve(&m.skb, 5, 5);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->nla_len, 9);

	// What was built parses back.
	const struct nla_policy policy[] = { {}, {}, { .type = NLA_U32 }, { .type = NLA_FLAG },
					     { .type = NLA_NUL_STRING }, { .type = NLA_BINARY }, {}, { .type = NLA_BINARY } };
	struct nlattr *tb[8];
	ASSERT_EQ(nla_parse_deprecated(tb, 7, (struct nlattr *)m.skb.data, m.used(), policy, nullptr), 0);
	EXPECT_EQ(nla_get_u32(tb[2]), 0xabcdef01u);
	EXPECT_TRUE(nla_get_flag(tb[3]));
	EXPECT_EQ(nla_strcmp(tb[4], "hi"), 0);
	EXPECT_EQ(nla_len(tb[5]), 5);
}

TEST(Nlattr, BuildingChecksRoomAndChangesNothingWhenShort)
{
	Msg m(12);
	// 8 bytes of payload need 12 with the header: exactly the room left,
	// and no pad attribute is inserted.
	ASSERT_NE(nla_reserve_64bit(&m.skb, 1, 8, 99), nullptr);
	EXPECT_EQ(m.used(), 12u);
	EXPECT_EQ(nla_reserve(&m.skb, 1, 0), nullptr);
	EXPECT_EQ(nla_put(&m.skb, 1, 0, ""), -EMSGSIZE);
	EXPECT_EQ(m.used(), 12u);

	Msg n(8);
	EXPECT_EQ(nla_put_64bit(&n.skb, 1, 5, "abcde", 0), -EMSGSIZE);
	EXPECT_EQ(nla_put_u64_64bit(&n.skb, 1, 1, 0), -EMSGSIZE);
	EXPECT_EQ(n.used(), 0u);
	EXPECT_EQ(nla_put(&n.skb, 1, -1, ""), -EMSGSIZE);
	EXPECT_EQ(nla_reserve(&n.skb, 1, 70000), nullptr);

	// A buffer with paged data has no tailroom.
	Msg p(64);
	p.skb.data_len = 10;
	EXPECT_EQ(nla_put_u32(&p.skb, 1, 1), -EMSGSIZE);
	EXPECT_EQ(nla_append(&p.skb, 1, "x"), -EMSGSIZE);
}

TEST(Nlattr, BuildingWithoutHeaders)
{
	Msg m(16);
	memset(m.area.data(), 0xee, 16);
	ASSERT_EQ(nla_put_nohdr(&m.skb, 3, "abc"), 0);
	EXPECT_EQ(m.used(), 4u);
	EXPECT_EQ(memcmp(m.area.data(), "abc\0", 4), 0);
	void *z = nla_reserve_nohdr(&m.skb, 2);
	ASSERT_NE(z, nullptr);
	EXPECT_EQ(memcmp(z, "\0\0\0\0", 4), 0);
	EXPECT_EQ(m.used(), 8u);

	// nla_append needs room for the padded length but appends exactly.
	Msg a(8);
	EXPECT_EQ(nla_append(&a.skb, 5, "12345"), 0);
	EXPECT_EQ(a.used(), 5u);
	Msg b(7);
	EXPECT_EQ(nla_append(&b.skb, 5, "12345"), -EMSGSIZE);
	EXPECT_EQ(nla_reserve_nohdr(&b.skb, 5), nullptr);
	EXPECT_EQ(nla_put_nohdr(&b.skb, 5, "12345"), -EMSGSIZE);
	EXPECT_EQ(b.used(), 0u);
}

} // namespace
