// Escaping and unescaping of arbitrary bytes for safe display, and sizes in
// human form.
#include <telvo/string_helpers.h>
#include <telvo/string.h>
#include <telvo/ctype.h>
#include <telvo/hex.h>
#include <telvo/kernel.h>
#include <telvo/slab.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/mm.h>
#include <telvo/fs.h>

namespace {

constexpr size_t SCRATCH_PAGE = 4096;
constexpr size_t PATH_MAX_BYTES = 4096;

// Writes one byte of an escape: stored only below the end, always counted.
inline void out(char *&p, char *end, char c)
{
	if (p < end)
		*p = c;
	++p;
}

void escape_passthrough(unsigned char c, char *&p, char *end)
{
	out(p, end, c);
}

bool escape_space(unsigned char c, char *&p, char *end)
{
	char to;
	switch (c) {
	case '\n': to = 'n'; break;
	case '\r': to = 'r'; break;
	case '\t': to = 't'; break;
	case '\v': to = 'v'; break;
	case '\f': to = 'f'; break;
	default: return false;
	}
	out(p, end, '\\');
	out(p, end, to);
	return true;
}

bool escape_special(unsigned char c, char *&p, char *end)
{
	char to;
	switch (c) {
	case '\\': to = '\\'; break;
	case '\a': to = 'a'; break;
	case 0x1b: to = 'e'; break;
	case '"': to = '"'; break;
	default: return false;
	}
	out(p, end, '\\');
	out(p, end, to);
	return true;
}

bool escape_null(unsigned char c, char *&p, char *end)
{
	if (c)
		return false;
	out(p, end, '\\');
	out(p, end, '0');
	return true;
}

void escape_octal(unsigned char c, char *&p, char *end)
{
	out(p, end, '\\');
	out(p, end, '0' + ((c >> 6) & 07));
	out(p, end, '0' + ((c >> 3) & 07));
	out(p, end, '0' + (c & 07));
}

void escape_hex(unsigned char c, char *&p, char *end)
{
	out(p, end, '\\');
	out(p, end, 'x');
	out(p, end, hex_asc_hi(c));
	out(p, end, hex_asc_lo(c));
}

// Each unescape reads the sequence after the backslash at *src and, when
// it applies, writes one byte and moves *src past the sequence.
bool unescape_space(const char *&src, char *&dst)
{
	char c;
	switch (*src) {
	case 'n': c = '\n'; break;
	case 'r': c = '\r'; break;
	case 't': c = '\t'; break;
	case 'v': c = '\v'; break;
	case 'f': c = '\f'; break;
	default: return false;
	}
	*dst++ = c;
	src++;
	return true;
}

bool unescape_octal(const char *&src, char *&dst)
{
	const char *q = src;
	if (!isodigit(*q))
		return false;
	unsigned num = *q++ & 7;
	// A third digit only while the value stays below 256.
	while (num < 32 && isodigit(*q) && q - src < 3)
		num = (num << 3) | (*q++ & 7);
	*dst++ = num;
	src = q;
	return true;
}

bool unescape_hex(const char *&src, char *&dst)
{
	const char *q = src;
	if (*q++ != 'x')
		return false;
	int digit = hex_to_bin(*q);
	if (digit < 0)
		return false;
	unsigned num = digit;
	digit = hex_to_bin(*++q);
	if (digit >= 0) {
		num = (num << 4) | digit;
		q++;
	}
	*dst++ = num;
	src = q;
	return true;
}

bool unescape_special(const char *&src, char *&dst)
{
	char c;
	switch (*src) {
	case '"': c = '"'; break;
	case '\\': c = '\\'; break;
	case 'a': c = '\a'; break;
	case 'e': c = 0x1b; break;
	default: return false;
	}
	*dst++ = c;
	src++;
	return true;
}

} // namespace

extern "C" {

void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len)
{
	static const char *const units_10[] = { "B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB" };
	static const char *const units_2[] = { "B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB" };
	static const unsigned rounding[] = { 500, 50, 5 };
	const bool binary = units == STRING_UNITS_2;
	const unsigned divisor = binary ? 1024 : 1000;
	const char *const *names = binary ? units_2 : units_10;
	unsigned i = 0;
	u32 remainder = 0;
	char tmp[8] = "";

	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto out;

	// Keep the product inside 64 bits; the remainders dropped here are below
	// the three significant figures shown.
	while (blk_size >> 32) {
		blk_size /= divisor;
		i++;
	}
	while (size >> 32) {
		size /= divisor;
		i++;
	}
	size *= blk_size;
	while (size >= divisor) {
		remainder = size % divisor;
		size /= divisor;
		i++;
	}

	{
		// Decimal places: three significant figures.
		unsigned places = size < 10 ? 2 : size < 100 ? 1 : 0;
		if (binary)
			remainder = remainder * 1000 / 1024;
		remainder += rounding[places];
		if (remainder >= 1000) {
			remainder -= 1000;
			size += 1;
		}
		if (places) {
			snprintf(tmp, sizeof(tmp), ".%03u", remainder);
			tmp[places + 1] = '\0';
		}
	}
out:
	snprintf(buf, len < 0 ? 0 : len, "%u%s %s", (u32)size, tmp, i < ARRAY_SIZE(units_2) ? names[i] : "UNK");
}

int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only)
{
	char *p = dst;
	// An end that would wrap is as good as no limit.
	char *end = (uintptr_t)dst + osz < (uintptr_t)dst ? (char *)UINTPTR_MAX : dst + osz;
	const bool is_dict = only && *only;
	const bool is_append = flags & ESC_APPEND_SET;

	while (isz--) {
		unsigned char c = *src++;
		// The set is a string: its NUL is a member too.
		bool in_dict = is_dict && strchr(only, c);

		if (is_dict && !is_append && !in_dict) {
			escape_passthrough(c, p, end);
			continue;
		}
		if (!(is_append && in_dict)) {
			if (((flags & ESC_PASS_PRINTABLE_ASCII) && isascii(c) && isprint(c)) ||
			    ((flags & ESC_PASS_PRINTABLE) && isprint(c)) ||
			    ((flags & ESC_PASS_ASCII) && isascii(c))) {
				escape_passthrough(c, p, end);
				continue;
			}
		}
		if ((flags & ESC_WHITESPACE) && escape_space(c, p, end))
			continue;
		if ((flags & ESC_SPECIAL) && escape_special(c, p, end))
			continue;
		if ((flags & ESC_NUL) && escape_null(c, p, end))
			continue;
		if (flags & ESC_OCTAL) {
			escape_octal(c, p, end);
			continue;
		}
		if (flags & ESC_HEX) {
			escape_hex(c, p, end);
			continue;
		}
		escape_passthrough(c, p, end);
	}
	return p - dst;
}

/*
 * The budget is the destination size: a byte copied as it is costs one unit,
 * a backslash sequence two, and one unit always stays for the NUL. A size of
 * 0 leaves no room even for the NUL: nothing is written.
 */
int string_unescape(const char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;

	if (!size)
		return 0;
	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;
			if ((flags & UNESC_WHITESPACE) && unescape_space(src, out))
				continue;
			if ((flags & UNESC_OCTAL) && unescape_octal(src, out))
				continue;
			if ((flags & UNESC_HEX) && unescape_hex(src, out))
				continue;
			if ((flags & UNESC_SPECIAL) && unescape_special(src, out))
				continue;
			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';
	return out - dst;
}

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	static const char esc[] = "\f\n\r\t\v\a\x1b\\\"";
	const unsigned flags = ESC_HEX;

	if (!src)
		return nullptr;
	size_t slen = strlen(src);
	int dlen = string_escape_mem(src, slen, nullptr, 0, flags, esc);
	char *dst = (char *)kmalloc(dlen + 1, gfp);
	if (!dst)
		return nullptr;
	WARN_ON(string_escape_mem(src, slen, dst, dlen, flags, esc) != dlen);
	dst[dlen] = '\0';
	return dst;
}

char *kstrdup_quotable_cmdline(struct task_struct *task, gfp_t gfp)
{
	char *buffer = (char *)kmalloc(SCRATCH_PAGE, gfp);
	if (!buffer)
		return nullptr;

	int res = get_cmdline(task, buffer, SCRATCH_PAGE - 1);
	if (res < 0)
		res = 0;
	buffer[res] = '\0';
	// Drop the trailing NULs, then join the arguments with blanks.
	while (res > 0 && buffer[res - 1] == '\0')
		res--;
	for (int i = 0; i < res; i++)
		if (!buffer[i])
			buffer[i] = ' ';

	char *quoted = kstrdup_quotable(buffer, gfp);
	kfree(buffer);
	return quoted;
}

char *kstrdup_quotable_file(struct file *file, gfp_t gfp)
{
	if (!file)
		return kstrdup("<unknown>", gfp);

	char *temp = (char *)kmalloc(PATH_MAX_BYTES + 11, gfp);
	if (!temp)
		return kstrdup("<no_memory>", gfp);

	char *pathname = file_path(file, temp, PATH_MAX_BYTES + 11);
	if (IS_ERR(pathname))
		pathname = kstrdup("<too_long>", gfp);
	else
		pathname = kstrdup_quotable(pathname, gfp);
	kfree(temp);
	return pathname;
}

} // extern "C"
