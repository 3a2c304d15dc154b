// The ASN.1 BER decoder, driven by small grammars compiled by hand into the
// decoder's program format, and the OID registry.
#include "kernel_test.h"
#include <telvo/asn1_decoder.h>
#include <telvo/asn1_ber_bytecode.h>
#include <telvo/oid_registry.h>
#include <telvo/errno.h>

namespace {

using Bytes = std::vector<u8>;

// One element: tag, length octets (short or 0x81/0x82 form), content.
Bytes tlv(u8 tag, const Bytes &content)
{
	Bytes b{ tag };
	size_t n = content.size();
	if (n < 0x80) {
		b.push_back(n);
	} else if (n < 0x100) {
		b.insert(b.end(), { 0x81, (u8)n });
	} else {
		b.insert(b.end(), { 0x82, (u8)(n >> 8), (u8)n });
	}
	b.insert(b.end(), content.begin(), content.end());
	return b;
}

// An indefinite-length constructed element.
Bytes indef(u8 tag, const Bytes &content)
{
	Bytes b{ tag, 0x80 };
	b.insert(b.end(), content.begin(), content.end());
	b.insert(b.end(), { 0, 0 });
	return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
	Bytes b;
	for (auto &p : parts)
		b.insert(b.end(), p.begin(), p.end());
	return b;
}

const u8 SEQ = _tag(UNIV, CONS, SEQ);
const u8 INT = _tag(UNIV, PRIM, INT);
const u8 OTS = _tag(UNIV, PRIM, OTS);
const u8 BOOL = _tag(UNIV, PRIM, BOOL);

// What the actions saw.
struct Seen {
	int action;
	size_t hdrlen;
	u8 tag;
	Bytes value;
};

struct Context {
	std::vector<Seen> seen;
	int fail_action = -1;
	const u8 *base = nullptr; // start of the data, to check value positions
};

template <int N> int record(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *c = (Context *)context;
	c->seen.push_back({ N, hdrlen, tag, Bytes((const u8 *)value, (const u8 *)value + vlen) });
	return N == c->fail_action ? -ENOKEY : 0;
}

const asn1_action_t actions[] = { record<0>, record<1>, record<2>, record<3>, record<4> };

struct Grammar {
	Bytes machine;
	int decode(Context &c, const Bytes &data) const
	{
		const struct asn1_decoder d = { machine.data(), machine.size(), actions };
		// Exactly sized, so that a read past the data is caught.
		std::vector<u8> copy(data);
		c.base = copy.data();
		return asn1_ber_decoder(&d, &c, copy.empty() ? nullptr : copy.data(), copy.size());
	}
};

/*
 * Record ::= SEQUENCE {
 *	version INTEGER ({ action 0 }),
 *	name OCTET STRING OPTIONAL ({ action 1 }),
 *	items SEQUENCE OF INTEGER ({ action 2 }) } ({ action 3 })
 */
const Grammar record_grammar = { {
	/* 0 */ ASN1_OP_MATCH, SEQ,
	/* 2 */ ASN1_OP_MATCH_ACT, INT, 0,
	/* 5 */ ASN1_OP_MATCH_ACT_OR_SKIP, OTS, 1,
	/* 8 */ ASN1_OP_MATCH, SEQ,
	/* 10 */ ASN1_OP_MATCH_ACT, INT, 2,
	/* 13 */ ASN1_OP_END_SEQ_OF, 10,
	/* 15 */ ASN1_OP_END_SEQ_ACT, 3,
	/* 17 */ ASN1_OP_COMPLETE,
} };

Bytes items(std::initializer_list<u8> values)
{
	Bytes b;
	for (u8 v : values)
		b = cat({ b, tlv(INT, { v }) });
	return tlv(SEQ, b);
}

TEST(Asn1Decoder, DecodesARecordWithASequenceOf)
{
	Context c;
	Bytes data = tlv(SEQ, cat({ tlv(INT, { 5 }), tlv(OTS, { 'a', 'b' }), items({ 7, 8, 9 }) }));
	ASSERT_EQ(record_grammar.decode(c, data), 0);
	ASSERT_EQ(c.seen.size(), 6u);
	EXPECT_EQ(c.seen[0].action, 0);
	EXPECT_EQ(c.seen[0].tag, INT);
	EXPECT_EQ(c.seen[0].hdrlen, 2u);
	EXPECT_EQ(c.seen[0].value, Bytes{ 5 });
	EXPECT_EQ(c.seen[1].value, (Bytes{ 'a', 'b' }));
	// Three members: the loop position was taken twice.
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(c.seen[2 + i].action, 2);
		EXPECT_EQ(c.seen[2 + i].value, Bytes{ (u8)(7 + i) });
	}
	// The end action gets the whole content, tag 0.
	EXPECT_EQ(c.seen[5].action, 3);
	EXPECT_EQ(c.seen[5].tag, 0);
	EXPECT_EQ(c.seen[5].value.size(), data.size() - 2);
}

TEST(Asn1Decoder, OptionalElementsAreSkipped)
{
	Context c;
	ASSERT_EQ(record_grammar.decode(c, tlv(SEQ, cat({ tlv(INT, { 1 }), items({ 2 }) }))), 0);
	ASSERT_EQ(c.seen.size(), 3u);
	EXPECT_EQ(c.seen[1].action, 2);

	// An optional element at the exact end of its enclosing element is
	// passed over without reading the byte that follows.
	const Grammar tail_optional = { {
		ASN1_OP_MATCH, SEQ,
		ASN1_OP_MATCH_ACT, INT, 0,
		ASN1_OP_MATCH_ACT_OR_SKIP, OTS, 1,
		ASN1_OP_END_SEQ,
		ASN1_OP_MATCH_ACT, BOOL, 2,
		ASN1_OP_COMPLETE,
	} };
	Context d;
	ASSERT_EQ(tail_optional.decode(d, cat({ tlv(SEQ, tlv(INT, { 3 })), tlv(BOOL, { 1 }) })), 0);
	ASSERT_EQ(d.seen.size(), 2u);
	EXPECT_EQ(d.seen[1].action, 2);
}

TEST(Asn1Decoder, LongFormLengthsAndHeaderLength)
{
	Context c;
	Bytes big(300, 0x5a);
	const Grammar g = { { ASN1_OP_MATCH_ACT, OTS, 0, ASN1_OP_COMPLETE } };
	ASSERT_EQ(g.decode(c, tlv(OTS, big)), 0);
	EXPECT_EQ(c.seen[0].hdrlen, 4u);
	EXPECT_EQ(c.seen[0].value, big);
	c.seen.clear();
	ASSERT_EQ(g.decode(c, Bytes{ OTS, 0x81, 1, 0x77 }), 0);
	EXPECT_EQ(c.seen[0].hdrlen, 3u);
	// More than two length octets are not supported.
	EXPECT_EQ(g.decode(c, Bytes{ OTS, 0x83, 0, 0, 1, 0x77 }), -EBADMSG);
}

TEST(Asn1Decoder, DataLengthLimit)
{
	const Grammar g = { { ASN1_OP_MATCH_ACT, OTS, 0, ASN1_OP_COMPLETE } };
	Context c;
	Bytes max = tlv(OTS, Bytes(65535 - 4));
	ASSERT_EQ(max.size(), 65535u);
	EXPECT_EQ(g.decode(c, max), 0);
	Bytes over = max;
	over.push_back(0);
	c.seen.clear();
	EXPECT_EQ(g.decode(c, over), -EMSGSIZE);
	EXPECT_TRUE(c.seen.empty());
}

TEST(Asn1Decoder, MalformedDataIsRefused)
{
	Context c;
	struct {
		const char *what;
		Bytes data;
	} bad[] = {
		{ "empty", {} },
		{ "header cut", { SEQ } },
		{ "length past the end", { SEQ, 0x05, INT, 0x01, 0x01 } },
		{ "inner length past its element", cat({ Bytes{ SEQ, 0x03, INT, 0x05, 1 }, Bytes(8) }) },
		{ "long length octets cut", { SEQ, 0x82, 0x01 } },
		{ "long tag", { 0x3f, 0x81, 0x01, 0x00 } },
		{ "unexpected tag", tlv(OTS, {}) },
		{ "primitive for constructed is fine, content is not", tlv(_tag(UNIV, PRIM, SEQ), { 1 }) },
		{ "extra content", tlv(SEQ, cat({ tlv(INT, { 1 }), items({ 1 }), tlv(INT, { 2 }) })) },
		{ "empty SEQUENCE OF with a mandatory member", tlv(SEQ, cat({ tlv(INT, { 1 }), items({}) })) },
		{ "indefinite primitive", { SEQ, 0x04, INT, 0x80, 0x00, 0x00 } },
		{ "unknown member in SEQUENCE OF", tlv(SEQ, cat({ tlv(INT, { 1 }), tlv(SEQ, tlv(OTS, {})) })) },
	};
	for (auto &b : bad)
		EXPECT_EQ(record_grammar.decode(c, b.data), -EBADMSG) << b.what;
}

TEST(Asn1Decoder, IndefiniteLengthConstructedElements)
{
	Context c;
	Bytes data = indef(SEQ, cat({ tlv(INT, { 5 }), indef(SEQ, cat({ tlv(INT, { 1 }), tlv(INT, { 2 }) })) }));
	ASSERT_EQ(record_grammar.decode(c, data), 0);
	ASSERT_EQ(c.seen.size(), 4u);
	EXPECT_EQ(c.seen[2].value, Bytes{ 2 });
	// The end action's length leaves out the end-of-contents pair.
	EXPECT_EQ(c.seen[3].value.size(), data.size() - 4);

	// 00 01 is no end-of-contents pair; a missing one is refused too.
	Bytes bad_eoc = data;
	bad_eoc.back() = 1;
	EXPECT_EQ(record_grammar.decode(c, bad_eoc), -EBADMSG);
	Bytes cut(data.begin(), data.end() - 2);
	EXPECT_EQ(record_grammar.decode(c, cut), -EBADMSG);
	Bytes other = cut;
	other.insert(other.end(), { 0x05, 0x00 }); // a NULL where the pair belongs
	EXPECT_EQ(record_grammar.decode(c, other), -EBADMSG);
}

TEST(Asn1Decoder, ActionOnAnEnteredIndefiniteElementGetsARangeInsideTheData)
{
	// An action on the match of a constructed element of indefinite length:
	// its content through the closing pair, never the 0x80 of the header.
	const Grammar g = { {
		ASN1_OP_MATCH_ACT, SEQ, 0,
		ASN1_OP_MATCH_ACT, INT, 1,
		ASN1_OP_END_SEQ_ACT, 2,
		ASN1_OP_COMPLETE,
	} };
	Context c;
	Bytes data = indef(SEQ, tlv(INT, { 5 }));
	ASSERT_EQ(g.decode(c, data), 0);
	ASSERT_EQ(c.seen.size(), 3u);
	EXPECT_EQ(c.seen[0].value, (Bytes{ INT, 1, 5, 0, 0 }));
	EXPECT_EQ(c.seen[2].value, (Bytes{ INT, 1, 5 }));
	// Without its closing pair the element is refused before any action.
	Context d;
	EXPECT_EQ(g.decode(d, Bytes{ SEQ, 0x80, INT, 1, 5, 0 }), -EBADMSG);
	EXPECT_TRUE(d.seen.empty());
}

TEST(Asn1Decoder, AnyElementOfIndefiniteLengthIsSkippedWhole)
{
	// Wrapper ::= SEQUENCE { ANY ({ action 0 }), INTEGER ({ action 1 }) }
	const Grammar g = { {
		ASN1_OP_MATCH, SEQ,
		ASN1_OP_MATCH_ANY_ACT, 0,
		ASN1_OP_MATCH_ACT, INT, 1,
		ASN1_OP_END_SEQ,
		ASN1_OP_COMPLETE,
	} };
	Bytes inner = cat({ tlv(OTS, { 1, 2 }), indef(_tagn(CONT, CONS, 0), cat({ tlv(INT, { 3 }), indef(SEQ, {}) })),
			    Bytes{ 0x1f, 0x85, 0x01, 0x01, 0x09 } }); // a long tag inside is fine
	Bytes any = indef(_tagn(CONT, CONS, 1), inner);
	Context c;
	ASSERT_EQ(g.decode(c, tlv(SEQ, cat({ any, tlv(INT, { 4 }) }))), 0);
	ASSERT_EQ(c.seen.size(), 2u);
	// The length handed over includes the closing pair.
	EXPECT_EQ(c.seen[0].value.size(), inner.size() + 2);
	EXPECT_EQ(c.seen[0].tag, _tagn(CONT, CONS, 1));
	EXPECT_EQ(c.seen[1].value, Bytes{ 4 });

	// Broken insides of a skipped element.
	struct {
		const char *what;
		Bytes any;
	} bad[] = {
		{ "no end-of-contents", Bytes{ 0xa1, 0x80, INT, 0x01, 0x01 } },
		{ "bad end-of-contents", Bytes{ 0xa1, 0x80, 0x00, 0x02 } },
		{ "indefinite primitive inside", Bytes{ 0xa1, 0x80, INT, 0x80, 0x00, 0x00, 0x00, 0x00 } },
		{ "four length octets", Bytes{ 0xa1, 0x80, INT, 0x84, 0, 0, 0, 1, 1, 0x00, 0x00 } },
		{ "length past the end", Bytes{ 0xa1, 0x80, INT, 0x83, 0, 1, 0, 0x00, 0x00 } },
		{ "long tag cut", Bytes{ 0xa1, 0x80, 0x1f, 0x81 } },
	};
	for (auto &b : bad) {
		Context d;
		EXPECT_EQ(g.decode(d, indef(SEQ, cat({ b.any }))), -EBADMSG) << b.what;
	}
}

TEST(Asn1Decoder, NestingIsBoundedByTheStacks)
{
	// Ten SEQUENCEs inside each other fit the stack of constructed
	// elements, eleven do not.
	auto program = [](int depth) {
		Grammar g;
		for (int i = 0; i < depth; i++)
			g.machine.insert(g.machine.end(), { ASN1_OP_MATCH, SEQ });
		for (int i = 0; i < depth; i++)
			g.machine.push_back(ASN1_OP_END_SEQ);
		g.machine.push_back(ASN1_OP_COMPLETE);
		return g;
	};
	auto data = [](int depth) {
		Bytes b;
		for (int i = 0; i < depth; i++)
			b = tlv(SEQ, b);
		return b;
	};
	Context c;
	EXPECT_EQ(program(10).decode(c, data(10)), 0);
	EXPECT_EQ(program(11).decode(c, data(11)), -EBADMSG);
}

TEST(Asn1Decoder, SubGrammarsAndConditionalMatches)
{
	/*
	 * Outer ::= SEQUENCE { Inner OPTIONAL, CHOICE { INTEGER, OCTET STRING } }
	 * with a maybe-action after the optional call.
	 */
	const Grammar g = { {
		/* 0 */ ASN1_OP_MATCH, SEQ,
		/* 2 */ ASN1_OP_MATCH_JUMP_OR_SKIP, SEQ, 19,
		/* 5 */ ASN1_OP_MAYBE_ACT, 4,
		/* 7 */ ASN1_OP_MATCH_ACT_OR_SKIP, INT, 1,
		/* 10 */ ASN1_OP_COND_MATCH_ACT_OR_SKIP, OTS, 2,
		/* 13 */ ASN1_OP_COND_FAIL,
		/* 14 */ ASN1_OP_END_SEQ,
		/* 15 */ ASN1_OP_COMPLETE,
		/* 16 */ ASN1_OP_COMPLETE, ASN1_OP_COMPLETE, ASN1_OP_COMPLETE,
		/* 19: Inner ::= SEQUENCE { INTEGER } */
		/* 19 */ ASN1_OP_MATCH_ACT, INT, 0,
		/* 22 */ ASN1_OP_END_SEQ,
		/* 23 */ ASN1_OP_RETURN,
	} };
	Context c;
	ASSERT_EQ(g.decode(c, tlv(SEQ, cat({ tlv(SEQ, tlv(INT, { 9 })), tlv(OTS, { 1 }) }))), 0);
	ASSERT_EQ(c.seen.size(), 3u);
	EXPECT_EQ(c.seen[0].action, 0);
	EXPECT_EQ(c.seen[1].action, 4); // the call returned
	EXPECT_EQ(c.seen[2].action, 2);

	Context d;
	ASSERT_EQ(g.decode(d, tlv(SEQ, tlv(INT, { 1 }))), 0);
	ASSERT_EQ(d.seen.size(), 1u); // no call, so no maybe-action
	EXPECT_EQ(d.seen[0].action, 1);

	// Neither alternative of the choice.
	EXPECT_EQ(g.decode(d, tlv(SEQ, tlv(BOOL, { 1 }))), -EBADMSG);
}

TEST(Asn1Decoder, JumpStackIsBounded)
{
	// Nest ::= SEQUENCE { Nest OPTIONAL }, recursing through the jump stack.
	const Grammar g = { {
		/* 0 */ ASN1_OP_MATCH_JUMP, SEQ, 4,
		/* 3 */ ASN1_OP_COMPLETE,
		/* 4 */ ASN1_OP_MATCH_JUMP_OR_SKIP, SEQ, 4,
		/* 7 */ ASN1_OP_END_SEQ,
		/* 8 */ ASN1_OP_RETURN,
	} };
	auto data = [](int depth) {
		Bytes b;
		for (int i = 0; i < depth; i++)
			b = tlv(SEQ, b);
		return b;
	};
	Context c;
	// Each level is one call and one open element: ten of each at most.
	EXPECT_EQ(g.decode(c, data(10)), 0);
	EXPECT_EQ(g.decode(c, data(11)), -EBADMSG);
}

TEST(Asn1Decoder, ActionFailureIsReturnedUnchanged)
{
	Context c;
	c.fail_action = 2;
	EXPECT_EQ(record_grammar.decode(c, tlv(SEQ, cat({ tlv(INT, { 5 }), items({ 7, 8 }) }))), -ENOKEY);
	EXPECT_EQ(c.seen.size(), 2u); // it stopped at the first failure
}

TEST(Asn1Decoder, BrokenProgramsAreRefused)
{
	Context c;
	Bytes one = tlv(INT, { 1 });
	host_log_take();
	// Ends without COMPLETE, or with an operand missing.
	EXPECT_EQ((Grammar{ { ASN1_OP_MATCH, INT } }).decode(c, one), -EBADMSG);
	EXPECT_EQ((Grammar{ { ASN1_OP_MATCH_ACT, INT } }).decode(c, one), -EBADMSG);
	EXPECT_EQ((Grammar{ {} }).decode(c, one), -EBADMSG);
	// End and return instructions with nothing open.
	EXPECT_EQ((Grammar{ { ASN1_OP_END_SEQ } }).decode(c, one), -EBADMSG);
	EXPECT_EQ((Grammar{ { ASN1_OP_RETURN } }).decode(c, one), -EBADMSG);
	EXPECT_EQ(host_log_take(), "");

	// Reserved opcodes, and completing with an element still open.
	EXPECT_EQ((Grammar{ { 6, INT, ASN1_OP_COMPLETE } }).decode(c, one), -EBADMSG);
	EXPECT_NE(host_log_take().find("ASN.1 decoder error: Found reserved opcode (6) pc=0\n"), std::string::npos);
	EXPECT_EQ((Grammar{ { 0xff } }).decode(c, one), -EBADMSG);
	EXPECT_NE(host_log_take().find("Found reserved opcode (255) pc=0\n"), std::string::npos);
	EXPECT_EQ((Grammar{ { ASN1_OP_MATCH, SEQ, ASN1_OP_COMPLETE } }).decode(c, tlv(SEQ, {})), -EBADMSG);
	EXPECT_NE(host_log_take().find("ASN.1 decoder error: Stacks not empty at completion (0, 1)\n"),
		  std::string::npos);
}

// ---- OID registry ----

// Content octets of a dotted OID, computed here independently.
Bytes encode_oid(const std::string &dotted)
{
	std::vector<unsigned long> parts;
	size_t pos = 0;
	while (pos <= dotted.size()) {
		size_t dot = dotted.find('.', pos);
		if (dot == std::string::npos)
			dot = dotted.size();
		parts.push_back(std::stoul(dotted.substr(pos, dot - pos)));
		pos = dot + 1;
	}
	Bytes b{ (u8)(parts[0] * 40 + parts[1]) };
	for (size_t i = 2; i < parts.size(); i++) {
		Bytes groups;
		unsigned long v = parts[i];
		do {
			groups.insert(groups.begin(), (u8)((v & 0x7f) | (groups.empty() ? 0 : 0x80)));
			v >>= 7;
		} while (v);
		b.insert(b.end(), groups.begin(), groups.end());
	}
	return b;
}

std::string print_OID(enum OID oid)
{
	char buf[64];
	int n = sprint_OID(oid, buf, sizeof(buf));
	EXPECT_GT(n, 0);
	return buf;
}

TEST(OidRegistry, KnownIdentifiersPrintAsListed)
{
	struct {
		enum OID oid;
		const char *dotted;
	} known[] = {
		{ OID_id_dsa_with_sha1, "1.2.840.10040.4.3" },
		{ OID_id_ecdsa_with_sha512, "1.2.840.10045.4.3.4" },
		{ OID_rsaEncryption, "1.2.840.113549.1.1.1" },
		{ OID_sha224WithRSAEncryption, "1.2.840.113549.1.1.14" },
		{ OID_smimeAuthenticatedAttrs, "1.2.840.113549.1.9.16.2.11" },
		{ OID_md5, "1.2.840.113549.2.5" },
		{ OID_krb5u2u, "1.2.840.113554.1.2.2.3" },
		{ OID_msOutlookExpress, "1.3.6.1.4.1.311.16.4" },
		{ OID_PKU2U, "1.3.5.1.5.2.7" },
		{ OID_id_ansip384r1, "1.3.132.0.34" },
		{ OID_sha224, "2.16.840.1.101.3.4.2.4" },
		{ OID_commonName, "2.5.4.3" },
		{ OID_generationalQualifier, "2.5.4.44" },
		{ OID_extKeyUsage, "2.5.29.37" },
		{ OID_appleLocalKdcSupported, "1.2.752.43.14.3" },
		{ OID_gostTC26Sign512C, "1.2.643.7.1.2.1.2.3" },
		{ OID_sm3WithRSAEncryption, "1.2.156.10197.1.504" },
		{ OID_TPMSealedData, "2.23.133.10.1.5" },
	};
	for (auto &k : known)
		EXPECT_EQ(print_OID(k.oid), k.dotted);
	EXPECT_EQ(OID_TPMSealedData, 97);
	EXPECT_EQ(OID__NR, 98);
}

TEST(OidRegistry, EveryIdentifierIsFoundFromItsContent)
{
	for (int i = 0; i < OID__NR; i++) {
		std::string dotted = print_OID((enum OID)i);
		Bytes content = encode_oid(dotted);
		EXPECT_EQ(look_up_OID(content.data(), content.size()), i) << dotted;
		// Any change to the content misses.
		Bytes longer = content;
		longer.push_back(1);
		EXPECT_EQ(look_up_OID(longer.data(), longer.size()), OID__NR) << dotted;
		Bytes changed = content;
		changed.back() ^= 0x40;
		enum OID other = look_up_OID(changed.data(), changed.size());
		EXPECT_NE(other, i) << dotted;
	}
}

TEST(OidRegistry, LookUp)
{
	const u8 rsa[] = { 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01 };
	EXPECT_EQ(look_up_OID(rsa, sizeof(rsa)), OID_rsaEncryption);
	const u8 unknown[] = { 0x2a, 0x03, 0x04 };
	EXPECT_EQ(look_up_OID(unknown, sizeof(unknown)), OID__NR);
	EXPECT_EQ(look_up_OID(rsa, 8), OID__NR);
	EXPECT_EQ(look_up_OID(rsa, 0), OID__NR);
}

TEST(OidRegistry, ParseElement)
{
	enum OID oid = OID_sha1;
	const u8 cn[] = { ASN1_OID, 3, 0x55, 0x04, 0x03 };
	ASSERT_EQ(parse_OID(cn, sizeof(cn), &oid), 0);
	EXPECT_EQ(oid, OID_commonName);
	const u8 odd[] = { ASN1_OID, 2, 0x2a, 0x03 };
	ASSERT_EQ(parse_OID(odd, sizeof(odd), &oid), 0);
	EXPECT_EQ(oid, OID__NR);
	EXPECT_EQ(parse_OID(cn, 2, &oid), -EBADMSG);
	const u8 wrong_tag[] = { ASN1_INT, 3, 0x55, 0x04, 0x03 };
	EXPECT_EQ(parse_OID(wrong_tag, sizeof(wrong_tag), &oid), -EBADMSG);
	EXPECT_EQ(parse_OID(cn, 4, &oid), -EBADMSG); // length byte says 3
}

TEST(OidRegistry, DottedPrinting)
{
	const u8 cn[] = { 0x55, 0x04, 0x03 };
	char buf[32];
	EXPECT_EQ(sprint_oid(cn, sizeof(cn), buf, sizeof(buf)), 7);
	EXPECT_STREQ(buf, "2.5.4.3");
	EXPECT_EQ(sprint_oid(cn, sizeof(cn), buf, 8), 7);
	EXPECT_EQ(sprint_oid(cn, sizeof(cn), buf, 7), -ENOBUFS);
	EXPECT_EQ(sprint_oid(cn, sizeof(cn), buf, 3), -ENOBUFS);
	EXPECT_EQ(sprint_oid(cn, sizeof(cn), buf, 0), -ENOBUFS);

	EXPECT_EQ(sprint_oid(cn, 0, buf, sizeof(buf)), -EBADMSG);
	EXPECT_STREQ(buf, "(bad)");
	// Content that ends inside a sub-identifier.
	const u8 cut[] = { 0x2a, 0x86, 0x48, 0x86 };
	EXPECT_EQ(sprint_oid(cut, sizeof(cut), buf, sizeof(buf)), -EBADMSG);
	EXPECT_STREQ(buf, "1.2.840(bad)");
	// The first octet is one value whatever its top bit; later ones wrap
	// at 32 bits.
	const u8 first[] = { 0x88, 0x8f, 0xff, 0xff, 0xff, 0x7f };
	EXPECT_EQ(sprint_oid(first, sizeof(first), buf, sizeof(buf)), 15);
	EXPECT_STREQ(buf, "3.16.4294967295");
	const u8 wrap[] = { 0x2a, 0x90, 0x80, 0x80, 0x80, 0x01 };
	EXPECT_EQ(sprint_oid(wrap, sizeof(wrap), buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "1.2.1");
}

} // namespace
