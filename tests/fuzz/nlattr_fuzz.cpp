/*
 * Netlink attribute streams from user space: validation and parsing in any
 * mode against a policy that uses every attribute type (nested ones
 * recursing into themselves), then the readers and writers on what was
 * accepted. The stream sits in an exactly sized buffer, so any read past it
 * is caught by AddressSanitizer.
 */
#include "fuzz_target.h"
#include <telvo/netlink.h>
#include <telvo/skbuff.h>
#include <telvo/errno.h>
#include <telvo/slab.h>

namespace {

enum {
	A_UNSPEC = 1, A_U8, A_U16, A_U32, A_U64, A_STRING, A_FLAG, A_MSECS, A_NESTED, A_NESTED_ARRAY,
	A_NUL_STRING, A_BINARY, A_S8, A_S16, A_S32, A_S64, A_BITFIELD32, A_REJECT, A_BE16, A_BE32,
	A_RANGE, A_MIN, A_MAX, A_MASK, A_RANGE_PTR, A_SRANGE_PTR, A_BIN_WARN, A_FUNCTION, A_EXACT, A_U32_SHORT,
	A_MAX_TYPE = A_U32_SHORT,
};

int even_only(const struct nlattr *nla, struct netlink_ext_ack *extack)
{
	return nla_get_u32(nla) & 1 ? -EDOM : 0;
}

const struct netlink_range_validation u64_range = { 10, 1ULL << 50 };
const struct netlink_range_validation_signed s64_range = { -(1LL << 50), 1 << 20 };

constinit const struct nla_policy policy[A_MAX_TYPE + 1] = {
	{ .strict_start_type = A_FUNCTION },
	{ .type = NLA_UNSPEC, .len = 2 },
	{ .type = NLA_U8 },
	{ .type = NLA_U16 },
	{ .type = NLA_U32 },
	{ .type = NLA_U64 },
	{ .type = NLA_STRING, .len = 8 },
	{ .type = NLA_FLAG },
	{ .type = NLA_MSECS },
	NLA_POLICY_NESTED(A_MAX_TYPE, policy),
	NLA_POLICY_NESTED_ARRAY(A_MAX_TYPE, policy),
	{ .type = NLA_NUL_STRING, .len = 6 },
	{ .type = NLA_BINARY, .len = 16 },
	{ .type = NLA_S8 },
	{ .type = NLA_S16 },
	{ .type = NLA_S32 },
	{ .type = NLA_S64 },
	NLA_POLICY_BITFIELD32(0x3f),
	NLA_POLICY_REJECT_MSG("rejected"),
	{ .type = NLA_BE16 },
	{ .type = NLA_BE32 },
	NLA_POLICY_RANGE(NLA_U8, 2, 9),
	NLA_POLICY_MIN(NLA_S16, -7),
	NLA_POLICY_MAX(NLA_BE32, 1000),
	NLA_POLICY_MASK(NLA_U64, 0xf0f0),
	NLA_POLICY_FULL_RANGE(NLA_U64, &u64_range),
	NLA_POLICY_FULL_RANGE_SIGNED(NLA_S64, &s64_range),
	{ .type = NLA_BINARY, .validation_type = NLA_VALIDATE_RANGE_WARN_TOO_LONG, .len = 0, .min = 2, .max = 6 },
	NLA_POLICY_VALIDATE_FN(NLA_U32, even_only, 0),
	NLA_POLICY_EXACT_LEN(6),
	{ .type = NLA_U32, .len = 2 },
};

// Reads every accepted attribute as its policy type allows.
void read_accepted(struct nlattr **tb)
{
	volatile u64 sink = 0;
	for (int t = 1; t <= A_MAX_TYPE; t++) {
		const struct nlattr *nla = tb[t];
		if (!nla)
			continue;
		switch (policy[t].type) {
		case NLA_U8:
		case NLA_S8:
			sink = sink + nla_get_u8(nla);
			break;
		case NLA_U16:
		case NLA_S16:
		case NLA_BE16:
			sink = sink + nla_get_u16(nla);
			break;
		case NLA_U32:
		case NLA_S32:
		case NLA_BE32:
			sink = sink + nla_get_u32(nla);
			break;
		case NLA_U64:
		case NLA_S64:
		case NLA_MSECS:
			sink = sink + nla_get_u64(nla);
			break;
		case NLA_BITFIELD32:
			sink = sink + nla_get_bitfield32(nla).value;
			break;
		case NLA_NESTED: {
			struct nlattr *inner[A_MAX_TYPE + 1];
			if (!__nla_parse(inner, A_MAX_TYPE, (const struct nlattr *)nla_data(nla), nla_len(nla), nullptr,
					 NL_VALIDATE_LIBERAL, nullptr))
				sink = sink + (inner[A_U8] != nullptr);
			break;
		}
		default:
			break;
		}
	}
	(void)sink;
}

// Readers and writers that accept any attribute the walk produced.
void read_and_copy(const struct nlattr *head, int len)
{
	const struct nlattr *nla;
	int rem;
	char small[5];
	u8 copy[24];
	alignas(4) u8 area[64];
	struct sk_buff skb = {};
	skb.head = skb.data = skb.tail = area;
	skb.end = area + sizeof(area);

	nla_for_each_attr(nla, head, len, rem) {
		(void)nla_strscpy(small, nla, sizeof(small));
		if (small[sizeof(small) - 1] != '\0')
			abort();
		char *dup = nla_strdup(nla, GFP_KERNEL);
		kfree(dup);
		if (nla_memcpy(copy, nla, sizeof(copy)) > (int)sizeof(copy))
			abort();
		(void)nla_strcmp(nla, "eth0");
		(void)nla_memcmp(nla, copy, 4);
		if (nla_find(head, len, nla_type(nla)) == nullptr)
			abort();
		// Writers into a small message: refused when full, never past it.
		if (nla_put(&skb, nla_type(nla), nla_len(nla), nla_data(nla)) == 0 &&
		    nla_memcmp((const struct nlattr *)(skb.tail - nla_total_size(nla_len(nla))), nla_data(nla),
			       nla_len(nla)))
			abort();
		// Whole words only: the next header must stay aligned.
		(void)nla_append(&skb, nla_len(nla) & 4, nla_data(nla));
		if (skb.tail > skb.end)
			abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	unsigned int mode = data[0] & 31;
	size_t len = size - 1;
	// Exactly sized, and aligned as a netlink message payload is.
	u8 *buf = (u8 *)malloc(len ? len : 1);
	memcpy(buf, data + 1, len);
	const struct nlattr *head = (const struct nlattr *)buf;

	struct netlink_ext_ack ack = {};
	int err = __nla_validate(head, len, A_MAX_TYPE, policy, mode, &ack);
	if (err > 0 || (err && !ack._msg && err != -EINVAL && err != -EDOM))
		abort();
	if (ack.bad_attr && ((const u8 *)ack.bad_attr < buf || (const u8 *)ack.bad_attr >= buf + len))
		abort();

	struct nlattr *tb[A_MAX_TYPE + 1];
	err = __nla_parse(tb, A_MAX_TYPE, head, len, policy, mode, nullptr);
	if (err == 0)
		read_accepted(tb);
	read_and_copy(head, len);
	free(buf);
	host_log_take();
	return 0;
}
