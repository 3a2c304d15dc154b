#pragma once
/*
 * Sequential record files: an iterator over kernel objects read as a text
 * file. The owner's show callback formats one record at a time into the
 * buffer; a record that overflows it is formatted again into a doubled one,
 * so a reader never sees half a record.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/mutex.h>
#include <telvo/list.h>
#include <stdarg.h>

#ifndef __user
#define __user
#endif

struct file;
struct inode;
struct path;
struct dentry;
struct kiocb;
struct iov_iter;
struct seq_operations;
template <typename T> struct percpu;

struct seq_file {
	char *buf;
	size_t size;
	size_t from;
	size_t count; // size marks an overflow
	size_t pad_until;
	loff_t index;
	loff_t read_pos;
	struct mutex lock;
	const struct seq_operations *op;
	int poll_event;
	const struct file *file;
	void *private_data;
};

// The iterator of a sequential file: start at *pos, step, stop, and show one record.
struct seq_operations {
	void *(*start)(struct seq_file *m, loff_t *pos);
	void (*stop)(struct seq_file *m, void *v);
	void *(*next)(struct seq_file *m, void *v, loff_t *pos);
	int (*show)(struct seq_file *m, void *v);
};

// What start returns for a header line at position 0.
#define SEQ_START_TOKEN ((void *)1)

static inline bool seq_has_overflowed(const struct seq_file *m)
{
	return m->count == m->size;
}

static inline void seq_set_overflow(struct seq_file *m) { m->count = m->size; }

static inline void seq_setwidth(struct seq_file *m, size_t size) { m->pad_until = m->count + size; }

extern "C" {
// Opening and releasing.
[[nodiscard]] int seq_open(struct file *file, const struct seq_operations *op);
int seq_release(struct inode *inode, struct file *file);
[[nodiscard]] int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data);
[[nodiscard]] int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data,
				   size_t size);
int single_release(struct inode *inode, struct file *file);
void *__seq_open_private(struct file *file, const struct seq_operations *op, int psize);
[[nodiscard]] int seq_open_private(struct file *file, const struct seq_operations *op, int psize);
int seq_release_private(struct inode *inode, struct file *file);

// File operations.
ssize_t seq_read_iter(struct kiocb *iocb, struct iov_iter *iter);
ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos);
loff_t seq_lseek(struct file *file, loff_t offset, int whence);

// Output: each either fits whole or marks the overflow.
// Appends len bytes: 0, or -1 (and the overflow mark) when they do not fit.
int seq_write(struct seq_file *m, const void *data, size_t len);
void seq_vprintf(struct seq_file *m, const char *fmt, va_list args) __printf(2, 0);
void seq_printf(struct seq_file *m, const char *fmt, ...) __printf(2, 3);
void seq_bprintf(struct seq_file *m, const char *fmt, const u32 *binary);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);
void seq_put_decimal_ull_width(struct seq_file *m, const char *delimiter, unsigned long long num,
			       unsigned int width);
void seq_put_decimal_ull(struct seq_file *m, const char *delimiter, unsigned long long num);
void seq_put_decimal_ll(struct seq_file *m, const char *delimiter, long long num);
void seq_put_hex_ll(struct seq_file *m, const char *delimiter, unsigned long long v, unsigned int width);
void seq_pad(struct seq_file *m, char c);
void seq_escape_mem(struct seq_file *m, const char *src, size_t len, unsigned int flags, const char *esc);
void seq_escape(struct seq_file *m, const char *s, const char *esc);
void seq_show_option(struct seq_file *m, const char *name, const char *value);
void seq_hex_dump(struct seq_file *m, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		  const void *buf, size_t len, bool ascii);
// Direct access to the room: its size, p pointing at it (NULL without room).
size_t seq_get_buf(struct seq_file *m, char **bufp);
// Takes num bytes written into the room (a negative num marks the overflow).
void seq_commit(struct seq_file *m, int num);

/*
 * Copies the text at p, which lies in the same buffer after s, to s,
 * escaping every character of esc as a backslash and three octal digits.
 * Returns the position after the copy, or NULL when the escaped text would
 * overrun the part of the source not yet read.
 */
char *mangle_path(char *s, const char *p, const char *esc);
int seq_path(struct seq_file *m, const struct path *path, const char *esc);
int seq_file_path(struct seq_file *m, struct file *file, const char *esc);
int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc);
int seq_path_root(struct seq_file *m, const struct path *path, const struct path *root, const char *esc);

// Iteration helpers for start and next.
struct list_head *seq_list_start(struct list_head *head, loff_t pos);
struct list_head *seq_list_start_head(struct list_head *head, loff_t pos);
struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos);
struct list_head *seq_list_start_rcu(struct list_head *head, loff_t pos);
struct list_head *seq_list_start_head_rcu(struct list_head *head, loff_t pos);
struct list_head *seq_list_next_rcu(void *v, struct list_head *head, loff_t *ppos);
struct hlist_node *seq_hlist_start(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_start_head(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_next(void *v, struct hlist_head *head, loff_t *ppos);
struct hlist_node *seq_hlist_start_rcu(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_start_head_rcu(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_next_rcu(void *v, struct hlist_head *head, loff_t *ppos);
struct hlist_node *seq_hlist_start_percpu(percpu<struct hlist_head> *head, int *cpu, loff_t pos);
struct hlist_node *seq_hlist_next_percpu(void *v, percpu<struct hlist_head> *head, int *cpu, loff_t *pos);

// Start-up: the record cache.
void seq_file_init(void);
}

static inline void seq_escape_str(struct seq_file *m, const char *s, unsigned int flags, const char *esc)
{
	seq_escape_mem(m, s, __builtin_strlen(s), flags, esc);
}
