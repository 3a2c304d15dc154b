/*
 * The text forms of a log record: the plain form (optional syslog priority
 * and time stamp before every line) used by syslog, dumpers and plain
 * consoles, and the extended form of /dev/kmsg and extended consoles.
 */
#include "internal.h"
#include <telvo/kernel.h>

extern "C" size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;

	if (syslog)
		len = (size_t)snprintf(buf, PREFIX_MAX, "<%u>", (unsigned int)((info->facility << 3) | info->level));
	if (time) {
		u64 ts = info->ts_nsec;
		u32 rem_nsec = printk_div_rem(&ts, 1000000000);
		len += (size_t)snprintf(buf + len, PREFIX_MAX - len, "[%5lu.%06lu]", (unsigned long)ts,
					(unsigned long)(rem_nsec / 1000));
		buf[len++] = ' ';
		buf[len] = '\0';
	}
	return len;
}

/*
 * Rewrites the record's text in place: every line gets the prefix and a
 * newline. What does not fit is cut at the line that overflows (or that
 * line is dropped if not even its prefix fits); later lines are dropped.
 * Returns the length, not counting the terminating NUL.
 */
extern "C" size_t record_print_text(struct printk_record *r, bool syslog, bool time)
{
	size_t text_len = r->info->text_len;
	size_t buf_size = r->text_buf_size;
	char *text = r->text_buf;
	char prefix[PREFIX_MAX];
	size_t len = 0;

	// A text cut by a short read buffer counts as the whole text.
	if (text_len > buf_size)
		text_len = buf_size;

	size_t prefix_len = info_print_prefix(r->info, syslog, time, prefix);

	for (;;) {
		const char *next = static_cast<const char *>(memchr(text, '\n', text_len));
		size_t line_len = next ? (size_t)(next - text) : text_len;

		// Keep room for the prefix, a newline and the terminator.
		if (len + prefix_len + text_len + 1 + 1 > buf_size) {
			if (len + prefix_len + 1 + 1 > buf_size)
				break;
			text_len = buf_size - len - prefix_len - 1 - 1;
			if (line_len > text_len)
				line_len = text_len;
		}

		memmove(text + prefix_len, text, text_len);
		memcpy(text, prefix, prefix_len);
		len += prefix_len + line_len + 1;
		if (text_len == line_len) {
			// The last line: its newline was dropped when it was stored.
			text[prefix_len + line_len] = '\n';
			break;
		}
		text += prefix_len + line_len + 1;
		text_len -= line_len + 1;
	}

	if (buf_size > 0)
		r->text_buf[len] = 0;
	return len;
}

extern "C" size_t get_record_print_text_size(struct printk_info *info, unsigned int line_count, bool syslog,
					     bool time)
{
	char prefix[PREFIX_MAX];
	size_t prefix_len = info_print_prefix(info, syslog, time, prefix);

	return prefix_len * line_count + info->text_len + 1;
}

extern "C" size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info)
{
	u64 ts_usec = info->ts_nsec;

	printk_div_rem(&ts_usec, 1000);
	// The caller part after the flag is empty in this build.
	return (size_t)scnprintf(buf, size, "%u,%llu,%llu,%c%s;", (unsigned int)((info->facility << 3) | info->level),
					(unsigned long long)info->seq, (unsigned long long)ts_usec,
					info->flags & LOG_CONT ? 'c' : '-', "");
}

namespace {

void append_char(char **pp, char *e, char c)
{
	if (*pp < e)
		*(*pp)++ = c;
}

// Bytes below 0x20, from 0x7f up, and the backslash become \xNN.
size_t msg_add_ext_text(char *buf, size_t size, const char *text, size_t text_len, unsigned char endc)
{
	char *p = buf, *e = buf + size;

	for (size_t i = 0; i < text_len; i++) {
		unsigned char c = (unsigned char)text[i];
		if (c < ' ' || c >= 127 || c == '\\')
			p += scnprintf(p, (size_t)(e - p), "\\x%02x", c);
		else
			append_char(&p, e, (char)c);
	}
	append_char(&p, e, (char)endc);
	return (size_t)(p - buf);
}

size_t msg_add_dict_text(char *buf, size_t size, const char *key, const char *val)
{
	size_t val_len = strnlen(val, 48);

	if (!val_len)
		return 0;
	size_t len = msg_add_ext_text(buf, size, "", 0, ' ');
	len += msg_add_ext_text(buf + len, size - len, key, strlen(key), '=');
	len += msg_add_ext_text(buf + len, size - len, val, val_len, '\n');
	return len;
}

} // namespace

extern "C" size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len,
				     struct dev_printk_info *dev_info)
{
	size_t len = msg_add_ext_text(buf, size, text, text_len, '\n');

	if (dev_info) {
		len += msg_add_dict_text(buf + len, size - len, "SUBSYSTEM", dev_info->subsystem);
		len += msg_add_dict_text(buf + len, size - len, "DEVICE", dev_info->device);
	}
	return len;
}
