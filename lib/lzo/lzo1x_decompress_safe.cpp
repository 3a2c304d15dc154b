// Checked LZO1X and LZO-RLE decompression: every read stays inside the input
// and every write inside the output capacity.
#include <telvo/lzo.h>
#include <telvo/string.h>
#include "lzodefs.h"

using namespace lzo;

namespace {

struct decoder {
	const u8 *ip;
	const u8 *const ip_end;
	u8 *op;
	u8 *const out;
	u8 *const op_end;

	size_t in_left() const { return ip_end - ip; }
	size_t out_left() const { return op_end - op; }

	// A long length: each zero byte adds 255, the first non-zero byte ends it.
	[[nodiscard]] int long_length(size_t &val)
	{
		size_t zeros = 0;
		for (;;) {
			if (ip >= ip_end)
				return LZO_E_INPUT_OVERRUN;
			u8 b = *ip++;
			if (b) {
				val = zeros * 255 + b;
				return LZO_E_OK;
			}
			if (++zeros > MAX_255_COUNT)
				return LZO_E_ERROR;
		}
	}

	[[nodiscard]] int literals(size_t len)
	{
		if (in_left() < len)
			return LZO_E_INPUT_OVERRUN;
		if (out_left() < len)
			return LZO_E_OUTPUT_OVERRUN;
		if (in_left() >= len + 15 && out_left() >= len + 15) {
			// Whole 16-byte units; the overshoot lands in spare room
			// that later output overwrites.
			const u8 *s = ip;
			u8 *d = op;
			for (size_t n = 0; n < len; n += 16, s += 16, d += 16)
				__builtin_memcpy(d, s, 16);
		} else {
			memcpy(op, ip, len);
		}
		ip += len;
		op += len;
		return LZO_E_OK;
	}

	[[nodiscard]] int match(size_t dist, size_t len)
	{
		if (dist > (size_t)(op - out))
			return LZO_E_LOOKBEHIND_OVERRUN;
		if (out_left() < len)
			return LZO_E_OUTPUT_OVERRUN;
		const u8 *m = op - dist;
		if (dist >= 16 && out_left() >= len + 15) {
			for (size_t n = 0; n < len; n += 16)
				__builtin_memcpy(op + n, m + n, 16);
			op += len;
		} else if (dist >= 8 && out_left() >= len + 7) {
			for (size_t n = 0; n < len; n += 8)
				__builtin_memcpy(op + n, m + n, 8);
			op += len;
		} else {
			for (size_t n = 0; n < len; n++)
				*op++ = *m++;
		}
		return LZO_E_OK;
	}

	[[nodiscard]] int zeros(size_t len)
	{
		if (out_left() < len)
			return LZO_E_OUTPUT_OVERRUN;
		memset(op, 0, len);
		op += len;
		return LZO_E_OK;
	}

	int run(bool &end, size_t &end_len);
};

int decoder::run(bool &end, size_t &end_len)
{
	size_t state = 0;
	u8 version = 0;
	int err;

	if (in_left() >= 5 && *ip == LZO_RLE_MARKER) {
		version = ip[1];
		ip += 2;
	}

	// A first byte above 17 is a literal run of its own.
	if (*ip > 17) {
		size_t t = *ip++ - 17;
		if ((err = literals(t)))
			return err;
		state = t < 4 ? t : 4;
	}

	for (;;) {
		if (ip >= ip_end)
			return LZO_E_INPUT_OVERRUN;
		size_t t = *ip++;
		size_t dist, len, next;

		if (t < 16) {
			if (state == 0) {
				len = t + 3;
				if (t == 0) {
					if ((err = long_length(len)))
						return err;
					len += 18;
				}
				if ((err = literals(len)))
					return err;
				state = 4;
				continue;
			}
			if (!in_left())
				return LZO_E_INPUT_OVERRUN;
			next = t & 3;
			if (state != 4) {
				dist = 1 + (t >> 2) + ((size_t)*ip++ << 2);
				len = 2;
			} else {
				dist = 1 + M2_MAX_OFFSET + (t >> 2) + ((size_t)*ip++ << 2);
				len = 3;
			}
		} else if (t >= M2_MARKER) {
			if (!in_left())
				return LZO_E_INPUT_OVERRUN;
			next = t & 3;
			dist = 1 + ((t >> 2) & 7) + ((size_t)*ip++ << 3);
			len = (t >> 5) + 1;
		} else if (t >= M3_MARKER) {
			len = t & 31;
			if (len == 0) {
				if ((err = long_length(len)))
					return err;
				len += 31;
			}
			len += 2;
			if (in_left() < 2)
				return LZO_E_INPUT_OVERRUN;
			u32 w = get_le16(ip);
			ip += 2;
			next = w & 3;
			dist = 1 + (w >> 2);
		} else {
			if (version >= LZO_VERSION && (t & 0xf8) == 0x18 && in_left() >= 3 &&
			    (get_le16(ip) & 0xfffc) == 0xfffc) {
				next = ip[0] & 3;
				len = ((t & 7) | ((size_t)ip[2] << 3)) + MIN_ZERO_RUN_LENGTH;
				ip += 3;
				if ((err = zeros(len)))
					return err;
				goto trailing_literals;
			}
			len = t & 7;
			if (len == 0) {
				if ((err = long_length(len)))
					return err;
				len += 7;
			}
			len += 2;
			if (in_left() < 2)
				return LZO_E_INPUT_OVERRUN;
			u32 w = get_le16(ip);
			ip += 2;
			next = w & 3;
			dist = ((t & 8) << 11) + (w >> 2);
			if (dist == 0) {
				end = true;
				end_len = len;
				return LZO_E_OK;
			}
			dist += 0x4000;
		}

		if ((err = match(dist, len)))
			return err;
trailing_literals:
		state = next;
		if (next && (err = literals(next)))
			return err;
	}
}

} // namespace

extern "C" int lzo1x_decompress_safe(const unsigned char *in, size_t in_len, unsigned char *out,
				     size_t *out_len)
{
	if (in_len < 3) {
		*out_len = 0;
		return LZO_E_INPUT_OVERRUN;
	}
	decoder d{ in, in + in_len, out, out, out + *out_len };
	bool end = false;
	size_t end_len = 0;
	int err = d.run(end, end_len);
	*out_len = d.op - out;
	if (err)
		return err;
	if (end_len != 3)
		return LZO_E_ERROR;
	if (d.ip == d.ip_end)
		return LZO_E_OK;
	return d.ip < d.ip_end ? LZO_E_INPUT_NOT_CONSUMED : LZO_E_INPUT_OVERRUN;
}
