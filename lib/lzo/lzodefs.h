#pragma once
// Constants of the LZO1X and LZO-RLE stream formats, shared by the
// compressor and the decompressor.
#include <telvo/types.h>

namespace lzo {

// LZO-RLE streams open with this byte and the bitstream version.
constexpr u8 LZO_RLE_MARKER = 17;
constexpr u8 LZO_VERSION = 1;

constexpr u32 M1_MAX_OFFSET = 0x0400;
constexpr u32 M2_MAX_LEN = 8;
constexpr u32 M2_MAX_OFFSET = 0x0800;
constexpr u32 M3_MAX_LEN = 33;
constexpr u32 M3_MAX_OFFSET = 0x4000;
constexpr u32 M4_MAX_LEN = 9;
constexpr u32 M4_MAX_OFFSET_V0 = 0xbfff;
constexpr u32 M4_MAX_OFFSET_V1 = 0xbffe;

constexpr u8 M2_MARKER = 64;
constexpr u8 M3_MARKER = 32;
constexpr u8 M4_MARKER = 16;

constexpr u32 MIN_ZERO_RUN_LENGTH = 4;
constexpr u32 MAX_ZERO_RUN_LENGTH = 2047 + MIN_ZERO_RUN_LENGTH;

// Input compressed per dictionary reset: 16-bit positions, and under LZO-RLE
// one byte less so that a match never reaches the zero-run distance.
constexpr size_t BLOCK_SIZE_V0 = M4_MAX_OFFSET_V0 + 1;
constexpr size_t BLOCK_SIZE_V1 = M4_MAX_OFFSET_V1 + 1;

constexpr int D_BITS = 13;
constexpr u32 D_SIZE = 1u << D_BITS;
constexpr u32 D_MASK = D_SIZE - 1;

// Long length counts: more zero bytes than this would overflow 32 bits.
constexpr size_t MAX_255_COUNT = (~0u / 255) - 2;

// Bytes at the end of a block never used as a match start.
constexpr size_t TAIL_GUARD = 20;

inline u32 get_le32(const u8 *p)
{
	return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

inline u32 get_le16(const u8 *p)
{
	return (u32)p[0] | ((u32)p[1] << 8);
}

} // namespace lzo
