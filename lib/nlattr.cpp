/*
 * Netlink attributes: validation against policies, parsing into tables by
 * type, safe readers and the writers that append attributes to a message.
 *
 * Attribute streams come from user space: every length is checked against
 * the bytes that remain before anything is read, nesting is bounded, and a
 * payload is only read as a value once its length has been checked for it.
 */
#include <telvo/netlink.h>
#include <telvo/skbuff.h>
#include <telvo/string.h>
#include <telvo/kernel.h>
#include <telvo/slab.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/printk.h>
#include <telvo/ratelimit.h>
#include <telvo/sched.h>

namespace {

// Payload lengths by data type: the exact length (warned about when
// different) and the shortest payload accepted.
constexpr u8 nla_attr_len[NLA_TYPE_MAX + 1] = {
	0, // NLA_UNSPEC
	1, // NLA_U8
	2, // NLA_U16
	4, // NLA_U32
	8, // NLA_U64
	0, // NLA_STRING
	0, // NLA_FLAG
	0, // NLA_MSECS
	0, // NLA_NESTED
	0, // NLA_NESTED_ARRAY
	0, // NLA_NUL_STRING
	0, // NLA_BINARY
	1, // NLA_S8
	2, // NLA_S16
	4, // NLA_S32
	8, // NLA_S64
	0, // NLA_BITFIELD32
	0, // NLA_REJECT
	2, // NLA_BE16
	4, // NLA_BE32
};

constexpr u8 nla_attr_minlen[NLA_TYPE_MAX + 1] = {
	0, // NLA_UNSPEC
	1, // NLA_U8
	2, // NLA_U16
	4, // NLA_U32
	8, // NLA_U64
	0, // NLA_STRING
	0, // NLA_FLAG
	8, // NLA_MSECS
	4, // NLA_NESTED
	0, // NLA_NESTED_ARRAY
	0, // NLA_NUL_STRING
	0, // NLA_BINARY
	1, // NLA_S8
	2, // NLA_S16
	4, // NLA_S32
	8, // NLA_S64
	0, // NLA_BITFIELD32
	0, // NLA_REJECT
	2, // NLA_BE16
	4, // NLA_BE32
};

// Messages user space can trigger at will: 10 per 5 seconds per site.
#define nl_warn_ratelimited(fmt, ...)                                                        \
	do {                                                                                 \
		static constinit struct ratelimit_state __rs = RATELIMIT_STATE_INIT(            \
			__rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);             \
		if (__ratelimit(&__rs))                                                      \
			printk(KERN_WARNING fmt, ##__VA_ARGS__);                             \
	} while (0)

/*
 * The type index after its bounds check, clamped without a branch so that a
 * mispredicted check cannot index past the policy or the table.
 */
inline unsigned int index_nospec(unsigned int index, unsigned int size)
{
	unsigned long mask = ~(long)(index | (size - 1UL - index)) >> (BITS_PER_LONG - 1);
	__asm__("" : "+r"(mask));
	return index & mask;
}

inline u16 be16_value(u16 v) { return (u16)((v >> 8) | (v << 8)); }
inline u32 be32_value(u32 v) { return __builtin_bswap32(v); }

int validate_nla_bitfield32(const struct nlattr *nla, u32 valid_flags_mask)
{
	struct nla_bitfield32 bf32 = nla_get_bitfield32(nla);

	if (!valid_flags_mask)
		return -EINVAL;
	// Selected bits must be valid, and set bits must be selected.
	if (bf32.selector & ~valid_flags_mask)
		return -EINVAL;
	if (bf32.value & ~(valid_flags_mask & bf32.selector))
		return -EINVAL;
	return 0;
}

int nla_validate_array(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
		       struct netlink_ext_ack *extack, unsigned int validate, unsigned int depth)
{
	const struct nlattr *entry;
	int rem;

	nla_for_each_attr(entry, head, len, rem) {
		if (nla_len(entry) == 0)
			continue;
		if (nla_len(entry) < NLA_HDRLEN) {
			NL_SET_ERR_MSG_ATTR_POL(extack, entry, policy, "Array element too short");
			return -ERANGE;
		}
		int ret = __nla_validate_parse((const struct nlattr *)nla_data(entry), nla_len(entry), maxtype,
					       policy, validate, extack, nullptr, depth + 1);
		if (ret < 0)
			return ret;
	}
	return 0;
}

int nla_validate_range_unsigned(const struct nla_policy *pt, const struct nlattr *nla,
				struct netlink_ext_ack *extack, unsigned int validate)
{
	struct netlink_range_validation range;
	u64 value;

	switch (pt->type) {
	case NLA_U8:
		value = nla_get_u8(nla);
		break;
	case NLA_U16:
		value = nla_get_u16(nla);
		break;
	case NLA_U32:
		value = nla_get_u32(nla);
		break;
	case NLA_U64:
	case NLA_MSECS:
		value = nla_get_u64(nla);
		break;
	case NLA_BINARY:
		value = nla_len(nla);
		break;
	case NLA_BE16:
		value = be16_value(nla_get_be16(nla));
		break;
	case NLA_BE32:
		value = be32_value(nla_get_be32(nla));
		break;
	default:
		return -EINVAL;
	}

	nla_get_range_unsigned(pt, &range);

	if (pt->validation_type == NLA_VALIDATE_RANGE_WARN_TOO_LONG && pt->type == NLA_BINARY &&
	    value > range.max) {
		nl_warn_ratelimited("netlink: '%s': attribute type %d has an invalid length.\n", current->comm,
				    nla_type(nla));
		if (validate & NL_VALIDATE_STRICT_ATTRS) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "invalid attribute length");
			return -EINVAL;
		}
		// Too long is only warned about; the minimum is not checked.
		return 0;
	}

	if (value < range.min || value > range.max) {
		if (pt->type == NLA_BINARY)
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "binary attribute size out of range");
		else
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "integer out of range");
		return -ERANGE;
	}
	return 0;
}

int nla_validate_range_signed(const struct nla_policy *pt, const struct nlattr *nla,
			      struct netlink_ext_ack *extack)
{
	struct netlink_range_validation_signed range;
	s64 value;

	switch (pt->type) {
	case NLA_S8:
		value = nla_get_s8(nla);
		break;
	case NLA_S16:
		value = nla_get_s16(nla);
		break;
	case NLA_S32:
		value = nla_get_s32(nla);
		break;
	case NLA_S64:
		value = nla_get_s64(nla);
		break;
	default:
		return -EINVAL;
	}

	nla_get_range_signed(pt, &range);

	if (value < range.min || value > range.max) {
		NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "integer out of range");
		return -ERANGE;
	}
	return 0;
}

int nla_validate_int_range(const struct nla_policy *pt, const struct nlattr *nla,
			   struct netlink_ext_ack *extack, unsigned int validate)
{
	switch (pt->type) {
	case NLA_U8:
	case NLA_U16:
	case NLA_U32:
	case NLA_U64:
	case NLA_MSECS:
	case NLA_BINARY:
	case NLA_BE16:
	case NLA_BE32:
		return nla_validate_range_unsigned(pt, nla, extack, validate);
	case NLA_S8:
	case NLA_S16:
	case NLA_S32:
	case NLA_S64:
		return nla_validate_range_signed(pt, nla, extack);
	default:
		WARN_ON(1);
		return -EINVAL;
	}
}

int nla_validate_mask(const struct nla_policy *pt, const struct nlattr *nla, struct netlink_ext_ack *extack)
{
	u64 value;

	switch (pt->type) {
	case NLA_U8:
		value = nla_get_u8(nla);
		break;
	case NLA_U16:
		value = nla_get_u16(nla);
		break;
	case NLA_U32:
		value = nla_get_u32(nla);
		break;
	case NLA_U64:
		value = nla_get_u64(nla);
		break;
	default:
		return -EINVAL;
	}

	if (value & ~(u64)pt->mask) {
		NL_SET_ERR_MSG_ATTR(extack, nla, "reserved bit set");
		return -EINVAL;
	}
	return 0;
}

int validate_nla(const struct nlattr *nla, int maxtype, const struct nla_policy *policy, unsigned int validate,
		 struct netlink_ext_ack *extack, unsigned int depth)
{
	u16 strict_start_type = policy[0].strict_start_type;
	int attrlen = nla_len(nla);
	unsigned int type = nla_type(nla);
	int minlen;
	int err = -ERANGE;

	// Types from the strict start on were added after strict checking
	// existed, so they get all of it.
	if (strict_start_type && type >= strict_start_type)
		validate |= NL_VALIDATE_STRICT;

	if (type == 0 || type > (unsigned int)maxtype)
		return 0;
	type = index_nospec(type, maxtype + 1);
	const struct nla_policy *pt = &policy[type];

	BUG_ON(pt->type > NLA_TYPE_MAX);

	if (nla_attr_len[pt->type] && attrlen != nla_attr_len[pt->type]) {
		nl_warn_ratelimited("netlink: '%s': attribute type %d has an invalid length.\n", current->comm,
				    type);
		if (validate & NL_VALIDATE_STRICT_ATTRS) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "invalid attribute length");
			return -EINVAL;
		}
	}

	if (validate & NL_VALIDATE_NESTED) {
		if ((pt->type == NLA_NESTED || pt->type == NLA_NESTED_ARRAY) && !(nla->nla_type & NLA_F_NESTED)) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "NLA_F_NESTED is missing");
			return -EINVAL;
		}
		if (pt->type != NLA_NESTED && pt->type != NLA_NESTED_ARRAY && pt->type != NLA_UNSPEC &&
		    (nla->nla_type & NLA_F_NESTED)) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "NLA_F_NESTED not expected");
			return -EINVAL;
		}
	}

	switch (pt->type) {
	case NLA_REJECT:
		if (extack && pt->reject_message) {
			extack->_msg = pt->reject_message;
			extack->bad_attr = nla;
			extack->policy = nullptr;
			return -EINVAL;
		}
		err = -EINVAL;
		goto out_err;

	case NLA_FLAG:
		if (attrlen > 0)
			goto out_err;
		break;

	case NLA_BITFIELD32:
		if (attrlen != sizeof(struct nla_bitfield32))
			goto out_err;
		err = validate_nla_bitfield32(nla, pt->bitfield32_valid);
		if (err)
			goto out_err;
		break;

	case NLA_NUL_STRING:
		minlen = pt->len ? min(attrlen, pt->len + 1) : attrlen;
		if (!minlen || !memchr(nla_data(nla), '\0', minlen)) {
			err = -EINVAL;
			goto out_err;
		}
		[[fallthrough]];
	case NLA_STRING:
		if (attrlen < 1)
			goto out_err;
		if (pt->len) {
			const char *buf = (const char *)nla_data(nla);
			if (buf[attrlen - 1] == '\0')
				attrlen--;
			if (attrlen > pt->len)
				goto out_err;
		}
		break;

	case NLA_BINARY:
		if (pt->len && attrlen > pt->len)
			goto out_err;
		break;

	case NLA_NESTED:
		// An empty nest is allowed; a stub of a header is not.
		if (attrlen == 0)
			break;
		if (attrlen < NLA_HDRLEN)
			goto out_err;
		if (pt->nested_policy) {
			err = __nla_validate_parse((const struct nlattr *)nla_data(nla), attrlen, pt->len,
						   pt->nested_policy, validate, extack, nullptr, depth + 1);
			// The inner message and attribute stand.
			if (err < 0)
				return err;
		}
		break;

	case NLA_NESTED_ARRAY:
		if (attrlen == 0)
			break;
		if (attrlen < NLA_HDRLEN)
			goto out_err;
		if (pt->nested_policy) {
			err = nla_validate_array((const struct nlattr *)nla_data(nla), attrlen, pt->len,
						 pt->nested_policy, extack, validate, depth);
			if (err < 0)
				return err;
		}
		break;

	case NLA_UNSPEC:
		if (validate & NL_VALIDATE_UNSPEC) {
			NL_SET_ERR_MSG_ATTR(extack, nla, "Unsupported attribute");
			return -EINVAL;
		}
		if (attrlen < pt->len)
			goto out_err;
		break;

	default:
		// A policy's len may ask for more than the type's size, never
		// for less: the value is read below and by the caller.
		minlen = max<int>(pt->len, nla_attr_minlen[pt->type]);
		if (attrlen < minlen)
			goto out_err;
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_NONE:
		break;
	case NLA_VALIDATE_RANGE_PTR:
	case NLA_VALIDATE_RANGE:
	case NLA_VALIDATE_RANGE_WARN_TOO_LONG:
	case NLA_VALIDATE_MIN:
	case NLA_VALIDATE_MAX:
		err = nla_validate_int_range(pt, nla, extack, validate);
		if (err)
			return err;
		break;
	case NLA_VALIDATE_MASK:
		err = nla_validate_mask(pt, nla, extack);
		if (err)
			return err;
		break;
	case NLA_VALIDATE_FUNCTION:
		if (pt->validate) {
			err = pt->validate(nla, extack);
			if (err < 0)
				return err;
		}
		break;
	}
	return 0;

out_err:
	NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "Attribute failed policy validation");
	return err;
}

} // namespace

extern "C" {

void nla_get_range_unsigned(const struct nla_policy *pt, struct netlink_range_validation *range)
{
	WARN_ON_ONCE(pt->validation_type != NLA_VALIDATE_RANGE_PTR && (pt->min < 0 || pt->max < 0));

	range->min = 0;
	switch (pt->type) {
	case NLA_U8:
		range->max = U8_MAX;
		break;
	case NLA_U16:
	case NLA_BE16:
	case NLA_BINARY:
		range->max = U16_MAX;
		break;
	case NLA_U32:
	case NLA_BE32:
		range->max = U32_MAX;
		break;
	case NLA_U64:
	case NLA_MSECS:
		range->max = U64_MAX;
		break;
	default:
		WARN_ON_ONCE(1);
		return;
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_RANGE:
	case NLA_VALIDATE_RANGE_WARN_TOO_LONG:
		range->min = pt->min;
		range->max = pt->max;
		break;
	case NLA_VALIDATE_RANGE_PTR:
		*range = *pt->range;
		break;
	case NLA_VALIDATE_MIN:
		range->min = pt->min;
		break;
	case NLA_VALIDATE_MAX:
		range->max = pt->max;
		break;
	default:
		break;
	}
}

void nla_get_range_signed(const struct nla_policy *pt, struct netlink_range_validation_signed *range)
{
	switch (pt->type) {
	case NLA_S8:
		range->min = S8_MIN;
		range->max = S8_MAX;
		break;
	case NLA_S16:
		range->min = S16_MIN;
		range->max = S16_MAX;
		break;
	case NLA_S32:
		range->min = S32_MIN;
		range->max = S32_MAX;
		break;
	case NLA_S64:
		range->min = S64_MIN;
		range->max = S64_MAX;
		break;
	default:
		WARN_ON_ONCE(1);
		return;
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_RANGE:
		range->min = pt->min;
		range->max = pt->max;
		break;
	case NLA_VALIDATE_RANGE_PTR:
		*range = *pt->range_signed;
		break;
	case NLA_VALIDATE_MIN:
		range->min = pt->min;
		break;
	case NLA_VALIDATE_MAX:
		range->max = pt->max;
		break;
	default:
		break;
	}
}

int __nla_validate_parse(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
			 unsigned int validate, struct netlink_ext_ack *extack, struct nlattr **tb,
			 unsigned int depth)
{
	const struct nlattr *nla;
	int rem;

	if (depth >= MAX_POLICY_RECURSION_DEPTH) {
		NL_SET_ERR_MSG(extack, "allowed policy recursion depth exceeded");
		return -EINVAL;
	}

	if (tb)
		memset(tb, 0, sizeof(struct nlattr *) * (maxtype + 1));

	nla_for_each_attr(nla, head, len, rem) {
		unsigned int type = nla_type(nla);

		if (type == 0 || type > (unsigned int)maxtype) {
			if (validate & NL_VALIDATE_MAXTYPE) {
				NL_SET_ERR_MSG_ATTR(extack, nla, "Unknown attribute type");
				return -EINVAL;
			}
			continue;
		}
		type = index_nospec(type, maxtype + 1);
		if (policy) {
			int err = validate_nla(nla, maxtype, policy, validate, extack, depth);
			if (err < 0)
				return err;
		}
		// The last attribute of a type wins.
		if (tb)
			tb[type] = (struct nlattr *)nla;
	}

	if (unlikely(rem > 0)) {
		nl_warn_ratelimited("netlink: %d bytes leftover after parsing attributes in process `%s'.\n", rem,
				    current->comm);
		NL_SET_ERR_MSG(extack, "bytes leftover after parsing attributes");
		if (validate & NL_VALIDATE_TRAILING)
			return -EINVAL;
	}
	return 0;
}

int __nla_validate(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
		   unsigned int validate, struct netlink_ext_ack *extack)
{
	return __nla_validate_parse(head, len, maxtype, policy, validate, extack, nullptr, 0);
}

int __nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
		const struct nla_policy *policy, unsigned int validate, struct netlink_ext_ack *extack)
{
	return __nla_validate_parse(head, len, maxtype, policy, validate, extack, tb, 0);
}

// Room a message needs for one attribute of each of the first n types.
int nla_policy_len(const struct nla_policy *p, int n)
{
	int len = 0;

	for (int i = 0; i < n; i++, p++) {
		BUG_ON(p->type > NLA_TYPE_MAX);
		if (p->len)
			len += nla_total_size(p->len);
		else if (nla_attr_len[p->type])
			len += nla_total_size(nla_attr_len[p->type]);
		else if (nla_attr_minlen[p->type])
			len += nla_total_size(nla_attr_minlen[p->type]);
	}
	return len;
}

struct nlattr *nla_find(const struct nlattr *head, int len, int attrtype)
{
	const struct nlattr *nla;
	int rem;

	nla_for_each_attr(nla, head, len, rem)
		if (nla_type(nla) == attrtype)
			return (struct nlattr *)nla;
	return nullptr;
}

/*
 * A string attribute into a buffer of dstsize bytes, one trailing NUL of the
 * payload dropped; the rest of the buffer is zeroed, so the copy always ends
 * in NUL. -E2BIG when it had to be cut.
 */
ssize_t nla_strscpy(char *dst, const struct nlattr *nla, size_t dstsize)
{
	size_t srclen = nla_len(nla);
	const char *src = (const char *)nla_data(nla);
	ssize_t ret;
	size_t len;

	if (dstsize == 0 || WARN_ON_ONCE(dstsize > U16_MAX))
		return -E2BIG;

	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;

	if (srclen >= dstsize) {
		len = dstsize - 1;
		ret = -E2BIG;
	} else {
		len = srclen;
		ret = len;
	}
	memcpy(dst, src, len);
	memset(dst + len, 0, dstsize - len);
	return ret;
}

char *nla_strdup(const struct nlattr *nla, gfp_t flags)
{
	size_t srclen = nla_len(nla);
	const char *src = (const char *)nla_data(nla);

	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;
	char *dst = (char *)kmalloc(srclen + 1, flags);
	if (dst) {
		memcpy(dst, src, srclen);
		dst[srclen] = '\0';
	}
	return dst;
}

int nla_memcpy(void *dest, const struct nlattr *src, int count)
{
	int minlen = min(count, nla_len(src));

	if (minlen < 0)
		minlen = 0;
	memcpy(dest, nla_data(src), minlen);
	if (count > minlen)
		memset((char *)dest + minlen, 0, count - minlen);
	return minlen;
}

int nla_memcmp(const struct nlattr *nla, const void *data, size_t size)
{
	int d = nla_len(nla) - (int)size;

	if (d == 0)
		d = memcmp(nla_data(nla), data, size);
	return d;
}

int nla_strcmp(const struct nlattr *nla, const char *str)
{
	int len = strlen(str);
	const char *buf = (const char *)nla_data(nla);
	int attrlen = nla_len(nla);

	while (attrlen > 0 && buf[attrlen - 1] == '\0')
		attrlen--;
	int d = attrlen - len;
	if (d == 0)
		d = memcmp(buf, str, len);
	return d;
}

} // extern "C"

namespace {

// The header field holds the length: larger payloads cannot be described.
inline bool nla_len_ok(int attrlen)
{
	return attrlen >= 0 && attrlen <= (int)U16_MAX - NLA_HDRLEN;
}

inline bool nla_room(const struct sk_buff *skb, int attrlen)
{
	return nla_len_ok(attrlen) && skb_tailroom(skb) >= nla_total_size(attrlen);
}

inline bool nohdr_room(const struct sk_buff *skb, int attrlen)
{
	return attrlen >= 0 && attrlen <= INT_MAX - NLA_ALIGNTO && skb_tailroom(skb) >= NLA_ALIGN(attrlen);
}

} // namespace

extern "C" {

struct nlattr *__nla_reserve(struct sk_buff *skb, int attrtype, int attrlen)
{
	auto *nla = (struct nlattr *)skb_put(skb, nla_total_size(attrlen));
	nla->nla_type = attrtype;
	nla->nla_len = nla_attr_size(attrlen);
	memset((unsigned char *)nla + nla->nla_len, 0, nla_padlen(attrlen));
	return nla;
}

struct nlattr *nla_reserve(struct sk_buff *skb, int attrtype, int attrlen)
{
	if (unlikely(!nla_room(skb, attrlen)))
		return nullptr;
	return __nla_reserve(skb, attrtype, attrlen);
}

// Unaligned 64-bit loads are cheap on this processor: no pad attribute is
// ever inserted, so padattr goes unused.
struct nlattr *__nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr)
{
	return __nla_reserve(skb, attrtype, attrlen);
}

struct nlattr *nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr)
{
	return nla_reserve(skb, attrtype, attrlen);
}

void *__nla_reserve_nohdr(struct sk_buff *skb, int attrlen)
{
	void *start = skb_put(skb, NLA_ALIGN(attrlen));
	memset(start, 0, NLA_ALIGN(attrlen));
	return start;
}

void *nla_reserve_nohdr(struct sk_buff *skb, int attrlen)
{
	if (unlikely(!nohdr_room(skb, attrlen)))
		return nullptr;
	return __nla_reserve_nohdr(skb, attrlen);
}

void __nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	struct nlattr *nla = __nla_reserve(skb, attrtype, attrlen);
	if (attrlen)
		memcpy(nla_data(nla), data, attrlen);
}

int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	if (unlikely(!nla_room(skb, attrlen)))
		return -EMSGSIZE;
	__nla_put(skb, attrtype, attrlen, data);
	return 0;
}

void __nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr)
{
	__nla_put(skb, attrtype, attrlen, data);
}

int nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr)
{
	return nla_put(skb, attrtype, attrlen, data);
}

void __nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data)
{
	void *start = __nla_reserve_nohdr(skb, attrlen);
	if (attrlen)
		memcpy(start, data, attrlen);
}

int nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(!nohdr_room(skb, attrlen)))
		return -EMSGSIZE;
	__nla_put_nohdr(skb, attrlen, data);
	return 0;
}

// Exactly attrlen bytes, no padding, though room is checked for it.
int nla_append(struct sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(!nohdr_room(skb, attrlen)))
		return -EMSGSIZE;
	memcpy(skb_put(skb, attrlen), data, attrlen);
	return 0;
}

} // extern "C"
