/*
 * BER data from outside (certificates, signed messages, keys) through the
 * ASN.1 decoder, under a few compiled grammars that use every kind of
 * instruction: sequences and sets, SEQUENCE OF loops, optional and
 * conditional matches, ANY elements, sub-grammar calls recursing into
 * themselves. Every value handed to an action must lie inside the data;
 * OID values also go through the registry. The data sits in an exactly
 * sized buffer, so any read past it is caught by AddressSanitizer.
 */
#include "fuzz_target.h"
#include <telvo/asn1_decoder.h>
#include <telvo/asn1_ber_bytecode.h>
#include <telvo/oid_registry.h>
#include <telvo/errno.h>

namespace {

struct Span {
	const u8 *data;
	size_t len;
};

int check_value(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	const Span *in = (const Span *)context;
	const u8 *v = (const u8 *)value;
	if (v < in->data || vlen > in->len || v - in->data > (ptrdiff_t)(in->len - vlen) || hdrlen < 2 || hdrlen > 4)
		abort();
	volatile u8 sink = 0;
	for (size_t i = 0; i < vlen; i++)
		sink = sink ^ v[i];
	return 0;
}

int oid_value(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	check_value(context, hdrlen, tag, value, vlen);
	char text[24];
	enum OID oid = look_up_OID(value, vlen);
	int n = sprint_oid(value, vlen, text, sizeof(text));
	if (n >= (int)sizeof(text) || (n < 0 && n != -ENOBUFS && n != -EBADMSG))
		abort();
	if (oid != OID__NR && sprint_OID(oid, text, sizeof(text)) < 0 && n != -ENOBUFS)
		abort();
	return 0;
}

// Refuses one particular value, to take the action-failure path.
int picky(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	check_value(context, hdrlen, tag, value, vlen);
	return vlen == 3 && !memcmp(value, "bad", 3) ? -ENOKEY : 0;
}

const asn1_action_t actions[] = { check_value, oid_value, picky };

constexpr u8 SEQ = _tag(UNIV, CONS, SEQ);
constexpr u8 SET = _tag(UNIV, CONS, SET);
constexpr u8 INT = _tag(UNIV, PRIM, INT);
constexpr u8 OTS = _tag(UNIV, PRIM, OTS);
constexpr u8 OID = _tag(UNIV, PRIM, OID);
constexpr u8 BOOL = _tag(UNIV, PRIM, BOOL);
constexpr u8 CTX0 = _tagn(CONT, CONS, 0);

/*
 * Cert ::= SEQUENCE {
 *	version [0] EXPLICIT INTEGER OPTIONAL,
 *	serial INTEGER,
 *	algo SEQUENCE { OBJECT IDENTIFIER, ANY OPTIONAL },
 *	names SET OF SEQUENCE { OBJECT IDENTIFIER, ANY },
 *	CHOICE { OCTET STRING, BOOLEAN },
 *	extensions SEQUENCE OF ANY }
 */
const u8 cert[] = {
	/* 0 */ ASN1_OP_MATCH, SEQ,
	/* 2 */ ASN1_OP_MATCH_JUMP_OR_SKIP, CTX0, 46,
	/* 5 */ ASN1_OP_MATCH_ACT, INT, 2,
	/* 8 */ ASN1_OP_MATCH, SEQ,
	/* 10 */ ASN1_OP_MATCH_ACT, OID, 1,
	/* 13 */ ASN1_OP_MATCH_ANY_ACT_OR_SKIP, 0,
	/* 15 */ ASN1_OP_END_SEQ_ACT, 0,
	/* 17 */ ASN1_OP_MATCH, SET,
	/* 19 */ ASN1_OP_MATCH, SEQ,
	/* 21 */ ASN1_OP_MATCH_ACT, OID, 1,
	/* 24 */ ASN1_OP_MATCH_ANY_ACT, 2,
	/* 26 */ ASN1_OP_END_SEQ,
	/* 27 */ ASN1_OP_END_SET_OF_ACT, 19, 0,
	/* 30 */ ASN1_OP_MATCH_ACT_OR_SKIP, OTS, 0,
	/* 33 */ ASN1_OP_COND_MATCH_ACT_OR_SKIP, BOOL, 0,
	/* 36 */ ASN1_OP_COND_FAIL,
	/* 37 */ ASN1_OP_MATCH, SEQ,
	/* 39 */ ASN1_OP_MATCH_ANY_ACT, 0,
	/* 41 */ ASN1_OP_END_SEQ_OF, 39,
	/* 43 */ ASN1_OP_END_SEQ_ACT, 0,
	/* 45 */ ASN1_OP_COMPLETE,
	/* 46: version ::= [0] EXPLICIT INTEGER */
	/* 46 */ ASN1_OP_MATCH_ACT, INT, 0,
	/* 49 */ ASN1_OP_END_SEQ,
	/* 50 */ ASN1_OP_RETURN,
};

/*
 * Tree ::= SEQUENCE { INTEGER, Tree OPTIONAL, Tree OPTIONAL } through
 * sub-grammar calls, with a maybe-action after each optional call.
 */
const u8 tree[] = {
	/* 0 */ ASN1_OP_MATCH_JUMP, SEQ, 4,
	/* 3 */ ASN1_OP_COMPLETE,
	/* 4 */ ASN1_OP_MATCH_ACT, INT, 0,
	/* 7 */ ASN1_OP_MATCH_JUMP_OR_SKIP, SEQ, 4,
	/* 10 */ ASN1_OP_MAYBE_ACT, 0,
	/* 12 */ ASN1_OP_MATCH_JUMP_OR_SKIP, SEQ, 4,
	/* 15 */ ASN1_OP_MAYBE_ACT, 0,
	/* 17 */ ASN1_OP_END_SEQ_ACT, 0,
	/* 19 */ ASN1_OP_RETURN,
};

// Anything at all: one ANY element, then the data must end.
const u8 any[] = { ASN1_OP_MATCH_ANY_ACT, 0, ASN1_OP_COMPLETE };

// SET { [0] ANY OPTIONAL, SEQUENCE OF OID }
const u8 set[] = {
	/* 0 */ ASN1_OP_MATCH, SET,
	/* 2 */ ASN1_OP_MATCH_ACT_OR_SKIP, CTX0, 0,
	/* 5 */ ASN1_OP_MATCH, SEQ,
	/* 7 */ ASN1_OP_MATCH_ACT, OID, 1,
	/* 10 */ ASN1_OP_END_SEQ_OF_ACT, 7, 0,
	/* 13 */ ASN1_OP_END_SET_ACT, 0,
	/* 15 */ ASN1_OP_COMPLETE,
};

const struct asn1_decoder decoders[] = {
	{ cert, sizeof(cert), actions },
	{ tree, sizeof(tree), actions },
	{ any, sizeof(any), actions },
	{ set, sizeof(set), actions },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const struct asn1_decoder *d = &decoders[data[0] % (sizeof(decoders) / sizeof(decoders[0]))];
	size_t len = size - 1;
	u8 *buf = (u8 *)malloc(len ? len : 1);
	memcpy(buf, data + 1, len);
	Span in = { buf, len };
	int ret = asn1_ber_decoder(d, &in, buf, len);
	if (ret != 0 && ret != -EBADMSG && ret != -ENOKEY && ret != -EMSGSIZE)
		abort();

	// The same bytes as an OID element.
	enum OID oid;
	if (parse_OID(buf, len, &oid) == 0 && (oid > OID__NR || len < 3))
		abort();
	free(buf);
	host_log_take();
	return 0;
}
