// Sequential files: the buffer writers.
// TODO: the reader and its operations (see include/telvo/seq_file.h).
#include <telvo/seq_file.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>

extern "C" int seq_write(struct seq_file *m, const void *data, size_t len)
{
	if (m->count < m->size && len < m->size - m->count) {
		memcpy(m->buf + m->count, data, len);
		m->count += len;
		return 0;
	}
	m->count = m->size;
	return -1;
}

static void seq_set_overflow(struct seq_file *m) { m->count = m->size; }

extern "C" void seq_vprintf(struct seq_file *m, const char *fmt, va_list args)
{
	if (m->count < m->size) {
		int len = vsnprintf(m->buf + m->count, m->size - m->count, fmt, args);
		if (m->count + len < m->size) {
			m->count += len;
			return;
		}
	}
	seq_set_overflow(m);
}

extern "C" void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	seq_vprintf(m, fmt, args);
	va_end(args);
}

extern "C" void seq_puts(struct seq_file *m, const char *s)
{
	(void)seq_write(m, s, strlen(s));
}

extern "C" void seq_putc(struct seq_file *m, char c)
{
	(void)seq_write(m, &c, 1);
}

extern "C" char *mangle_path(char *s, const char *p, const char *esc)
{
	while (s <= p) {
		char c = *p++;
		if (!c)
			return s;
		if (!esc || !strchr(esc, c)) {
			*s++ = c;
		} else if (s + 4 > p) {
			break;
		} else {
			*s++ = '\\';
			*s++ = '0' + ((c & 0300) >> 6);
			*s++ = '0' + ((c & 070) >> 3);
			*s++ = '0' + (c & 07);
		}
	}
	return nullptr;
}
