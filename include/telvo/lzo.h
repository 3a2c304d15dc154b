#pragma once
// LZO1X (level 1) and LZO-RLE compression and checked decompression.
#include <telvo/types.h>

// Work area the compressors need: a dictionary of 8192 16-bit positions.
#define LZO1X_1_MEM_COMPRESS (8192 * sizeof(unsigned short))
#define LZO1X_MEM_COMPRESS LZO1X_1_MEM_COMPRESS

// Output size the unchecked compressors may need for x input bytes. Every
// literal run is followed by a match or zero run of at least four bytes that
// costs no more than its length, so a run's header adds at most one byte per
// eight input bytes; plus the stream header, the end marker and the header
// of a trailing literal run.
#define lzo1x_worst_compress(x) ((x) + ((x) / 8) + 64 + 3 + 2)

// Result codes.
#define LZO_E_OK 0
#define LZO_E_ERROR (-1)		// malformed stream
#define LZO_E_INPUT_OVERRUN (-4)
#define LZO_E_OUTPUT_OVERRUN (-5)
#define LZO_E_LOOKBEHIND_OVERRUN (-6)	// a match reaches before the output
#define LZO_E_INPUT_NOT_CONSUMED (-8)

extern "C" {
// Unchecked: out must hold lzo1x_worst_compress(in_len) bytes.
int lzo1x_1_compress(const unsigned char *src, size_t src_len, unsigned char *dst,
		     size_t *dst_len, void *wrkmem);
int lzorle1x_1_compress(const unsigned char *src, size_t src_len, unsigned char *dst,
			size_t *dst_len, void *wrkmem);
// Checked: *dst_len is the capacity on entry and the length on success.
[[nodiscard]] int lzo1x_1_compress_safe(const unsigned char *src, size_t src_len,
					unsigned char *dst, size_t *dst_len, void *wrkmem);
[[nodiscard]] int lzorle1x_1_compress_safe(const unsigned char *src, size_t src_len,
					   unsigned char *dst, size_t *dst_len, void *wrkmem);

// *dst_len is the capacity on entry and the bytes produced on return.
[[nodiscard]] int lzo1x_decompress_safe(const unsigned char *src, size_t src_len,
					unsigned char *dst, size_t *dst_len);

int lzogeneric1x_1_compress(const unsigned char *in, size_t in_len, unsigned char *out,
			    size_t *out_len, void *wrkmem, const unsigned char bitstream_version);
int lzogeneric1x_1_compress_safe(const unsigned char *in, size_t in_len, unsigned char *out,
				 size_t *out_len, void *wrkmem,
				 const unsigned char bitstream_version);
}
