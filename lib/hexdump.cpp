// Hexadecimal conversion and hex dumps.
#include <telvo/hex.h>
#include <telvo/ctype.h>
#include <telvo/errno.h>
#include <telvo/printk.h>

extern "C" {

constinit const char hex_asc[] = "0123456789abcdef";
constinit const char hex_asc_upper[] = "0123456789ABCDEF";

/*
 * The value of a hexadecimal digit, or -1. No branches and no table: secret
 * hexadecimal text takes the same time whatever its digits. Each range test
 * ORs the two distances to the range's ends; the sign bit is set exactly
 * when the character lies outside.
 */
int hex_to_bin(unsigned char ch)
{
	const int c = ch;
	const int lc = c | 0x20; // A-F onto a-f; no other character lands there
	const int digit = ~(((c - '0') | ('9' - c)) >> 8);
	const int letter = ~(((lc - 'a') | ('f' - lc)) >> 8);
	return ((c - '0' + 1) & digit) + ((lc - 'a' + 11) & letter) - 1;
}

int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		int hi = hex_to_bin(*src++);
		if (hi < 0)
			return -EINVAL;
		int lo = hex_to_bin(*src++);
		if (lo < 0)
			return -EINVAL;
		*dst++ = (hi << 4) | lo;
	}
	return 0;
}

char *bin2hex(char *dst, const void *src, size_t count)
{
	const u8 *s = (const u8 *)src;
	while (count--)
		dst = hex_byte_pack(dst, *s++);
	return dst;
}

int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (len > (size_t)rowsize)
		len = rowsize;
	if ((groupsize != 1 && groupsize != 2 && groupsize != 4 && groupsize != 8) || len % groupsize)
		groupsize = 1;

	const int ngroups = len / groupsize;
	// The same column for full and short rows.
	const size_t ascii_column = rowsize * 2 + rowsize / groupsize + 1;
	const int full = !len ? 0 : ascii ? ascii_column + len : (groupsize * 2 + 1) * ngroups - 1;

	if (!linebuflen)
		return full;

	size_t lx = 0;
	// Stores one character if it and the final NUL fit.
	auto put = [&](char c) {
		if (lx + 1 >= linebuflen)
			return false;
		linebuf[lx++] = c;
		return true;
	};

	for (int g = 0; g < ngroups; g++) {
		if (g && !put(' '))
			goto overflow;
		// Groups are little-endian numbers: the last byte is the most significant.
		for (int b = groupsize - 1; b >= 0; b--) {
			u8 ch = ptr[g * groupsize + b];
			if (!put(hex_asc_hi(ch)) || !put(hex_asc_lo(ch)))
				goto overflow;
		}
	}
	if (ascii && len) {
		while (lx < ascii_column)
			if (!put(' '))
				goto overflow;
		for (size_t j = 0; j < len; j++) {
			u8 ch = ptr[j];
			if (!put(isascii(ch) && isprint(ch) ? ch : '.'))
				goto overflow;
		}
	}
	linebuf[lx] = '\0';
	return lx;

overflow:
	linebuf[lx] = '\0';
	return full;
}

void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	char linebuf[32 * 3 + 2 + 32 + 1];

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len; i += rowsize) {
		size_t linelen = len - i < (size_t)rowsize ? len - i : rowsize;
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%p: %s\n", level, prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8x: %s\n", level, prefix_str, (unsigned)i, linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}

} // extern "C"
