#pragma once
/*
 * Bounded text buffers (lib/seq_buf): text is built piece by piece into a
 * caller-owned area, and a piece that does not fit marks the buffer
 * overflowed (len = size + 1) instead of failing each caller differently.
 * Writers return 0, or -1 once the buffer has overflowed.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <stdarg.h>

#ifndef __user
#define __user
#endif

struct path;
struct seq_file;

struct seq_buf {
	char *buffer;
	size_t size;
	size_t len;     // size + 1 marks an overflow
	loff_t readpos; // handed out by seq_buf_to_user so far
};

static inline void seq_buf_clear(struct seq_buf *s)
{
	s->len = 0;
	s->readpos = 0;
}

static inline void seq_buf_init(struct seq_buf *s, char *buf, size_t size)
{
	s->buffer = buf;
	s->size = size;
	seq_buf_clear(s);
}

static inline bool seq_buf_has_overflowed(const struct seq_buf *s)
{
	return s->len > s->size;
}

static inline void seq_buf_set_overflow(struct seq_buf *s)
{
	s->len = s->size + 1;
}

// Bytes of text, the overflow mark not counted.
static inline size_t seq_buf_used(const struct seq_buf *s)
{
	return s->len < s->size ? s->len : s->size;
}

static inline size_t seq_buf_buffer_left(const struct seq_buf *s)
{
	return seq_buf_has_overflowed(s) ? 0 : s->size - s->len;
}

// The free space, for a writer that fills it directly and then commits.
static inline size_t seq_buf_get_buf(struct seq_buf *s, char **bufp)
{
	if (s->len < s->size) {
		*bufp = s->buffer + s->len;
		return s->size - s->len;
	}
	*bufp = nullptr;
	return 0;
}

// num bytes were written into the free space; -1 marks an overflow.
static inline void seq_buf_commit(struct seq_buf *s, int num)
{
	if (num < 0)
		seq_buf_set_overflow(s);
	else
		s->len += num;
}

extern "C" {
int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args) __printf(2, 0);
int seq_buf_printf(struct seq_buf *s, const char *fmt, ...) __printf(2, 3);
int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary);
int seq_buf_puts(struct seq_buf *s, const char *str);
int seq_buf_putc(struct seq_buf *s, unsigned char c);
int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len);
int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len);
int seq_buf_path(struct seq_buf *s, const struct path *path, const char *esc);
int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii);
int seq_buf_to_user(struct seq_buf *s, char __user *ubuf, int cnt);
int seq_buf_print_seq(struct seq_file *m, struct seq_buf *s);
}
