/*
 * Bounded text buffers. A piece that does not fit is not written (only the
 * printf forms may leave a cut text in the free space) and marks the buffer
 * overflowed; from then on every writer fails at once.
 */
#include <telvo/seq_buf.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/kernel.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/hex.h>
#include <telvo/dcache.h>
#include <telvo/seq_file.h>
#include <telvo/uaccess.h>

namespace {

// Bytes of hex one seq_buf_putmem_hex chunk covers.
constexpr unsigned int MAX_MEMHEX_BYTES = 8;
// One hex-dump row of 32 bytes: groups, blanks and the ASCII column.
constexpr size_t HEX_DUMP_LINE = 32 * 3 + 2 + 32 + 1;

// A buffer of size 0 was never initialised: said on every use.
inline void check_init(const struct seq_buf *s)
{
	WARN_ON(s->size == 0);
}

inline bool can_fit(const struct seq_buf *s, size_t len)
{
	return s->len <= s->size && len <= s->size - s->len;
}

} // namespace

extern "C" {

int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args)
{
	check_init(s);
	if (s->len < s->size) {
		int len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);
		// Accepted only with room for the NUL after it.
		if ((size_t)len < s->size - s->len) {
			s->len += len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(struct seq_buf *s, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = seq_buf_vprintf(s, fmt, ap);
	va_end(ap);
	return ret;
}

int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary)
{
	check_init(s);
	if (s->len < s->size) {
		int len = bstr_printf(s->buffer + s->len, s->size - s->len, fmt, binary);
		if ((size_t)len < s->size - s->len) {
			s->len += len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_puts(struct seq_buf *s, const char *str)
{
	size_t len = strlen(str);

	check_init(s);
	// The NUL is stored but not counted, so the next piece overwrites it.
	if (len < SIZE_MAX && can_fit(s, len + 1)) {
		memcpy(s->buffer + s->len, str, len + 1);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putc(struct seq_buf *s, unsigned char c)
{
	check_init(s);
	if (can_fit(s, 1)) {
		s->buffer[s->len++] = c;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len)
{
	check_init(s);
	if (can_fit(s, len)) {
		memcpy(s->buffer + s->len, mem, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

/*
 * Hex of up to 8 bytes at a time, each chunk from its last byte to its first
 * so that it reads as a little-endian number, and a blank after each chunk.
 */
int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len)
{
	char hex[MAX_MEMHEX_BYTES * 2 + 1];
	const unsigned char *data = (const unsigned char *)mem;

	check_init(s);
	while (len) {
		unsigned int chunk = min(len, MAX_MEMHEX_BYTES);
		char *p = hex;
		for (unsigned int i = chunk; i-- > 0;)
			p = hex_byte_pack(p, data[i]);
		*p++ = ' ';
		data += chunk;
		len -= chunk;
		seq_buf_putmem(s, hex, p - hex);
		if (seq_buf_has_overflowed(s))
			return -1;
	}
	return 0;
}

/*
 * d_path writes the path at the end of the free space; mangle_path moves it
 * to the start, escaping the characters of esc as a backslash and three
 * octal digits. Returns the length written, or -1 (overflow) when the path
 * or its escaped form does not fit.
 */
int seq_buf_path(struct seq_buf *s, const struct path *path, const char *esc)
{
	char *buf;
	size_t size = seq_buf_get_buf(s, &buf);
	int res = -1;

	check_init(s);
	if (size) {
		char *p = d_path(path, buf, size);
		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);
			if (end)
				res = end - buf;
		}
	}
	seq_buf_commit(s, res);
	return res;
}

int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	char linebuf[HEX_DUMP_LINE];

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	for (size_t i = 0; i < len; i += rowsize) {
		size_t linelen = min<size_t>(len - i, rowsize);
		int ret;

		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			ret = seq_buf_printf(s, "%s%p: %s\n", prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			ret = seq_buf_printf(s, "%s%.8x: %s\n", prefix_str, (unsigned int)i, linebuf);
			break;
		default:
			ret = seq_buf_printf(s, "%s%s\n", prefix_str, linebuf);
			break;
		}
		if (ret)
			return ret;
	}
	return 0;
}

/*
 * Hands out the text not read yet: -EBUSY when all of it has been, -EFAULT
 * when nothing could be copied, else the bytes copied (possibly fewer than
 * asked when the user buffer faults part-way).
 */
int seq_buf_to_user(struct seq_buf *s, char __user *ubuf, int cnt)
{
	if (cnt <= 0)
		return 0;

	size_t used = seq_buf_used(s);
	if ((loff_t)used <= s->readpos)
		return -EBUSY;

	size_t len = used - s->readpos;
	if ((size_t)cnt > len)
		cnt = len;
	unsigned long left = copy_to_user(ubuf, s->buffer + s->readpos, cnt);
	if (left == (unsigned long)cnt)
		return -EFAULT;
	cnt -= left;
	s->readpos += cnt;
	return cnt;
}

int seq_buf_print_seq(struct seq_file *m, struct seq_buf *s)
{
	return seq_write(m, s->buffer, seq_buf_used(s));
}

} // extern "C"
