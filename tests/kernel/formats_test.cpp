// Binary printf buffers, sscanf, netlink attributes and the ASN.1 decoder
// with this machine's data model: 32-bit long, size_t and pointers, and
// 64-bit values at 4-byte alignment.
#include "ktest.h"
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/netlink.h>
#include <telvo/skbuff.h>
#include <telvo/asn1_decoder.h>
#include <telvo/asn1_ber_bytecode.h>
#include <telvo/oid_registry.h>
#include <telvo/seq_buf.h>
#include <telvo/errno.h>
#include <telvo/kernel.h>

static_assert(sizeof(long) == 4 && sizeof(void *) == 4 && sizeof(size_t) == 4);
static_assert(sizeof(struct nla_policy) == 8, "policy entries are two words here");

namespace {

KTEST(formats, binary_buffer_layout_is_32_bit)
{
	u32 bin[8];
	memset(bin, 0xee, sizeof(bin));
	int object;
	// long, size_t and pointers take one word each; the 64-bit value two,
	// low word first, aligned to 4 only.
	KASSERT_EQ(bprintf(bin, 8, "%ld %zu %pS %c%lld", -2L, (size_t)7, (void *)&object, 'q', -3LL), 6);
	KEXPECT_EQ(bin[0], 0xfffffffeu);
	KEXPECT_EQ(bin[1], 7u);
	KEXPECT_EQ(bin[2], (u32)(unsigned long)&object);
	KEXPECT_EQ(bin[3] & 0xff, (u32)'q');
	KEXPECT_EQ(bin[4], 0xfffffffdu);
	KEXPECT_EQ(bin[5], 0xffffffffu);

	char out[64], want[64];
	bstr_printf(out, sizeof(out), "%ld %zu %pS %c%lld", bin);
	snprintf(want, sizeof(want), "%ld %zu %pS %c%lld", -2L, (size_t)7, (void *)&object, 'q', -3LL);
	KEXPECT_STREQ(out, want);

	u32 bin2[8];
	bprintf(bin2, 8, "%ld %lu %zd %tx %hhd", -1L, ULONG_MAX, (ssize_t)-9, (ptrdiff_t)-1, 200);
	bstr_printf(out, sizeof(out), "%ld %lu %zd %tx %hhd", bin2);
	snprintf(want, sizeof(want), "%ld %lu %zd %tx %hhd", -1L, ULONG_MAX, (ssize_t)-9, (ptrdiff_t)-1, 200);
	KEXPECT_STREQ(out, want);
	KEXPECT_STREQ(out, "-1 4294967295 -9 ffffffff -56");
}

KTEST(formats, sscanf_cuts_to_32_bit_longs)
{
	long l = 0;
	unsigned long ul = 0;
	size_t z = 0;
	long long ll = 0;
	KEXPECT_EQ(sscanf("4294967297 -2147483649 4294967296 4294967296", "%lu %ld %zu %lld", &ul, &l, &z, &ll), 4);
	KEXPECT_EQ(ul, 1ul);
	KEXPECT_EQ(l, 2147483647L);
	KEXPECT_EQ(z, 0u);
	KEXPECT_EQ(ll, 4294967296LL);
}

KTEST(formats, netlink_64_bit_values_need_no_padding)
{
	alignas(8) u8 area[32];
	struct sk_buff skb = {};
	skb.head = skb.data = skb.tail = area;
	skb.end = area + sizeof(area);
	// A u32 first, so that the u64 payload sits at offset 12: 4-aligned,
	// not 8-aligned, and read back all the same.
	KASSERT_EQ(nla_put_u32(&skb, 1, 5), 0);
	KASSERT_EQ(nla_put_u64_64bit(&skb, 2, 0x0123456789abcdefULL, 3), 0);
	KEXPECT_EQ((size_t)(skb.tail - skb.data), 20u);

	const struct nla_policy plain[] = { {}, { .type = NLA_U32 }, { .type = NLA_U64 } };
	const struct nla_policy zero[] = { {}, { .type = NLA_U32 }, NLA_POLICY_RANGE(NLA_U64, 0, 0) };
	struct nlattr *tb[3];
	struct netlink_ext_ack ack = {};
	KASSERT_EQ(nla_parse(tb, 2, (struct nlattr *)area, 20, plain, &ack), 0);
	KEXPECT_EQ(nla_get_u32(tb[1]), 5u);
	KEXPECT_EQ(nla_get_u64(tb[2]), 0x0123456789abcdefULL);
	// The range check reads the unaligned value too.
	KEXPECT_EQ(nla_parse(tb, 2, (struct nlattr *)area, 20, zero, &ack), -ERANGE);
	KEXPECT_STREQ(ack._msg, "integer out of range");
}

int seen_len;
int note_len(void *, size_t, unsigned char, const void *, size_t vlen)
{
	seen_len = vlen;
	return 0;
}

KTEST(formats, asn1_and_oids)
{
	const asn1_action_t actions[] = { note_len };
	const u8 machine[] = { ASN1_OP_MATCH, _tag(UNIV, CONS, SEQ), ASN1_OP_MATCH_ACT, _tag(UNIV, PRIM, OID), 0,
			       ASN1_OP_END_SEQ, ASN1_OP_COMPLETE };
	const struct asn1_decoder dec = { machine, sizeof(machine), actions };
	const u8 data[] = { 0x30, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01 };
	KEXPECT_EQ(asn1_ber_decoder(&dec, nullptr, data, sizeof(data)), 0);
	KEXPECT_EQ(seen_len, 9);
	KEXPECT_EQ(look_up_OID(data + 4, 9), OID_rsaEncryption);
	enum OID oid;
	KEXPECT_EQ(parse_OID(data + 2, 11, &oid), 0);
	KEXPECT_EQ(oid, OID_rsaEncryption);
	char text[32];
	KEXPECT_EQ(sprint_OID(OID_sha256, text, sizeof(text)), 22);
	KEXPECT_STREQ(text, "2.16.840.1.101.3.4.2.1");
	KEXPECT_EQ(asn1_ber_decoder(&dec, nullptr, data, 65536), -EMSGSIZE);
}

KTEST(formats, seq_buf_hex_of_words)
{
	char mem[32];
	struct seq_buf s;
	seq_buf_init(&s, mem, sizeof(mem));
	const u32 word = 0x11223344;
	KEXPECT_EQ(seq_buf_putmem_hex(&s, &word, 4), 0);
	KEXPECT_EQ(seq_buf_puts(&s, "|"), 0);
	KEXPECT_STREQ(mem, "11223344 |");
}

const char *vconst(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const char *p = kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return p;
}

KTEST(formats, constant_strings_in_read_only_data_are_not_copied)
{
	static const char fixed[] = "in rodata";
	KEXPECT_EQ(vconst(fixed), fixed);
	KEXPECT_EQ(vconst("%s", fixed), fixed);
	char onstack[] = "on the stack";
	const char *p = vconst(onstack);
	KEXPECT_NE(p, (const char *)onstack);
	KEXPECT_STREQ(p, "on the stack");
	kfree_const(p);
	kfree_const(fixed); // left alone
	p = vconst("%s!", fixed);
	KEXPECT_STREQ(p, "in rodata!");
	kfree_const(p);
}

} // namespace
