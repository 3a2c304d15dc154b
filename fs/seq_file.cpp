// Sequential files: the buffer writers.
// TODO: the reader and its operations (see include/telvo/seq_file.h).
#include <telvo/seq_file.h>
#include <telvo/string.h>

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
