// lzop files for the boot-time unpacker, decoded with the LZO decompressor.
// The header checksum and the block checksums the header announces are
// verified, so that a damaged RAM disk is refused rather than unpacked.
#include <telvo/decompress.h>
#include <telvo/lzo.h>
#include <telvo/crc32.h>
#include <telvo/slab.h>
#include <telvo/vmalloc.h>
#include <telvo/string.h>
// No C library behind the kernel: keep zlib's header off the system headers.
#define Z_SOLO
#include <zlib.h>

namespace {

constexpr unsigned char lzop_magic[] = { 0x89, 0x4c, 0x5a, 0x4f, 0x00, 0x0d, 0x0a, 0x1a, 0x0a };

constexpr u32 LZO_BLOCK_SIZE = 256 * 1024;
// The largest compressed block and its block header.
constexpr size_t LZO_INBUF_SIZE = 278597;

constexpr long HEADER_SIZE_MIN = 9 + 7 + 4 + 8 + 1 + 4;
constexpr long HEADER_SIZE_MAX = 9 + 7 + 1 + 8 + 8 + 4 + 1 + 255 + 4;

// Header flags.
constexpr u32 F_ADLER32_D = 0x00000001;	// checksum of each uncompressed block
constexpr u32 F_ADLER32_C = 0x00000002;	// checksum of each compressed block
constexpr u32 F_CRC32_D = 0x00000100;
constexpr u32 F_CRC32_C = 0x00000200;
constexpr u32 F_H_FILTER = 0x00000800;
constexpr u32 F_H_CRC32 = 0x00001000;	// header checksum is CRC-32, not Adler-32

inline u32 get_be32(const unsigned char *p)
{
	return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

inline u32 get_be16(const unsigned char *p)
{
	return ((u32)p[0] << 8) | p[1];
}

__init u32 lzop_crc32(const unsigned char *p, size_t len)
{
	return ~crc32_le(~0u, p, len);
}

__init u32 lzop_adler32(const unsigned char *p, size_t len)
{
	return (u32)adler32(1, p, len);
}

// Checks the header and returns its size (0 if invalid) and flags.
__init long parse_header(const unsigned char *input, long in_len, u32 *flags)
{
	const unsigned char *p = input;
	const unsigned char *const end = input + in_len;

	if (in_len < HEADER_SIZE_MIN || memcmp(p, lzop_magic, sizeof(lzop_magic)))
		return 0;
	p += sizeof(lzop_magic);
	const u32 version = get_be16(p);
	p += 2;
	p += 4;		// library version, version needed to extract
	p += 1;		// method
	if (version >= 0x0940)
		p++;	// level
	*flags = get_be32(p);
	p += 4;
	if (*flags & F_H_FILTER)
		p += 4;
	// Mode, time (low and high), name length, checksum.
	if (end - p < 13)
		return 0;
	p += 8;
	if (version >= 0x0940)
		p += 4;
	const u32 name_len = *p++;
	if ((u32)(end - p) < name_len + 4)
		return 0;
	p += name_len;

	const size_t covered = p - (input + sizeof(lzop_magic));
	const u32 sum = *flags & F_H_CRC32 ? lzop_crc32(input + sizeof(lzop_magic), covered) :
					     lzop_adler32(input + sizeof(lzop_magic), covered);
	if (sum != get_be32(p))
		return 0;
	p += 4;
	return p - input;
}

__init u32 block_sum(u32 flags, u32 crc_flag, const unsigned char *p, size_t len)
{
	return flags & crc_flag ? lzop_crc32(p, len) : lzop_adler32(p, len);
}

} // namespace

extern "C" __init int unlzo(unsigned char *input, long in_len, long (*fill)(void *, unsigned long),
			    long (*flush)(void *, unsigned long), unsigned char *output,
			    long *posp, void (*error)(const char *x))
{
	unsigned char *in_buf, *in_buf_save = nullptr, *out_buf;
	u32 flags = 0;
	long skip;
	int ret = -1;

	// Makes n bytes available at in_buf, reading through fill if needed.
	auto need = [&](long n) {
		while (fill && in_len < n) {
			long got = fill(in_buf + in_len, n - in_len);
			if (got <= 0)
				break;
			in_len += got;
		}
		return in_len >= n;
	};

	if (output) {
		out_buf = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		goto exit;
	} else {
		out_buf = static_cast<unsigned char *>(vmalloc(LZO_BLOCK_SIZE));
		if (!out_buf) {
			error("Could not allocate output buffer");
			goto exit;
		}
	}

	if (input && fill) {
		error("Both input pointer and fill function provided, don't know what to do");
		goto exit_1;
	} else if (input) {
		in_buf = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		goto exit_1;
	} else {
		in_buf = static_cast<unsigned char *>(vmalloc(LZO_INBUF_SIZE));
		if (!in_buf) {
			error("Could not allocate input buffer");
			goto exit_1;
		}
		in_len = 0;
	}
	in_buf_save = in_buf;

	if (posp)
		*posp = 0;

	if (fill)
		need(HEADER_SIZE_MAX);
	skip = parse_header(in_buf, in_len, &flags);
	if (!skip) {
		error("invalid header");
		goto exit_2;
	}
	in_buf += skip;
	in_len -= skip;
	if (posp)
		*posp = skip;

	for (;;) {
		if (fill) {
			memmove(in_buf_save, in_buf, in_len);
			in_buf = in_buf_save;
		}

		if (!need(4)) {
			error("file corrupted");
			goto exit_2;
		}
		const u32 dst_len = get_be32(in_buf);
		if (dst_len == 0) {
			if (posp)
				*posp += 4;
			break;
		}
		if (dst_len > LZO_BLOCK_SIZE) {
			error("dest len longer than block size");
			goto exit_2;
		}

		if (!need(8)) {
			error("file corrupted");
			goto exit_2;
		}
		const u32 src_len = get_be32(in_buf + 4);
		if (src_len == 0 || src_len > dst_len) {
			error("file corrupted");
			goto exit_2;
		}

		// The checksums present: of the uncompressed data, and of the
		// compressed data for blocks that are stored compressed.
		const bool has_d = flags & (F_ADLER32_D | F_CRC32_D);
		const bool has_c = (flags & (F_ADLER32_C | F_CRC32_C)) && src_len < dst_len;
		const long hdr = 8 + 4 * (has_d + has_c);
		if (!need(hdr + (long)src_len)) {
			error("file corrupted");
			goto exit_2;
		}
		const unsigned char *data = in_buf + hdr;
		if (has_c && block_sum(flags, F_CRC32_C, data, src_len) != get_be32(in_buf + 8 + 4 * has_d)) {
			error("checksum error");
			goto exit_2;
		}

		if (src_len < dst_len) {
			size_t tmp = dst_len;
			int r = lzo1x_decompress_safe(data, src_len, out_buf, &tmp);
			if (r != LZO_E_OK || tmp != dst_len) {
				error("Compressed data violation");
				goto exit_2;
			}
		} else {
			memcpy(out_buf, data, dst_len);
		}
		if (has_d && block_sum(flags, F_CRC32_D, out_buf, dst_len) != get_be32(in_buf + 8)) {
			error("checksum error");
			goto exit_2;
		}

		if (flush && flush(out_buf, dst_len) != (long)dst_len)
			goto exit_2;
		if (output)
			out_buf += dst_len;

		if (posp)
			*posp += hdr + src_len;
		in_buf += hdr + src_len;
		in_len -= hdr + src_len;
	}

	ret = 0;
exit_2:
	if (!input)
		vfree(in_buf_save);
exit_1:
	if (!output)
		vfree(out_buf);
exit:
	return ret;
}
