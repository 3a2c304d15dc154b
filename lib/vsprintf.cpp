// Formatted output: the printf engine behind printk, snprintf and friends.
// It never allocates, sleeps or locks, so any context may call it.
#include <telvo/sprintf.h>
#include <telvo/printf_spec.h>
#include <telvo/string.h>
#include <telvo/ctype.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>

// Two-digit groups, low digit first: decimal text is built backwards.
#define DP(n) (char)('0' + (n) % 10), (char)('0' + (n) / 10)
#define DP10(n) DP(n), DP(n + 1), DP(n + 2), DP(n + 3), DP(n + 4), DP(n + 5), DP(n + 6), DP(n + 7), DP(n + 8), DP(n + 9)
extern "C" constinit const char decpair[200] = { DP10(0),  DP10(10), DP10(20), DP10(30), DP10(40),
						 DP10(50), DP10(60), DP10(70), DP10(80), DP10(90) };
#undef DP10
#undef DP

extern "C" {
constinit const struct printf_spec default_str_spec = { .type = 0, .field_width = -1, .flags = 0, .base = 0, .precision = -1 };
constinit const struct printf_spec default_dec_spec = { .type = 0, .field_width = 0, .flags = 0, .base = 10, .precision = -1 };
constinit const struct printf_spec default_dec02_spec = { .type = 0, .field_width = 2, .flags = FMT_ZEROPAD, .base = 10, .precision = -1 };
constinit const struct printf_spec default_dec04_spec = { .type = 0, .field_width = 4, .flags = FMT_ZEROPAD, .base = 10, .precision = -1 };
constinit const struct printf_spec default_flag_spec = { .type = 0, .field_width = 0, .flags = FMT_ALT | FMT_LOWER, .base = 16, .precision = -1 };
}

namespace {

// Addresses below this, and encoded error numbers, are never dereferenced.
constexpr unsigned long FIRST_VALID_ADDRESS = 4096;
// Every error placeholder ("(null)", "(efault)", ...) fits in this.
constexpr int PLACEHOLDER_PRECISION = 8;

inline void put(char *&buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	++buf;
}

inline void put_n(char *&buf, char *end, char c, int n)
{
	if (n <= 0)
		return;
	if (buf < end && n <= end - buf) {
		for (int i = 0; i < n; i++)
			buf[i] = c;
		buf += n;
		return;
	}
	while (n-- > 0)
		put(buf, end, c);
}

// Reads the decimal digits of a width or precision in a format; saturates
// instead of overflowing.
int skip_atoi(const char **s)
{
	int i = 0;
	do {
		int d = *(*s)++ - '0';
		i = i > (INT_MAX - d) / 10 ? INT_MAX : i * 10 + d;
	} while (isdigit(**s));
	return i;
}

inline void put_pair(char *p, unsigned r)
{
	p[0] = decpair[2 * r];
	p[1] = decpair[2 * r + 1];
}

/*
 * Decimal digits of 0 <= r < 10^8, lowest first, without leading zeros.
 * Division by 100 is a multiplication by its reciprocal: 0x28F5C29 / 2^32 is
 * exact for every value below 10^8, 0x147B / 2^19 for every value below 10^4.
 */
char *put_dec_trunc8(char *buf, unsigned r)
{
	while (r >= 10000) {
		unsigned q = (unsigned)((r * 0x28F5C29ULL) >> 32);
		put_pair(buf, r - 100 * q);
		buf += 2;
		r = q;
	}
	while (r >= 100) {
		unsigned q = (r * 0x147B) >> 19;
		put_pair(buf, r - 100 * q);
		buf += 2;
		r = q;
	}
	put_pair(buf, r);
	return buf + (r < 10 ? 1 : 2);
}

// Writes the four low decimal digits of x (lowest first) and returns x / 10^4;
// 0x346DC5D7 / 2^43 is exact below 1,128,869,999.
unsigned put_dec_helper4(char *buf, unsigned x)
{
	unsigned q = (unsigned)((x * 0x346DC5D7ULL) >> 43);
	unsigned r = x - q * 10000;
	unsigned h = (r * 0x147B) >> 19;
	put_pair(buf, r - 100 * h);
	put_pair(buf + 2, h);
	return q;
}

/*
 * Decimal digits of a 64-bit value, lowest first, with 32-bit arithmetic
 * only (the processor has no 64-bit division). The value is split into
 * 16-bit pieces d3:d2:d1:d0 and converted in base 10^4, using
 * 2^16 = 6,5536; 2^32 = 42,9496,7296; 2^48 = 281,4749,7671,0656.
 */
char *put_dec(char *buf, unsigned long long n)
{
	if (n < 100000000)
		return put_dec_trunc8(buf, (unsigned)n);

	unsigned d0 = n & 0xffff, d1 = (n >> 16) & 0xffff;
	unsigned d2 = (n >> 32) & 0xffff, d3 = (unsigned)(n >> 48);
	unsigned q = 656 * d3 + 7296 * d2 + 5536 * d1 + d0;
	q = put_dec_helper4(buf, q);
	q += 7671 * d3 + 9496 * d2 + 6 * d1;
	q = put_dec_helper4(buf + 4, q);
	q += 4749 * d3 + 42 * d2;
	q = put_dec_helper4(buf + 8, q);
	q += 281 * d3;
	buf += 12;
	if (q)
		return put_dec_trunc8(buf, q);
	while (buf[-1] == '0')
		--buf;
	return buf;
}

// Output positions, with or without the end check (the caller has made sure
// that everything fits when it passes Checked = false).
template <bool Checked> struct writer {
	char *p;
	char *end;
	void put(char c)
	{
		if (!Checked || p < end)
			*p = c;
		++p;
	}
	void fill(char c, int n)
	{
		for (; n > 0; n--)
			put(c);
	}
};

/*
 * Lays out a number whose digits are in tmp (lowest first): blanks, sign,
 * prefix, zero or blank padding, zeros up to the precision, digits, and the
 * trailing blanks of a left-justified field.
 */
template <bool Checked>
char *emit_number(char *buf, char *end, const char *tmp, int i, int precision, int field_width, char sign,
		  int pfx_len, char x, unsigned flags)
{
	writer<Checked> w{ buf, end };
	if (!(flags & (FMT_ZEROPAD | FMT_LEFT))) {
		w.fill(' ', field_width);
		field_width = 0;
	}
	if (sign)
		w.put(sign);
	if (pfx_len)
		w.put('0');
	if (pfx_len == 2)
		w.put(x);
	if (!(flags & FMT_LEFT)) {
		w.fill(' ' + (flags & FMT_ZEROPAD), field_width);
		field_width = 0;
	}
	w.fill('0', precision - i);
	while (--i >= 0)
		w.put(tmp[i]);
	w.fill(' ', field_width);
	return w.p;
}

const char *check_pointer_msg(const void *ptr)
{
	if (!ptr)
		return "(null)";
	if ((unsigned long)ptr < FIRST_VALID_ADDRESS || IS_ERR_VALUE(ptr))
		return "(efault)";
	return nullptr;
}

char *error_string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (spec.precision == -1)
		spec.precision = PLACEHOLDER_PRECISION;
	return string_nocheck(buf, end, s, spec);
}

} // namespace

extern "C" {

noinline char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec)
{
	char tmp[3 * sizeof(num)];
	char sign = 0;
	const char locase = spec.flags & FMT_LOWER;
	const bool need_pfx = (spec.flags & FMT_ALT) && spec.base != 10;
	const bool is_zero = num == 0;
	int field_width = spec.field_width;
	int precision = spec.precision;
	int i = 0;

	if (spec.flags & FMT_LEFT)
		spec.flags &= ~FMT_ZEROPAD;
	if (spec.flags & FMT_SIGNED) {
		if ((long long)num < 0) {
			sign = '-';
			num = -num;
		} else if (spec.flags & FMT_PLUS) {
			sign = '+';
		} else if (spec.flags & FMT_SPACE) {
			sign = ' ';
		}
		if (sign)
			field_width--;
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	if (num < spec.base) {
		tmp[i++] = hex_asc_upper[num] | locase;
	} else if (spec.base != 10) {
		const unsigned mask = spec.base - 1;
		const int shift = spec.base == 16 ? 4 : 3;
		do {
			tmp[i++] = hex_asc_upper[num & mask] | locase;
			num >>= shift;
		} while (num);
	} else {
		i = put_dec(tmp, num) - tmp;
	}

	if (i > precision)
		precision = i;
	field_width -= precision;

	// Prefix: "0" for octal (none for zero), "0x" or "0X" for hex.
	const int pfx_len = !need_pfx ? 0 : spec.base == 16 ? 2 : !is_zero;
	const size_t total = (field_width > 0 ? field_width : 0) + !!sign + pfx_len + precision;
	if (buf < end && total <= (size_t)(end - buf))
		return emit_number<false>(buf, end, tmp, i, precision, field_width, sign, pfx_len,
					  'X' | locase, spec.flags);
	return emit_number<true>(buf, end, tmp, i, precision, field_width, sign, pfx_len, 'X' | locase,
				 spec.flags);
}

char *special_hex_number(char *buf, char *end, unsigned long long num, int size)
{
	struct printf_spec spec = { .type = FORMAT_TYPE_PTR, .field_width = 2 + 2 * size,
				    .flags = FMT_ALT | FMT_ZEROPAD | FMT_LOWER, .base = 16, .precision = -1 };
	return number(buf, end, num, spec);
}

// Moves the n characters just written right to make room for the padding
// of a right-justified field; what would pass the end is lost.
noinline char *widen_string(char *buf, int n, char *end, struct printf_spec spec)
{
	if (n >= spec.field_width)
		return buf;
	unsigned spaces = spec.field_width - n;
	if (spec.flags & FMT_LEFT) {
		put_n(buf, end, ' ', spaces);
		return buf;
	}
	char *start = buf - n;
	if (start < end) {
		size_t room = end - start;
		if (room <= spaces) {
			memset(start, ' ', room);
		} else {
			size_t len = min<size_t>(n, room - spaces);
			memmove(start + spaces, start, len);
			memset(start, ' ', spaces);
		}
	}
	return buf + spaces;
}

char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec)
{
	size_t lim = spec.precision < 0 ? (size_t)-1 : (size_t)spec.precision;
	size_t n = 0;
	// Store while there is room, then only count.
	while (n < lim && buf < end) {
		char c = s[n];
		if (!c)
			return widen_string(buf, (int)n, end, spec);
		*buf++ = c;
		n++;
	}
	while (n < lim && s[n]) {
		n++;
		buf++;
	}
	return widen_string(buf, n > INT_MAX ? INT_MAX : (int)n, end, spec);
}

int check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec)
{
	const char *err = check_pointer_msg(ptr);
	if (err) {
		*buf = error_string(*buf, end, err, spec);
		return -EFAULT;
	}
	return 0;
}

char *string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (check_pointer(&buf, end, s, spec))
		return buf;
	return string_nocheck(buf, end, s, spec);
}

void set_field_width(struct printf_spec *spec, int width)
{
	spec->field_width = width;
	if (WARN_ONCE(spec->field_width != width, "field width %d too large", width))
		spec->field_width = clamp(width, -FIELD_WIDTH_MAX, FIELD_WIDTH_MAX);
}

void set_precision(struct printf_spec *spec, int prec)
{
	spec->precision = prec;
	if (WARN_ONCE(spec->precision != prec, "precision %d too large", prec))
		spec->precision = clamp(prec, 0, PRECISION_MAX);
}

int format_decode(const char *fmt, struct printf_spec *spec)
{
	const char *start = fmt;
	char qualifier;

	if (spec->type == FORMAT_TYPE_WIDTH) {
		// The '*' argument has been stored meanwhile.
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= FMT_LEFT;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (spec->type == FORMAT_TYPE_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	while (*fmt && *fmt != '%')
		fmt++;
	if (fmt != start || !*fmt)
		return fmt - start;

	spec->flags = 0;
	for (;;) {
		switch (*++fmt) {
		case '-': spec->flags |= FMT_LEFT; continue;
		case '+': spec->flags |= FMT_PLUS; continue;
		case ' ': spec->flags |= FMT_SPACE; continue;
		case '#': spec->flags |= FMT_ALT; continue;
		case '0': spec->flags |= FMT_ZEROPAD; continue;
		}
		break;
	}

	spec->field_width = -1;
	if (isdigit(*fmt)) {
		set_field_width(spec, skip_atoi(&fmt));
	} else if (*fmt == '*') {
		spec->type = FORMAT_TYPE_WIDTH;
		return ++fmt - start;
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (isdigit(*fmt)) {
			// A precision the field cannot hold counts as 0.
			int prec = skip_atoi(&fmt);
			spec->precision = prec > PRECISION_MAX ? 0 : prec;
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return ++fmt - start;
		}
	}

qualifier:
	qualifier = 0;
	if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z' || *fmt == 't') {
		qualifier = *fmt++;
		if (qualifier == *fmt) {
			if (qualifier == 'l') {
				qualifier = 'L';
				++fmt;
			} else if (qualifier == 'h') {
				qualifier = 'H';
				++fmt;
			}
		}
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c':
		spec->type = FORMAT_TYPE_CHAR;
		return ++fmt - start;
	case 's':
		spec->type = FORMAT_TYPE_STR;
		return ++fmt - start;
	case 'p':
		spec->type = FORMAT_TYPE_PTR;
		return ++fmt - start;
	case '%':
		spec->type = FORMAT_TYPE_PERCENT_CHAR;
		return ++fmt - start;
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= FMT_LOWER;
		spec->base = 16;
		break;
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= FMT_SIGNED;
		break;
	case 'u':
		break;
	default:
		// Also %n: writing through an argument is refused.
		WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *fmt);
		spec->type = FORMAT_TYPE_INVALID;
		return fmt - start;
	}

	const unsigned sgn = spec->flags & FMT_SIGNED;
	switch (qualifier) {
	case 'L': spec->type = FORMAT_TYPE_LONG_LONG; break;
	case 'l': spec->type = FORMAT_TYPE_ULONG + sgn; break;
	case 'z': spec->type = FORMAT_TYPE_SIZE_T; break;
	case 't': spec->type = FORMAT_TYPE_PTRDIFF; break;
	case 'H': spec->type = FORMAT_TYPE_UBYTE + sgn; break;
	case 'h': spec->type = FORMAT_TYPE_USHORT + sgn; break;
	default: spec->type = FORMAT_TYPE_UINT + sgn; break;
	}
	return ++fmt - start;
}

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	struct printf_spec spec = {};
	char *str, *end;
	// Without a buffer the text is only measured: positions are kept from
	// this byte, so that none is formed by stepping a NULL pointer.
	char nowhere;
	// Text past the end, already counted: positions never run further
	// beyond the end than one conversion.
	size_t beyond = 0;

	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;

	if (!buf) {
		buf = &nowhere;
		size = 0;
	}
	str = buf;
	if ((uintptr_t)buf + size < (uintptr_t)buf) {
		end = (char *)UINTPTR_MAX;
		size = end - buf;
	} else {
		end = buf + size;
	}

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);
		unsigned long long num;

		if (str > end) {
			beyond += str - end;
			str = end;
		}
		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			if (str < end)
				memcpy(str, old_fmt, min<size_t>(read, end - str));
			str += read;
			break;
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, va_arg(args, int));
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, va_arg(args, int));
			break;
		case FORMAT_TYPE_CHAR: {
			int pad = spec.field_width - 1;
			if (!(spec.flags & FMT_LEFT)) {
				put_n(str, end, ' ', pad);
				pad = 0;
			}
			put(str, end, (unsigned char)va_arg(args, int));
			put_n(str, end, ' ', pad);
			break;
		}
		case FORMAT_TYPE_STR:
			str = string(str, end, va_arg(args, char *), spec);
			break;
		case FORMAT_TYPE_PTR:
			str = pointer(fmt, str, end, va_arg(args, void *), spec);
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			put(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			// The remaining arguments can no longer be matched.
			goto out;
		default:
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
				num = va_arg(args, long long);
				break;
			case FORMAT_TYPE_ULONG:
				num = va_arg(args, unsigned long);
				break;
			case FORMAT_TYPE_LONG:
				num = va_arg(args, long);
				break;
			case FORMAT_TYPE_SIZE_T:
				if (spec.flags & FMT_SIGNED)
					num = va_arg(args, ssize_t);
				else
					num = va_arg(args, size_t);
				break;
			case FORMAT_TYPE_PTRDIFF:
				// Sign-extended only for a signed conversion, so that
				// %tx shows the type's own width.
				if (spec.flags & FMT_SIGNED)
					num = va_arg(args, ptrdiff_t);
				else
					num = (size_t)va_arg(args, ptrdiff_t);
				break;
			case FORMAT_TYPE_UBYTE:
				num = (unsigned char)va_arg(args, int);
				break;
			case FORMAT_TYPE_BYTE:
				num = (signed char)va_arg(args, int);
				break;
			case FORMAT_TYPE_USHORT:
				num = (unsigned short)va_arg(args, int);
				break;
			case FORMAT_TYPE_SHORT:
				num = (short)va_arg(args, int);
				break;
			case FORMAT_TYPE_INT:
				num = va_arg(args, int);
				break;
			default:
				num = va_arg(args, unsigned int);
				break;
			}
			str = number(str, end, num, spec);
		}
	}

out:
	if (size > 0) {
		if (str < end)
			*str = '\0';
		else
			end[-1] = '\0';
	}
	return (int)(str - buf + beyond);
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	if (!size)
		return 0;
	int i = vsnprintf(buf, size, fmt, args);
	if ((size_t)i < size)
		return i;
	return size - 1;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return i;
}

int num_to_str(char *buf, int size, unsigned long long num, unsigned int width)
{
	char tmp[3 * sizeof(num)];
	int len;

	if (num <= 9) {
		tmp[0] = '0' + num;
		len = 1;
	} else {
		len = put_dec(tmp, num) - tmp;
	}
	if (size < 0 || len > size || width > (unsigned)size)
		return 0;
	int pad = width > (unsigned)len ? width - len : 0;
	for (int i = 0; i < pad; i++)
		buf[i] = ' ';
	for (int i = 0; i < len; i++)
		buf[pad + i] = tmp[len - i - 1];
	return len + pad;
}

} // extern "C"
