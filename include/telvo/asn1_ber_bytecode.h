#pragma once
/*
 * Compiled ASN.1 grammars: a byte program (the machine) run by the BER
 * decoder, and the table of actions it calls with element values.
 * Positions in a program (jump targets, loop positions, return addresses)
 * are single bytes, so they lie within the first 256 bytes.
 */
#include <telvo/types.h>
#include <telvo/asn1.h>

typedef int (*asn1_action_t)(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);

struct asn1_decoder {
	const unsigned char *machine;
	size_t machlen;
	const asn1_action_t *actions;
};

/*
 * Opcodes 0-27 match an element: bit 0 optional (skip on mismatch), bit 1
 * call an action, bit 2 call a sub-grammar, bit 3 accept any tag, bit 4 only
 * tried when the previous match failed. Opcodes 32-39 end a constructed
 * element: bit 0 SET, bit 1 repeated (OF, with a loop position), bit 2 call
 * an action.
 */
enum asn1_opcode {
	ASN1_OP_MATCH = 0x00,
	ASN1_OP_MATCH_OR_SKIP = 0x01,
	ASN1_OP_MATCH_ACT = 0x02,
	ASN1_OP_MATCH_ACT_OR_SKIP = 0x03,
	ASN1_OP_MATCH_JUMP = 0x04,
	ASN1_OP_MATCH_JUMP_OR_SKIP = 0x05,
	ASN1_OP_MATCH_ANY = 0x08,
	ASN1_OP_MATCH_ANY_OR_SKIP = 0x09,
	ASN1_OP_MATCH_ANY_ACT = 0x0a,
	ASN1_OP_MATCH_ANY_ACT_OR_SKIP = 0x0b,
	ASN1_OP_COND_MATCH_OR_SKIP = 0x11,
	ASN1_OP_COND_MATCH_ACT_OR_SKIP = 0x13,
	ASN1_OP_COND_MATCH_JUMP_OR_SKIP = 0x15,
	ASN1_OP_COND_MATCH_ANY = 0x18,
	ASN1_OP_COND_MATCH_ANY_OR_SKIP = 0x19,
	ASN1_OP_COND_MATCH_ANY_ACT = 0x1a,
	ASN1_OP_COND_MATCH_ANY_ACT_OR_SKIP = 0x1b,
	ASN1_OP_COND_FAIL = 0x1c,
	ASN1_OP_COMPLETE = 0x1d,
	ASN1_OP_ACT = 0x1e,
	ASN1_OP_MAYBE_ACT = 0x1f,
	ASN1_OP_END_SEQ = 0x20,
	ASN1_OP_END_SET = 0x21,
	ASN1_OP_END_SEQ_OF = 0x22,
	ASN1_OP_END_SET_OF = 0x23,
	ASN1_OP_END_SEQ_ACT = 0x24,
	ASN1_OP_END_SET_ACT = 0x25,
	ASN1_OP_END_SEQ_OF_ACT = 0x26,
	ASN1_OP_END_SET_OF_ACT = 0x27,
	ASN1_OP_RETURN = 0x28,
	ASN1_OP__NR = 0x29,
};

#define ASN1_OP_MATCH__SKIP 0x01
#define ASN1_OP_MATCH__ACT 0x02
#define ASN1_OP_MATCH__JUMP 0x04
#define ASN1_OP_MATCH__ANY 0x08
#define ASN1_OP_MATCH__COND 0x10
#define ASN1_OP__MATCHES_TAG 0x1b // the last match opcode

#define ASN1_OP_END__SET 0x01
#define ASN1_OP_END__OF 0x02
#define ASN1_OP_END__ACT 0x04

// Identifier octet of a universal, application, context or private tag.
#define _tag(CLASS, CP, TAG) ((ASN1_##CLASS << 6) | (ASN1_##CP << 5) | ASN1_##TAG)
#define _tagn(CLASS, CP, TAG) ((ASN1_##CLASS << 6) | (ASN1_##CP << 5) | (TAG))
#define _jump_target(N) (N)
#define _action(N) (N)

extern "C" {
// Instruction lengths by opcode, operands included; 0 for a reserved code.
extern const unsigned char asn1_op_lengths[ASN1_OP__NR];
}
