/*
 * Binary printf buffers: vbin_printf saves the arguments a format consumes
 * into 32-bit words, bstr_printf later turns them into exactly the text
 * vsnprintf would have made. Whatever lives behind a pointer (strings, the
 * objects of most %p extensions) is copied or formatted at save time, since
 * it may be gone when the buffer is read.
 *
 * The buffer carries no format, tags or lengths: it is read back only with
 * the format that wrote it. Items are laid out in format order, each at its
 * natural alignment capped at 4 bytes from the buffer's start.
 */
#include <telvo/sprintf.h>
#include <telvo/printf_spec.h>
#include <telvo/string.h>
#include <telvo/ctype.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>

namespace {

// %p forms that print the pointer value itself (plain, symbols, raw, %pK,
// error names): the value is saved and formatted when the buffer is read.
// Every other extension reads the object behind the pointer.
bool ptr_saved_as_value(const char *fmt)
{
	if (!isalnum(*fmt))
		return true;
	switch (*fmt) {
	case 'S':
	case 's':
	case 'x':
	case 'K':
	case 'e':
		return true;
	}
	return false;
}

template <typename T> constexpr size_t item_align = sizeof(T) < 4 ? sizeof(T) : 4;

// The write side: positions are byte offsets from the buffer's start, so
// that measuring with a NULL buffer never forms an out-of-range pointer.
struct bin_writer {
	char *base;
	size_t limit; // bytes
	size_t pos;

	void align(size_t a) { pos = ALIGN(pos, a); }

	bool fits(size_t n) const { return pos <= limit && n <= limit - pos; }

	template <typename T> void put(T v)
	{
		align(item_align<T>);
		if (fits(sizeof(T))) {
			if constexpr (sizeof(T) == 8) {
				// Two words, low word first, on any byte order.
				u32 w[2] = { (u32)(u64)v, (u32)((u64)v >> 32) };
				__builtin_memcpy(base + pos, w, 8);
			} else {
				__builtin_memcpy(base + pos, &v, sizeof(T));
			}
		}
		pos += sizeof(T);
	}

	// A string and its NUL, stored only when all of it fits.
	void put_str(const char *s, size_t len)
	{
		if (fits(len + 1)) {
			memcpy(base + pos, s, len);
			base[pos + len] = '\0';
		}
		pos += len + 1;
	}
};

// The read side mirrors the writer's alignment.
struct bin_reader {
	const char *p;
	const char *start;

	template <typename T> T get()
	{
		p = start + ALIGN((size_t)(p - start), item_align<T>);
		T v;
		if constexpr (sizeof(T) == 8) {
			u32 w[2];
			__builtin_memcpy(w, p, 8);
			v = (T)(((u64)w[1] << 32) | w[0]);
		} else {
			__builtin_memcpy(&v, p, sizeof(T));
		}
		p += sizeof(T);
		return v;
	}
};

inline void put(char *&buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	++buf;
}

inline void put_blanks(char *&buf, char *end, int n)
{
	while (n-- > 0)
		put(buf, end, ' ');
}

// The text of an implausible string pointer, with the engine's own check.
const char *bad_string_text(const char *s, char *tmp, size_t tmpsize, size_t *len)
{
	char *b = tmp;
	if (!check_pointer(&b, tmp + tmpsize, s, default_str_spec))
		return nullptr;
	*len = b - tmp;
	return tmp;
}

} // namespace

extern "C" {

int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	struct printf_spec spec = {};
	size_t limit = size > SIZE_MAX / 4 ? SIZE_MAX : size * 4;
	bin_writer w{ (char *)bin_buf, limit, 0 };

	while (*fmt) {
		int read = format_decode(fmt, &spec);
		fmt += read;

		switch (spec.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			int v = va_arg(args, int);
			w.put<int>(v);
			// Kept in the conversion state, as vsnprintf does, so that a
			// %p extension formatted now sees the same width and
			// precision.
			if (spec.type == FORMAT_TYPE_WIDTH)
				set_field_width(&spec, v);
			else
				set_precision(&spec, v);
			break;
		}
		case FORMAT_TYPE_CHAR:
			w.put<u8>((unsigned char)va_arg(args, int));
			break;
		case FORMAT_TYPE_STR: {
			const char *s = va_arg(args, const char *);
			char tmp[16];
			size_t len;
			const char *bad = bad_string_text(s, tmp, sizeof(tmp), &len);
			if (bad)
				w.put_str(bad, len);
			else
				w.put_str(s, strlen(s));
			break;
		}
		case FORMAT_TYPE_PTR: {
			void *ptr = va_arg(args, void *);
			if (ptr_saved_as_value(fmt)) {
				w.put<unsigned long>((unsigned long)ptr);
			} else {
				// The extension's text now, bounded by the buffer; a
				// text that starts past the end is only measured.
				char none;
				bool inside = w.pos < w.limit;
				char *start = inside ? w.base + w.pos : &none;
				char *stop = inside ? w.base + w.limit : &none;
				size_t len = pointer(fmt, start, stop, ptr, spec) - start;
				if (inside) {
					if (len < w.limit - w.pos)
						start[len] = '\0';
					else
						w.base[w.limit - 1] = '\0';
				}
				w.pos += len + 1;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		}
		default:
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
				w.put<unsigned long long>(va_arg(args, unsigned long long));
				break;
			case FORMAT_TYPE_ULONG:
			case FORMAT_TYPE_LONG:
				w.put<unsigned long>(va_arg(args, unsigned long));
				break;
			case FORMAT_TYPE_SIZE_T:
				w.put<size_t>(va_arg(args, size_t));
				break;
			case FORMAT_TYPE_PTRDIFF:
				w.put<ptrdiff_t>(va_arg(args, ptrdiff_t));
				break;
			case FORMAT_TYPE_UBYTE:
			case FORMAT_TYPE_BYTE:
				w.put<u8>((u8)va_arg(args, int));
				break;
			case FORMAT_TYPE_USHORT:
			case FORMAT_TYPE_SHORT:
				w.put<u16>((u16)va_arg(args, int));
				break;
			default:
				w.put<u32>(va_arg(args, unsigned int));
				break;
			}
		}
	}
out:
	return ALIGN(w.pos, 4) / 4;
}

int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return ret;
}

int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf)
{
	struct printf_spec spec = {};
	bin_reader r{ (const char *)bin_buf, (const char *)bin_buf };
	char *str, *end;

	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;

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

		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			if (str < end)
				memcpy(str, old_fmt, min<size_t>(read, end - str));
			str += read;
			break;
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, r.get<int>());
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, r.get<int>());
			break;
		case FORMAT_TYPE_CHAR: {
			int pad = spec.field_width - 1;
			if (!(spec.flags & FMT_LEFT)) {
				put_blanks(str, end, pad);
				pad = 0;
			}
			put(str, end, (char)r.get<u8>());
			put_blanks(str, end, pad);
			break;
		}
		case FORMAT_TYPE_STR: {
			const char *s = r.p;
			str = string(str, end, s, spec);
			r.p += strlen(s) + 1;
			break;
		}
		case FORMAT_TYPE_PTR:
			if (ptr_saved_as_value(fmt)) {
				str = pointer(fmt, str, end, (void *)r.get<unsigned long>(), spec);
			} else {
				// Saved text: copied as far as it fits, counted whole
				// and always stepped over.
				size_t len = strlen(r.p);
				if (str < end)
					memcpy(str, r.p, min<size_t>(len, end - str));
				str += len;
				r.p += len + 1;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			put(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		default:
			// Widened exactly as vsnprintf widens the argument.
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
				num = r.get<unsigned long long>();
				break;
			case FORMAT_TYPE_ULONG:
				num = r.get<unsigned long>();
				break;
			case FORMAT_TYPE_LONG:
				num = (long)r.get<unsigned long>();
				break;
			case FORMAT_TYPE_SIZE_T:
				if (spec.flags & FMT_SIGNED)
					num = (ssize_t)r.get<size_t>();
				else
					num = r.get<size_t>();
				break;
			case FORMAT_TYPE_PTRDIFF:
				if (spec.flags & FMT_SIGNED)
					num = r.get<ptrdiff_t>();
				else
					num = (size_t)r.get<ptrdiff_t>();
				break;
			case FORMAT_TYPE_UBYTE:
				num = r.get<u8>();
				break;
			case FORMAT_TYPE_BYTE:
				num = (s8)r.get<u8>();
				break;
			case FORMAT_TYPE_USHORT:
				num = r.get<u16>();
				break;
			case FORMAT_TYPE_SHORT:
				num = (s16)r.get<u16>();
				break;
			case FORMAT_TYPE_INT:
				num = (int)r.get<u32>();
				break;
			default:
				num = r.get<u32>();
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
	return str - buf;
}

} // extern "C"
