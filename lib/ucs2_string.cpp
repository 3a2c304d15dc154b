// UCS-2 strings and their UTF-8 form. Each 16-bit unit is encoded by
// itself: surrogates are not paired.
#include <telvo/ucs2_string.h>

extern "C" {

unsigned long ucs2_strnlen(const ucs2_char_t *s, size_t maxlength)
{
	unsigned long length = 0;
	while (length < maxlength && s[length])
		length++;
	return length;
}

unsigned long ucs2_strlen(const ucs2_char_t *s)
{
	return ucs2_strnlen(s, ~0UL);
}

// Bytes of the string within maxlength bytes, without the terminator.
unsigned long ucs2_strsize(const ucs2_char_t *data, unsigned long maxlength)
{
	return ucs2_strnlen(data, maxlength / sizeof(ucs2_char_t)) * sizeof(ucs2_char_t);
}

int ucs2_strncmp(const ucs2_char_t *a, const ucs2_char_t *b, size_t len)
{
	for (; len; len--, a++, b++) {
		if (*a < *b)
			return -1;
		if (*a > *b)
			return 1;
		if (*a == 0)
			return 0;
	}
	return 0;
}

unsigned long ucs2_utf8size(const ucs2_char_t *src)
{
	unsigned long j = 0;
	for (; *src; src++)
		j += *src < 0x80 ? 1 : *src < 0x800 ? 2 : 3;
	return j;
}

// Stops before a character that does not fit; adds a NUL if room is left.
unsigned long ucs2_as_utf8(u8 *dest, const ucs2_char_t *src, unsigned long maxlength)
{
	unsigned long limit = ucs2_strnlen(src, maxlength);
	unsigned long j = 0;

	for (unsigned long i = 0; maxlength && i < limit; i++) {
		u16 c = src[i];
		if (c >= 0x800) {
			if (maxlength < 3)
				break;
			maxlength -= 3;
			dest[j++] = 0xe0 | (c >> 12);
			dest[j++] = 0x80 | ((c >> 6) & 0x3f);
			dest[j++] = 0x80 | (c & 0x3f);
		} else if (c >= 0x80) {
			if (maxlength < 2)
				break;
			maxlength -= 2;
			dest[j++] = 0xc0 | (c >> 6);
			dest[j++] = 0x80 | (c & 0x3f);
		} else {
			maxlength -= 1;
			dest[j++] = c;
		}
	}
	if (maxlength)
		dest[j] = '\0';
	return j;
}

} // extern "C"
