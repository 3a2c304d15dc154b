/*
 * ASN.1 BER decoder: runs a compiled grammar over a data buffer, matching
 * tags, tracking nested constructed elements and calling the grammar's
 * actions with each element's value.
 *
 * The data is outside input: every header, length and end-of-contents pair
 * is checked against the current data limit before it is read, and the two
 * stacks live in this call's frame with fixed depths. The program is the
 * grammar compiler's output and is trusted, except that no opcode or
 * operand is read past its end.
 */
#include <telvo/asn1_decoder.h>
#include <telvo/asn1_ber_bytecode.h>
#include <telvo/errno.h>
#include <telvo/printk.h>

extern "C" constinit const unsigned char asn1_op_lengths[ASN1_OP__NR] = {
	/* 0x00 MATCH */ 1 + 1,
	/* 0x01 MATCH_OR_SKIP */ 1 + 1,
	/* 0x02 MATCH_ACT */ 1 + 1 + 1,
	/* 0x03 MATCH_ACT_OR_SKIP */ 1 + 1 + 1,
	/* 0x04 MATCH_JUMP */ 1 + 1 + 1,
	/* 0x05 MATCH_JUMP_OR_SKIP */ 1 + 1 + 1,
	/* 0x06, 0x07 reserved */ 0, 0,
	/* 0x08 MATCH_ANY */ 1,
	/* 0x09 MATCH_ANY_OR_SKIP */ 1,
	/* 0x0a MATCH_ANY_ACT */ 1 + 1,
	/* 0x0b MATCH_ANY_ACT_OR_SKIP */ 1 + 1,
	/* 0x0c-0x10 reserved */ 0, 0, 0, 0, 0,
	/* 0x11 COND_MATCH_OR_SKIP */ 1 + 1,
	/* 0x12 reserved */ 0,
	/* 0x13 COND_MATCH_ACT_OR_SKIP */ 1 + 1 + 1,
	/* 0x14 reserved */ 0,
	/* 0x15 COND_MATCH_JUMP_OR_SKIP */ 1 + 1 + 1,
	/* 0x16, 0x17 reserved */ 0, 0,
	/* 0x18 COND_MATCH_ANY */ 1,
	/* 0x19 COND_MATCH_ANY_OR_SKIP */ 1,
	/* 0x1a COND_MATCH_ANY_ACT */ 1 + 1,
	/* 0x1b COND_MATCH_ANY_ACT_OR_SKIP */ 1 + 1,
	/* 0x1c COND_FAIL */ 1,
	/* 0x1d COMPLETE */ 1,
	/* 0x1e ACT */ 1 + 1,
	/* 0x1f MAYBE_ACT */ 1 + 1,
	/* 0x20 END_SEQ */ 1,
	/* 0x21 END_SET */ 1,
	/* 0x22 END_SEQ_OF */ 1 + 1,
	/* 0x23 END_SET_OF */ 1 + 1,
	/* 0x24 END_SEQ_ACT */ 1 + 1,
	/* 0x25 END_SET_ACT */ 1 + 1,
	/* 0x26 END_SEQ_OF_ACT */ 1 + 1 + 1,
	/* 0x27 END_SET_OF_ACT */ 1 + 1 + 1,
	/* 0x28 RETURN */ 1,
};

namespace {

constexpr unsigned int NR_CONS_STACK = 10;
constexpr unsigned int NR_JUMP_STACK = 10;
// Data is limited so that every position fits the 16-bit stacks.
constexpr size_t MAX_DATALEN = 65535;

// Decoder flags.
constexpr unsigned char FLAG_INDEFINITE_LENGTH = 0x01;
constexpr unsigned char FLAG_MATCHED = 0x02;
constexpr unsigned char FLAG_LAST_MATCHED = 0x04;
constexpr unsigned char FLAG_CONS = 0x20; // the constructed bit of a tag

const char *const ERR_DATA_OVERRUN = "Data overrun error";
const char *const ERR_MISSING_EOC = "Missing EOC in indefinite len cons";
const char *const ERR_INVALID_EOC = "Invalid length EOC";
const char *const ERR_INDEF_PRIMITIVE = "Indefinite len primitive not permitted";
const char *const ERR_LENGTH_TOO_LONG = "Unsupported length";

/*
 * The length of an indefinite-length element that is skipped whole: the
 * content from *dpp up to and including the end-of-contents pair that
 * closes it, nested indefinite elements included. Advances *dpp past it.
 */
int asn1_find_indefinite_length(const unsigned char *data, size_t datalen, size_t *dpp, size_t *lenp,
				 const char **errmsg)
{
	size_t dp = *dpp;
	unsigned int level = 1;

	for (;;) {
		if (datalen - dp < 2) {
			*errmsg = datalen == dp ? ERR_MISSING_EOC : ERR_DATA_OVERRUN;
			return -EBADMSG;
		}

		unsigned char tag = data[dp++];
		if (tag == ASN1_EOC) {
			if (data[dp++] != 0) {
				*errmsg = ERR_INVALID_EOC;
				return -EBADMSG;
			}
			if (--level == 0) {
				*lenp = dp - *dpp;
				*dpp = dp;
				return 0;
			}
			continue;
		}

		if ((tag & 0x1f) == ASN1_LONG_TAG) {
			unsigned char more;
			do {
				if (datalen - dp < 2) {
					*errmsg = ERR_DATA_OVERRUN;
					return -EBADMSG;
				}
				more = data[dp++];
			} while (more & 0x80);
		}

		size_t len = data[dp++];
		if (len == ASN1_INDEFINITE_LENGTH) {
			if (!(tag & ASN1_CONS_BIT)) {
				*errmsg = ERR_INDEF_PRIMITIVE;
				return -EBADMSG;
			}
			level++;
			continue;
		}
		if (len > 0x7f) {
			size_t n = len - 0x80;
			if (n > 3) {
				*errmsg = ERR_LENGTH_TOO_LONG;
				return -EBADMSG;
			}
			if (n > datalen - dp) {
				*errmsg = ERR_DATA_OVERRUN;
				return -EBADMSG;
			}
			for (len = 0; n > 0; n--)
				len = (len << 8) | data[dp++];
		}
		if (len > datalen - dp) {
			*errmsg = ERR_DATA_OVERRUN;
			return -EBADMSG;
		}
		dp += len;
	}
}

} // namespace

extern "C" int asn1_ber_decoder(const struct asn1_decoder *decoder, void *context, const unsigned char *data,
				size_t datalen)
{
	const unsigned char *machine = decoder->machine;
	const asn1_action_t *actions = decoder->actions;
	size_t machlen = decoder->machlen;
	unsigned char tag = 0, optag = 0, hdr = 0, flags = 0;
	unsigned int csp = 0, jsp = 0;
	size_t pc = 0, dp = 0, tdp = 0, len = 0;
	const char *errmsg;
	unsigned char op;
	int ret;

	unsigned char jump_stack[NR_JUMP_STACK];
	unsigned char cons_hdrlen_stack[NR_CONS_STACK];
	unsigned short cons_dp_stack[NR_CONS_STACK];
	unsigned short cons_datalen_stack[NR_CONS_STACK];

	if (datalen > MAX_DATALEN)
		return -EMSGSIZE;

next_op:
	pr_debug("next_op: pc=\x1b[32m%zu\x1b[m/%zu dp=\x1b[33m%zu\x1b[m/%zu C=%u J=%u\n", pc, machlen, dp, datalen, csp,
		 jsp);
	if (pc >= machlen)
		goto machine_overrun;
	op = machine[pc];
	// A reserved or unknown opcode has no length to check its operands by.
	if (op >= ASN1_OP__NR || !asn1_op_lengths[op])
		goto reserved_op;
	if (pc + asn1_op_lengths[op] > machlen)
		goto machine_overrun;

	if (op <= ASN1_OP__MATCHES_TAG) {
		// A conditional match after a success, or an optional one with
		// no data left, is passed over without reading anything.
		if (((op & ASN1_OP_MATCH__COND) && (flags & FLAG_MATCHED)) ||
		    ((op & ASN1_OP_MATCH__SKIP) && dp == datalen)) {
			flags &= ~FLAG_LAST_MATCHED;
			pc += asn1_op_lengths[op];
			goto next_op;
		}

		flags = 0;
		hdr = 2;

		if (datalen - dp < 2)
			goto data_overrun_error;
		tag = data[dp++];
		if ((tag & 0x1f) == ASN1_LONG_TAG)
			goto long_tag_not_supported;

		if (op & ASN1_OP_MATCH__ANY) {
			pr_debug("- any %02x\n", tag);
		} else {
			// The data tag must equal the expected one, except that an
			// expected constructed bit admits either form.
			optag = machine[pc + 1];
			flags |= optag & FLAG_CONS;
			unsigned char diff = (optag ^ tag) & ~(optag & ASN1_CONS_BIT);
			pr_debug("- match? %02x %02x %02x\n", tag, optag, diff);
			if (diff != 0) {
				if (op & ASN1_OP_MATCH__SKIP) {
					pc += asn1_op_lengths[op];
					dp--;
					goto next_op;
				}
				goto tag_mismatch;
			}
		}
		flags |= FLAG_MATCHED;

		len = data[dp++];
		if (len == ASN1_INDEFINITE_LENGTH) {
			if (!(tag & ASN1_CONS_BIT))
				goto indefinite_len_primitive;
			flags |= FLAG_INDEFINITE_LENGTH;
			if (datalen - dp < 2)
				goto data_overrun_error;
		} else {
			if (len > 0x7f) {
				size_t n = len - 0x80;
				if (n > 2)
					goto length_too_long;
				if (n > datalen - dp)
					goto data_overrun_error;
				hdr += n;
				for (len = 0; n > 0; n--)
					len = (len << 8) | data[dp++];
			}
			if (len > datalen - dp)
				goto data_overrun_error;
		}

		// The length of an indefinite element is found now, whether it
		// is skipped whole or entered, so that no action is ever handed a
		// range past the data.
		if (flags & FLAG_INDEFINITE_LENGTH) {
			size_t tmp = dp;
			ret = asn1_find_indefinite_length(data, datalen, &tmp, &len, &errmsg);
			if (ret < 0)
				goto error;
		}

		if (flags & FLAG_CONS) {
			// Entering a constructed element: its end becomes the data
			// limit until the matching end instruction.
			if (csp >= NR_CONS_STACK)
				goto cons_stack_overflow;
			cons_dp_stack[csp] = dp;
			cons_hdrlen_stack[csp] = hdr;
			if (!(flags & FLAG_INDEFINITE_LENGTH)) {
				cons_datalen_stack[csp] = datalen;
				datalen = dp + len;
			} else {
				cons_datalen_stack[csp] = 0;
			}
			csp++;
		}

		pr_debug("- TAG: %02x %zu%s\n", tag, len, (flags & FLAG_CONS) ? " CONS" : "");
		tdp = dp;
	}

	switch (op) {
	case ASN1_OP_MATCH:
	case ASN1_OP_MATCH_OR_SKIP:
	case ASN1_OP_MATCH_ACT:
	case ASN1_OP_MATCH_ACT_OR_SKIP:
	case ASN1_OP_MATCH_ANY:
	case ASN1_OP_MATCH_ANY_OR_SKIP:
	case ASN1_OP_MATCH_ANY_ACT:
	case ASN1_OP_MATCH_ANY_ACT_OR_SKIP:
	case ASN1_OP_COND_MATCH_OR_SKIP:
	case ASN1_OP_COND_MATCH_ACT_OR_SKIP:
	case ASN1_OP_COND_MATCH_ANY:
	case ASN1_OP_COND_MATCH_ANY_OR_SKIP:
	case ASN1_OP_COND_MATCH_ANY_ACT:
	case ASN1_OP_COND_MATCH_ANY_ACT_OR_SKIP:
		if (!(flags & FLAG_CONS))
			pr_debug("- LEAF: %zu\n", len);

		if (op & ASN1_OP_MATCH__ACT) {
			unsigned char act = (op & ASN1_OP_MATCH__ANY) ? machine[pc + 1] : machine[pc + 2];
			ret = actions[act](context, hdr, tag, data + dp, len);
			if (ret < 0)
				return ret;
		}

		// A leaf is stepped over; a constructed element is entered.
		if (!(flags & FLAG_CONS))
			dp += len;
		pc += asn1_op_lengths[op];
		goto next_op;

	case ASN1_OP_MATCH_JUMP:
	case ASN1_OP_MATCH_JUMP_OR_SKIP:
	case ASN1_OP_COND_MATCH_JUMP_OR_SKIP:
		pr_debug("- MATCH_JUMP\n");
		if (jsp == NR_JUMP_STACK)
			goto jump_stack_overflow;
		jump_stack[jsp++] = pc + asn1_op_lengths[op];
		pc = machine[pc + 2];
		goto next_op;

	case ASN1_OP_COND_FAIL:
		if (!(flags & FLAG_MATCHED))
			goto tag_mismatch;
		pc += asn1_op_lengths[op];
		goto next_op;

	case ASN1_OP_COMPLETE:
		if (jsp != 0 || csp != 0) {
			pr_err("ASN.1 decoder error: Stacks not empty at completion (%u, %u)\n", jsp, csp);
			return -EBADMSG;
		}
		return 0;

	case ASN1_OP_END_SET:
	case ASN1_OP_END_SET_ACT:
		if (!(flags & FLAG_MATCHED))
			goto tag_mismatch;
		[[fallthrough]];
	case ASN1_OP_END_SEQ:
	case ASN1_OP_END_SET_OF:
	case ASN1_OP_END_SEQ_OF:
	case ASN1_OP_END_SEQ_ACT:
	case ASN1_OP_END_SET_OF_ACT:
	case ASN1_OP_END_SEQ_OF_ACT: {
		if (csp == 0)
			goto cons_stack_underflow;
		csp--;
		tdp = cons_dp_stack[csp];
		hdr = cons_hdrlen_stack[csp];
		size_t elem_end = datalen;
		size_t outer = cons_datalen_stack[csp];
		pr_debug("- end cons t=%zu dp=%zu l=%zu/%zu\n", tdp, dp, elem_end, outer);

		if (outer == 0) {
			// Indefinite length: the limit stays the enclosing one and
			// the element ends at its end-of-contents pair.
			if (datalen - dp < 2)
				goto data_overrun_error;
			if (data[dp] != 0) {
				if (op & ASN1_OP_END__OF) {
					csp++;
					pc = machine[pc + 1];
					pr_debug("- continue\n");
					goto next_op;
				}
				goto missing_eoc;
			}
			if (data[dp + 1] != 0) {
				dp++;
				goto invalid_eoc;
			}
			dp += 2;
			len = dp - tdp - 2;
		} else {
			if (dp < elem_end && (op & ASN1_OP_END__OF)) {
				// Another member follows: loop with the limit kept.
				csp++;
				pc = machine[pc + 1];
				pr_debug("- continue\n");
				goto next_op;
			}
			if (dp != elem_end)
				goto cons_length_error;
			datalen = outer;
			len = elem_end - tdp;
			pr_debug("- cons len l=%zu d=%zu\n", len, dp - tdp);
		}

		if (op & ASN1_OP_END__ACT) {
			unsigned char act = (op & ASN1_OP_END__OF) ? machine[pc + 2] : machine[pc + 1];
			ret = actions[act](context, hdr, 0, data + tdp, len);
			if (ret < 0)
				return ret;
		}
		pc += asn1_op_lengths[op];
		goto next_op;
	}

	case ASN1_OP_MAYBE_ACT:
		if (!(flags & FLAG_LAST_MATCHED)) {
			pc += asn1_op_lengths[op];
			goto next_op;
		}
		[[fallthrough]];
	case ASN1_OP_ACT:
		ret = actions[machine[pc + 1]](context, hdr, tag, data + tdp, len);
		if (ret < 0)
			return ret;
		pc += asn1_op_lengths[op];
		goto next_op;

	case ASN1_OP_RETURN:
		if (jsp == 0)
			goto jump_stack_underflow;
		pc = jump_stack[--jsp];
		flags |= FLAG_MATCHED | FLAG_LAST_MATCHED;
		goto next_op;

	default:
		break;
	}

reserved_op:
	pr_err("ASN.1 decoder error: Found reserved opcode (%u) pc=%zu\n", op, pc);
	return -EBADMSG;

data_overrun_error:
	errmsg = ERR_DATA_OVERRUN;
	goto error;
machine_overrun:
	errmsg = "Machine overrun error";
	goto error;
jump_stack_underflow:
	errmsg = "Jump stack underflow";
	goto error;
jump_stack_overflow:
	errmsg = "Jump stack overflow";
	goto error;
cons_stack_underflow:
	errmsg = "Cons stack underflow";
	goto error;
cons_stack_overflow:
	errmsg = "Cons stack overflow";
	goto error;
cons_length_error:
	errmsg = "Cons length error";
	goto error;
missing_eoc:
	errmsg = ERR_MISSING_EOC;
	goto error;
invalid_eoc:
	errmsg = ERR_INVALID_EOC;
	goto error;
length_too_long:
	errmsg = ERR_LENGTH_TOO_LONG;
	goto error;
indefinite_len_primitive:
	errmsg = ERR_INDEF_PRIMITIVE;
	goto error;
tag_mismatch:
	errmsg = "Unexpected tag";
	goto error;
long_tag_not_supported:
	errmsg = "Long tag not supported";
error:
	pr_debug("\nASN1: %s [m=%zu d=%zu ot=%02x t=%02x l=%zu]\n", errmsg, pc, dp, optag, tag, len);
	return -EBADMSG;
}
