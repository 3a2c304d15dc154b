#pragma once
// Hexadecimal digits, conversion and hex dumps (lib/hexdump).
#include <telvo/types.h>

enum {
	DUMP_PREFIX_NONE,
	DUMP_PREFIX_ADDRESS,
	DUMP_PREFIX_OFFSET,
};

extern "C" {
extern const char hex_asc[];
extern const char hex_asc_upper[];

int hex_to_bin(unsigned char ch);
[[nodiscard]] int hex2bin(u8 *dst, const char *src, size_t count);
char *bin2hex(char *dst, const void *src, size_t count);
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);
}

static inline char hex_asc_lo(u8 x) { return hex_asc[x & 0x0f]; }
static inline char hex_asc_hi(u8 x) { return hex_asc[(x & 0xf0) >> 4]; }

// Two lower-case digits of a byte; returns the position after them.
static inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc_hi(byte);
	*buf++ = hex_asc_lo(byte);
	return buf;
}
