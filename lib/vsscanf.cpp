/*
 * Formatted input: sscanf and vsscanf parse a text by a scanf-style format
 * into the caller's variables and return how many conversions they stored.
 * Numbers are read leniently (simple_strntoull): overflow wraps, and the
 * first character that does not belong ends the number.
 */
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/ctype.h>
#include <telvo/kernel.h>
#include <telvo/kstrtox.h>

namespace {

// The default field width of a %s conversion.
constexpr int SCAN_STRING_MAX = 32767;

// Decimal field width in a format; saturates instead of overflowing.
int scan_width(const char **s)
{
	int w = 0;
	while (isdigit(**s)) {
		int d = *(*s)++ - '0';
		w = w > (INT_MAX - d) / 10 ? INT_MAX : w * 10 + d;
	}
	return w;
}

// A %[ set: one bit per character.
struct char_set {
	u32 bits[256 / 32];
	void add(unsigned char c) { bits[c / 32] |= 1U << (c % 32); }
	bool has(unsigned char c) const { return bits[c / 32] & (1U << (c % 32)); }
};

bool first_digit_ok(char c, unsigned int base)
{
	switch (base) {
	case 16:
		return isxdigit(c);
	case 8:
		return isodigit(c);
	default:
		// Base detection (%i) needs a decimal digit first as well.
		return isdigit(c);
	}
}

} // namespace

extern "C" {

int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	int num = 0;

	while (*fmt) {
		// White space matches any amount of white space, also none.
		if (isspace(*fmt)) {
			fmt = skip_spaces(fmt);
			str = skip_spaces(str);
			continue;
		}
		// Any other literal must match the input exactly.
		if (*fmt != '%') {
			if (*fmt != *str)
				break;
			fmt++;
			str++;
			continue;
		}
		fmt++;

		// %*: skip one field of the input, store nothing.
		if (*fmt == '*') {
			if (!*str)
				break;
			while (*fmt && !isspace(*fmt) && *fmt != '%') {
				if (*fmt == '[')
					return num; // a skipped set is not supported
				fmt++;
			}
			while (*str && !isspace(*str))
				str++;
			continue;
		}

		int field_width = -1;
		if (isdigit(*fmt)) {
			field_width = scan_width(&fmt);
			if (field_width == 0)
				break;
		}

		char qualifier = 0;
		if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z') {
			qualifier = *fmt++;
			if (qualifier == *fmt) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}

		if (!*fmt)
			break;

		if (*fmt == 'n') {
			// Not a stored conversion, and fine at the end of the input.
			*va_arg(args, int *) = str - buf;
			fmt++;
			continue;
		}

		if (!*str)
			break;

		unsigned int base = 10;
		bool is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = SCAN_STRING_MAX;
			str = skip_spaces(str);
			// Nothing but white space left: there is no field to store.
			if (!*str)
				return num;
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			char *s = va_arg(args, char *);
			char_set set = {};
			bool negate = false;

			if (field_width == -1)
				return num;
			if (*fmt == '^') {
				negate = true;
				fmt++;
			}
			// No ranges: '-' is a member like any other, and the first
			// ']' closes the set.
			bool any = false;
			for (; *fmt && *fmt != ']'; fmt++) {
				set.add((unsigned char)*fmt);
				any = true;
			}
			if (!any || !*fmt)
				return num;
			fmt++;
			if (negate) {
				for (auto &b : set.bits)
					b = ~b;
				set.bits[0] &= ~1U; // never the NUL
			}
			if (!set.has((unsigned char)*str))
				return num;
			while (set.has((unsigned char)*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			is_sign = true;
			break;
		case 'd':
			is_sign = true;
			break;
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			return num;
		}

		// Integers.
		str = skip_spaces(str);
		char digit = *str;
		if (is_sign && digit == '-') {
			if (field_width == 1)
				break; // no room left for a digit
			digit = str[1];
		}
		if (!digit || !first_digit_ok(digit, base))
			break;

		size_t max_chars = field_width > 0 ? (size_t)field_width : INT_MAX;
		char *next;
		unsigned long long val;
		if (is_sign && *str == '-')
			val = -simple_strntoull(str + 1, max_chars - 1, &next, base);
		else
			val = simple_strntoull(str, max_chars, &next, base);

		switch (qualifier) {
		case 'H':
			if (is_sign)
				*va_arg(args, signed char *) = (signed char)val;
			else
				*va_arg(args, unsigned char *) = (unsigned char)val;
			break;
		case 'h':
			if (is_sign)
				*va_arg(args, short *) = (short)val;
			else
				*va_arg(args, unsigned short *) = (unsigned short)val;
			break;
		case 'l':
			if (is_sign)
				*va_arg(args, long *) = (long)val;
			else
				*va_arg(args, unsigned long *) = (unsigned long)val;
			break;
		case 'L':
			if (is_sign)
				*va_arg(args, long long *) = (long long)val;
			else
				*va_arg(args, unsigned long long *) = val;
			break;
		case 'z':
			*va_arg(args, size_t *) = (size_t)val;
			break;
		default:
			if (is_sign)
				*va_arg(args, int *) = (int)val;
			else
				*va_arg(args, unsigned int *) = (unsigned int)val;
			break;
		}
		num++;
		str = next;
	}
	return num;
}

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}

} // extern "C"
