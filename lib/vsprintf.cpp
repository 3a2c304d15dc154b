// Formatted output.
#include <telvo/string.h>
#include <telvo/kernel.h>

// TODO: the full conversion engine (%p extensions, field widths for every
// conversion, special values). This covers what start-up and the test
// runner print: flags '-' and '0', width, precision for strings, length
// modifiers hh h l ll z t, and d i u x X o c s p %.

namespace {
struct out {
	char *buf;
	size_t size;
	size_t pos;
	void put(char c)
	{
		if (pos + 1 < size)
			buf[pos] = c;
		pos++;
	}
};

// 64-by-32 division without the compiler's helpers.
inline unsigned long long div_small(unsigned long long n, unsigned base, unsigned *rem)
{
	unsigned long long q = 0;
	unsigned long long r = 0;
	for (int i = 63; i >= 0; i--) {
		r = (r << 1) | ((n >> i) & 1);
		if (r >= base) {
			r -= base;
			q |= 1ULL << i;
		}
	}
	*rem = (unsigned)r;
	return q;
}

void put_number(out &o, unsigned long long v, bool neg, unsigned base, bool upper, int width,
		bool left, bool zero)
{
	char tmp[24];
	int n = 0;
	const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	do {
		unsigned r;
		v = div_small(v, base, &r);
		tmp[n++] = digits[r];
	} while (v);
	int len = n + (neg ? 1 : 0);
	if (!left && !zero)
		for (; width > len; width--)
			o.put(' ');
	if (neg)
		o.put('-');
	if (!left && zero)
		for (; width > len; width--)
			o.put('0');
	while (n)
		o.put(tmp[--n]);
	for (; left && width > len; width--)
		o.put(' ');
}
} // namespace

extern "C" int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	out o{ buf, size, 0 };
	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			o.put(*fmt);
			continue;
		}
		fmt++;
		bool left = false, zero = false;
		for (;; fmt++) {
			if (*fmt == '-')
				left = true;
			else if (*fmt == '0')
				zero = true;
			else
				break;
		}
		int width = 0, prec = -1;
		if (*fmt == '*') {
			width = va_arg(args, int);
			fmt++;
		}
		while (*fmt >= '0' && *fmt <= '9')
			width = width * 10 + (*fmt++ - '0');
		if (*fmt == '.') {
			fmt++;
			prec = 0;
			if (*fmt == '*') {
				prec = va_arg(args, int);
				fmt++;
			}
			while (*fmt >= '0' && *fmt <= '9')
				prec = prec * 10 + (*fmt++ - '0');
		}
		int lng = 0; // -2 hh, -1 h, 1 l, 2 ll, 3 size_t
		if (*fmt == 'h') {
			lng = -1;
			if (*++fmt == 'h') {
				lng = -2;
				fmt++;
			}
		} else if (*fmt == 'l') {
			lng = 1;
			if (*++fmt == 'l') {
				lng = 2;
				fmt++;
			}
		} else if (*fmt == 'z' || *fmt == 't') {
			lng = 3;
			fmt++;
		}
		switch (*fmt) {
		case 'd':
		case 'i': {
			long long v = lng == 2 ? va_arg(args, long long) : lng == 1 || lng == 3 ? va_arg(args, long) : va_arg(args, int);
			if (lng == -1)
				v = (short)v;
			else if (lng == -2)
				v = (signed char)v;
			bool neg = v < 0;
			put_number(o, neg ? 0ULL - (unsigned long long)v : (unsigned long long)v, neg, 10, false, width, left, zero);
			break;
		}
		case 'u':
		case 'x':
		case 'X':
		case 'o': {
			unsigned long long v = lng == 2 ? va_arg(args, unsigned long long)
					      : lng == 1 || lng == 3 ? va_arg(args, unsigned long) : va_arg(args, unsigned int);
			if (lng == -1)
				v = (unsigned short)v;
			else if (lng == -2)
				v = (unsigned char)v;
			unsigned base = *fmt == 'u' ? 10 : *fmt == 'o' ? 8 : 16;
			put_number(o, v, false, base, *fmt == 'X', width, left, zero);
			break;
		}
		case 'p':
			put_number(o, (unsigned long)va_arg(args, void *), false, 16, false,
				   2 * sizeof(void *), false, true);
			break;
		case 'c':
			o.put((char)va_arg(args, int));
			break;
		case 's': {
			const char *s = va_arg(args, const char *);
			if (!s)
				s = "(null)";
			int len = (int)strnlen(s, prec < 0 ? (size_t)-1 : (size_t)prec);
			for (int w = width; !left && w > len; w--)
				o.put(' ');
			for (int i = 0; i < len; i++)
				o.put(s[i]);
			for (int w = width; left && w > len; w--)
				o.put(' ');
			break;
		}
		case '%':
			o.put('%');
			break;
		case 0:
			fmt--;
			break;
		default:
			o.put('%');
			o.put(*fmt);
		}
	}
	if (size)
		buf[o.pos < size ? o.pos : size - 1] = 0;
	return (int)o.pos;
}

extern "C" int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return r;
}
