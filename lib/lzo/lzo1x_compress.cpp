// LZO1X-1 and LZO-RLE compression. One algorithm serves the unchecked and
// the checked entry points: the checked one tests the remaining capacity
// before every write.
#include <telvo/lzo.h>
#include <telvo/string.h>
#include <telvo/kernel.h>
#include "lzodefs.h"

using namespace lzo;

namespace {

template <bool Safe> struct out_stream {
	u8 *op;
	u8 *const end;
	// Where a count of 1-3 literals after the last instruction goes.
	u8 *reserved;

	[[nodiscard]] bool room(size_t n) const { return !Safe || (size_t)(end - op) >= n; }
};

// Bytes needed to write a length above the short form: one zero per full
// 255, then the remainder.
constexpr size_t long_length_bytes(size_t n)
{
	return (n - 1) / 255 + 1;
}

template <bool Safe> [[nodiscard]] bool put_long_length(out_stream<Safe> &o, size_t n)
{
	if (!o.room(long_length_bytes(n)))
		return false;
	while (n > 255) {
		n -= 255;
		*o.op++ = 0;
	}
	*o.op++ = (u8)n;
	return true;
}

// Literals from ii, t of them, after the previous instruction.
template <bool Safe> [[nodiscard]] bool put_literals(out_stream<Safe> &o, const u8 *ii, size_t t)
{
	if (!t)
		return true;
	if (t <= 3) {
		*o.reserved |= (u8)t;
	} else if (t <= 18) {
		if (!o.room(1))
			return false;
		*o.op++ = (u8)(t - 3);
	} else {
		if (!o.room(1))
			return false;
		*o.op++ = 0;
		if (!put_long_length(o, t - 18))
			return false;
	}
	if (!o.room(t))
		return false;
	memcpy(o.op, ii, t);
	o.op += t;
	return true;
}

template <bool Safe> [[nodiscard]] bool put_match(out_stream<Safe> &o, size_t m_len, size_t m_off)
{
	if (m_len <= M2_MAX_LEN && m_off <= M2_MAX_OFFSET) {
		if (!o.room(2))
			return false;
		m_off -= 1;
		*o.op++ = (u8)(((m_len - 1) << 5) | ((m_off & 7) << 2));
		*o.op++ = (u8)(m_off >> 3);
	} else {
		if (m_off <= M3_MAX_OFFSET) {
			m_off -= 1;
			if (!o.room(1))
				return false;
			if (m_len <= M3_MAX_LEN) {
				*o.op++ = (u8)(M3_MARKER | (m_len - 2));
			} else {
				*o.op++ = M3_MARKER;
				if (!put_long_length(o, m_len - M3_MAX_LEN))
					return false;
			}
		} else {
			m_off -= 0x4000;
			if (!o.room(1))
				return false;
			u8 hi = (u8)((m_off >> 11) & 8);
			if (m_len <= M4_MAX_LEN) {
				*o.op++ = (u8)(M4_MARKER | hi | (m_len - 2));
			} else {
				*o.op++ = (u8)(M4_MARKER | hi);
				if (!put_long_length(o, m_len - M4_MAX_LEN))
					return false;
			}
		}
		if (!o.room(2))
			return false;
		*o.op++ = (u8)(m_off << 2);
		*o.op++ = (u8)(m_off >> 6);
	}
	o.reserved = o.op - 2;
	return true;
}

// A run of n zero bytes: ((n - 4) << 21) | 0xfffc18 | ((n - 4) & 7), little-endian.
template <bool Safe> [[nodiscard]] bool put_zero_run(out_stream<Safe> &o, size_t n)
{
	if (!o.room(4))
		return false;
	n -= MIN_ZERO_RUN_LENGTH;
	o.op[0] = (u8)(M4_MARKER | 8 | (n & 7));
	o.op[1] = 0xfc;
	o.op[2] = 0xff;
	o.op[3] = (u8)(n >> 3);
	o.reserved = o.op + 1;
	o.op += 4;
	return true;
}

// Compresses one block of more than 20 bytes with a fresh dictionary. The ti
// literals before it are still pending. Returns the literals left pending at
// its end, or -1 when the output is full.
template <bool Safe>
ssize_t compress_block(out_stream<Safe> &o, const u8 *in, size_t in_len, size_t ti, u16 *dict,
		       bool rle)
{
	const u8 *const in_end = in + in_len;
	const u8 *const ip_end = in_end - TAIL_GUARD;
	const u8 *ii = in - ti;
	const u8 *ip = in + (ti < 4 ? 4 - ti : 0);

	while (ip < ip_end) {
		const u32 dv = get_le32(ip);
		size_t run = 0;
		const u8 *m_pos = nullptr;

		if (rle && dv == 0) {
			const u8 *ir = ip + 4;
			const u8 *limit = (size_t)(ip_end - ip) > MAX_ZERO_RUN_LENGTH ?
						  ip + MAX_ZERO_RUN_LENGTH : ip_end;
			while (ir < limit && *ir == 0)
				ir++;
			run = ir - ip;
		} else {
			const u32 t = ((dv * 0x1824429du) >> (32 - D_BITS)) & D_MASK;
			m_pos = in + dict[t];
			dict[t] = (u16)(ip - in);
			// A fresh slot points at the block start, which may be the
			// scan position itself.
			if (m_pos >= ip || dv != get_le32(m_pos)) {
				ip += 1 + ((ip - ii) >> 5);
				continue;
			}
		}

		if (!put_literals(o, ii, ip - ii))
			return -1;

		if (run) {
			if (!put_zero_run(o, run))
				return -1;
			ip += run;
		} else {
			size_t m_len = 4;
			while (ip + m_len < ip_end) {
				u32 x = get_le32(ip + m_len) ^ get_le32(m_pos + m_len);
				if (x) {
					m_len += __builtin_ctz(x) >> 3;
					break;
				}
				m_len += 4;
			}
			const size_t m_off = ip - m_pos;
			// Under LZO-RLE these long far matches would encode as
			// the bytes of a zero run.
			if (rle && m_off > M3_MAX_OFFSET && m_len >= 261 && m_len <= 264 &&
			    ((m_off - 0x4000) & 0x403f) == 0x403f)
				m_len = 260;
			if (!put_match(o, m_len, m_off))
				return -1;
			ip += m_len;
		}
		ii = ip;
	}
	return in_end - ii;
}

// The block compressors of the two entry families.
ssize_t lzo1x_1_do_compress(out_stream<false> &o, const u8 *in, size_t in_len, size_t ti,
			    u16 *dict, bool rle)
{
	return compress_block(o, in, in_len, ti, dict, rle);
}

ssize_t lzo1x_1_do_compress_safe(out_stream<true> &o, const u8 *in, size_t in_len, size_t ti,
				 u16 *dict, bool rle)
{
	return compress_block(o, in, in_len, ti, dict, rle);
}

template <bool Safe>
int generic_compress(const u8 *in, size_t in_len, u8 *out, size_t *out_len, void *wrkmem,
		     u8 bitstream_version)
{
	out_stream<Safe> o{ out, Safe ? out + *out_len : nullptr, nullptr };
	const u8 *ip = in;
	size_t l = in_len;
	size_t t = 0;
	const bool rle = bitstream_version > 0;
	const size_t block_size = rle ? BLOCK_SIZE_V1 : BLOCK_SIZE_V0;
	auto *dict = static_cast<u16 *>(wrkmem);

	if (rle) {
		if (!o.room(2))
			return LZO_E_OUTPUT_OVERRUN;
		*o.op++ = LZO_RLE_MARKER;
		*o.op++ = bitstream_version;
	}
	u8 *const data_start = o.op;

	while (l > TAIL_GUARD) {
		size_t ll = min(l, block_size);
		uintptr_t ll_end = (uintptr_t)ip + ll;
		if (ll_end + ((t + ll) >> 5) <= ll_end)
			break;
		memset(dict, 0, D_SIZE * sizeof(u16));
		ssize_t r;
		if constexpr (Safe)
			r = lzo1x_1_do_compress_safe(o, ip, ll, t, dict, rle);
		else
			r = lzo1x_1_do_compress(o, ip, ll, t, dict, rle);
		if (r < 0)
			return LZO_E_OUTPUT_OVERRUN;
		t = r;
		ip += ll;
		l -= ll;
	}
	t += l;

	if (t > 0) {
		const u8 *ii = in + in_len - t;
		if (o.op == data_start && t <= 238) {
			if (!o.room(1))
				return LZO_E_OUTPUT_OVERRUN;
			*o.op++ = (u8)(17 + t);
			if (!o.room(t))
				return LZO_E_OUTPUT_OVERRUN;
			memcpy(o.op, ii, t);
			o.op += t;
		} else if (!put_literals(o, ii, t)) {
			return LZO_E_OUTPUT_OVERRUN;
		}
	}

	if (!o.room(3))
		return LZO_E_OUTPUT_OVERRUN;
	*o.op++ = M4_MARKER | 1;
	*o.op++ = 0;
	*o.op++ = 0;
	*out_len = o.op - out;
	return LZO_E_OK;
}

} // namespace

extern "C" {

int lzogeneric1x_1_compress(const unsigned char *in, size_t in_len, unsigned char *out,
			    size_t *out_len, void *wrkmem, const unsigned char bitstream_version)
{
	return generic_compress<false>(in, in_len, out, out_len, wrkmem, bitstream_version);
}

int lzogeneric1x_1_compress_safe(const unsigned char *in, size_t in_len, unsigned char *out,
				 size_t *out_len, void *wrkmem,
				 const unsigned char bitstream_version)
{
	return generic_compress<true>(in, in_len, out, out_len, wrkmem, bitstream_version);
}

int lzo1x_1_compress(const unsigned char *in, size_t in_len, unsigned char *out,
		     size_t *out_len, void *wrkmem)
{
	return lzogeneric1x_1_compress(in, in_len, out, out_len, wrkmem, 0);
}

int lzorle1x_1_compress(const unsigned char *in, size_t in_len, unsigned char *out,
			size_t *out_len, void *wrkmem)
{
	return lzogeneric1x_1_compress(in, in_len, out, out_len, wrkmem, LZO_VERSION);
}

int lzo1x_1_compress_safe(const unsigned char *in, size_t in_len, unsigned char *out,
			  size_t *out_len, void *wrkmem)
{
	return lzogeneric1x_1_compress_safe(in, in_len, out, out_len, wrkmem, 0);
}

int lzorle1x_1_compress_safe(const unsigned char *in, size_t in_len, unsigned char *out,
			     size_t *out_len, void *wrkmem)
{
	return lzogeneric1x_1_compress_safe(in, in_len, out, out_len, wrkmem, LZO_VERSION);
}

}
