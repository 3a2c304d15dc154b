// Base64 (RFC 4648, standard alphabet, '=' padding).
#include <telvo/base64.h>

namespace {
constexpr char base64_table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c)
{
	if (c >= 'A' && c <= 'Z')
		return c - 'A';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 26;
	if (c >= '0' && c <= '9')
		return c - '0' + 52;
	if (c == '+')
		return 62;
	if (c == '/')
		return 63;
	return -1;
}
} // namespace

// Writes the text without a NUL and returns its length.
extern "C" int base64_encode(const u8 *src, int srclen, char *dst)
{
	u32 ac = 0;
	int bits = 0;
	char *cp = dst;

	for (int i = 0; i < srclen; i++) {
		ac = (ac << 8) | src[i];
		bits += 8;
		do {
			bits -= 6;
			*cp++ = base64_table[(ac >> bits) & 0x3f];
		} while (bits >= 6);
	}
	if (bits) {
		*cp++ = base64_table[(ac << (6 - bits)) & 0x3f];
		bits -= 6;
	}
	while (bits < 0) {
		*cp++ = '=';
		bits += 2;
	}
	return cp - dst;
}

/*
 * Each character adds 6 bits and a byte is emitted whenever 8 are there; '='
 * adds 6 zero bits and emits nothing, wherever it stands. Any other
 * character, or leftover bits that are not zero, make the text invalid (-1).
 */
extern "C" int base64_decode(const char *src, int srclen, u8 *dst)
{
	u32 ac = 0;
	int bits = 0;
	u8 *bp = dst;

	for (int i = 0; i < srclen; i++) {
		if (src[i] == '=') {
			ac <<= 6;
			bits += 6;
			if (bits >= 8)
				bits -= 8;
			continue;
		}
		int v = base64_value(src[i]);
		if (v < 0)
			return -1;
		ac = (ac << 6) | v;
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			*bp++ = (u8)(ac >> bits);
		}
	}
	if (ac & ((1u << bits) - 1))
		return -1;
	return bp - dst;
}
