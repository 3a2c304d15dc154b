#pragma once
/*
 * Sequential files: text generated into a buffer that a read hands out.
 * TODO: the sequential-file reader proper (open, read, llseek, release, the
 * iterator operations and the retry with a larger buffer on overflow).
 * Until files can be opened a seq_file is its buffer.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <stdarg.h>

struct seq_file {
	char *buf;
	size_t size;
	size_t from;
	size_t count; // size marks an overflow
	loff_t index;
	void *private_data;
};

// The iterator of a sequential file: start at *pos, step, stop, and show one record.
struct seq_operations {
	void *(*start)(struct seq_file *m, loff_t *pos);
	void (*stop)(struct seq_file *m, void *v);
	void *(*next)(struct seq_file *m, void *v, loff_t *pos);
	int (*show)(struct seq_file *m, void *v);
};

static inline bool seq_has_overflowed(const struct seq_file *m)
{
	return m->count == m->size;
}

extern "C" {
// Appends len bytes: 0, or -1 (and the overflow mark) when they do not fit.
int seq_write(struct seq_file *m, const void *data, size_t len);
// Append text; what does not fit sets the overflow mark instead.
void seq_vprintf(struct seq_file *m, const char *fmt, va_list args) __printf(2, 0);
void seq_printf(struct seq_file *m, const char *fmt, ...) __printf(2, 3);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);
/*
 * Copies the text at p, which lies in the same buffer after s, to s,
 * escaping every character of esc as a backslash and three octal digits.
 * Returns the position after the copy, or NULL when the escaped text would
 * overrun the part of the source not yet read.
 */
char *mangle_path(char *s, const char *p, const char *esc);
}
