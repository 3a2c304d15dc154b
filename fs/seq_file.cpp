/*
 * Sequential record files: the reader that runs an owner's iterator on
 * demand, seeking by regeneration, the openers and the output routines.
 */
#include <telvo/seq_file.h>
#include <telvo/fs.h>
#include <telvo/dcache.h>
#include <telvo/slab.h>
#include <telvo/percpu.h>
#include <telvo/cpumask.h>
#include <telvo/uio.h>
#include <telvo/hex.h>
#include <telvo/bitops.h>
#include <telvo/string.h>
#include <telvo/string_helpers.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/ratelimit.h>
#include <telvo/rcupdate.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {
constinit struct kmem_cache *seq_file_cache;

// No read may return more; no buffer grows beyond it.
constexpr size_t seq_max_buf = 0x7ffff000;
constexpr size_t seq_first_buf = 4096;

DEFINE_RATELIMIT_STATE(seq_next_ratelimit, 5 * 250, 10);

void *seq_buf_alloc(size_t size)
{
	if (unlikely(size > seq_max_buf))
		return nullptr;
	return kvmalloc(size, GFP_KERNEL_ACCOUNT);
}

// Drops the buffer of an overflowed record and gets one twice as large.
int seq_grow(struct seq_file *m)
{
	kvfree(m->buf);
	m->count = 0;
	m->size <<= 1;
	m->buf = (char *)seq_buf_alloc(m->size);
	return m->buf ? 0 : -ENOMEM;
}

// Positions the iterator so that the next read starts at byte offset.
int traverse(struct seq_file *m, loff_t offset)
{
	loff_t pos = 0;
	int error = 0;
	void *p;

	m->index = 0;
	m->count = m->from = 0;
	if (!offset)
		return 0;
	if (!m->buf) {
		m->size = seq_first_buf;
		m->buf = (char *)seq_buf_alloc(m->size);
		if (!m->buf)
			return -ENOMEM;
	}
	p = m->op->start(m, &m->index);
	while (p) {
		if (IS_ERR(p)) {
			error = (int)PTR_ERR(p);
			break;
		}
		error = m->op->show(m, p);
		if (error < 0)
			break;
		if (unlikely(error)) {
			error = 0;
			m->count = 0;
		}
		if (seq_has_overflowed(m)) {
			m->op->stop(m, p);
			return seq_grow(m) ? -ENOMEM : -EAGAIN;
		}
		p = m->op->next(m, p, &m->index);
		if (pos + (loff_t)m->count > offset) {
			m->from = (size_t)(offset - pos);
			m->count -= m->from;
			break;
		}
		pos += (loff_t)m->count;
		m->count = 0;
		if (pos == offset)
			break;
	}
	m->op->stop(m, p);
	return error;
}

void *single_start(struct seq_file *p, loff_t *pos) { return *pos ? nullptr : SEQ_START_TOKEN; }

void *single_next(struct seq_file *p, void *v, loff_t *pos)
{
	++*pos;
	return nullptr;
}

void single_stop(struct seq_file *p, void *v) {}

/*
 * A path built at the end of the room (p: NULL without room, or an error)
 * moves to its start escaped: its length, or -1 and the overflow mark.
 */
int seq_commit_mangled(struct seq_file *m, char *buf, char *p, const char *esc)
{
	int res = -1;

	if (p && !IS_ERR(p)) {
		char *end = mangle_path(buf, p, esc);
		if (end)
			res = (int)(end - buf);
	}
	seq_commit(m, res);
	return res;
}

// A delimiter of one character goes through seq_putc, longer ones through seq_puts.
inline void seq_put_delimiter(struct seq_file *m, const char *delimiter)
{
	if (delimiter && delimiter[0]) {
		if (delimiter[1] == 0)
			seq_putc(m, delimiter[0]);
		else
			seq_puts(m, delimiter);
	}
}
} // namespace

extern "C" {
void seq_file_init(void)
{
	if (!seq_file_cache)
		seq_file_cache = kmem_cache_create("seq_file", sizeof(struct seq_file), 8,
						   SLAB_ACCOUNT | SLAB_PANIC, nullptr);
}

int seq_open(struct file *file, const struct seq_operations *op)
{
	WARN_ON(file->private_data);
	struct seq_file *p = (struct seq_file *)kmem_cache_zalloc(seq_file_cache, GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	file->private_data = p;
	mutex_init(&p->lock);
	p->op = op;
	p->file = file;
	// Positional writes make no sense here: they fail with -ESPIPE.
	file->f_mode &= ~FMODE_PWRITE;
	return 0;
}

int seq_release(struct inode *inode, struct file *file)
{
	struct seq_file *m = (struct seq_file *)file->private_data;

	kvfree(m->buf);
	kmem_cache_free(seq_file_cache, m);
	return 0;
}

int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
	struct seq_operations *op = (struct seq_operations *)kmalloc(sizeof(*op), GFP_KERNEL_ACCOUNT);
	int res = -ENOMEM;

	if (op) {
		op->start = single_start;
		op->next = single_next;
		op->stop = single_stop;
		op->show = show;
		res = seq_open(file, op);
		if (!res)
			((struct seq_file *)file->private_data)->private_data = data;
		else
			kfree(op);
	}
	return res;
}

int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data, size_t size)
{
	char *buf = (char *)seq_buf_alloc(size);
	int ret;

	if (!buf)
		return -ENOMEM;
	ret = single_open(file, show, data);
	if (ret) {
		kvfree(buf);
		return ret;
	}
	((struct seq_file *)file->private_data)->buf = buf;
	((struct seq_file *)file->private_data)->size = size;
	return 0;
}

int single_release(struct inode *inode, struct file *file)
{
	const struct seq_operations *op = ((struct seq_file *)file->private_data)->op;
	int res = seq_release(inode, file);

	kfree(op);
	return res;
}

void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize)
{
	void *priv = kzalloc((size_t)psize, GFP_KERNEL_ACCOUNT);

	if (!priv)
		return nullptr;
	if (seq_open(f, ops)) {
		kfree(priv);
		return nullptr;
	}
	((struct seq_file *)f->private_data)->private_data = priv;
	return priv;
}

int seq_open_private(struct file *filp, const struct seq_operations *ops, int psize)
{
	return __seq_open_private(filp, ops, psize) ? 0 : -ENOMEM;
}

int seq_release_private(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;

	kfree(seq->private_data);
	seq->private_data = nullptr;
	return seq_release(inode, file);
}

ssize_t seq_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	struct seq_file *m = (struct seq_file *)iocb->ki_filp->private_data;
	size_t copied = 0;
	size_t n;
	void *p;
	int err = 0;
	ssize_t ret;

	if (!iov_iter_count(iter))
		return 0;

	mutex_lock(&m->lock);

	// A read from the start always regenerates the content.
	if (iocb->ki_pos == 0) {
		m->index = 0;
		m->count = 0;
	}
	if (unlikely(iocb->ki_pos != m->read_pos)) {
		while ((err = traverse(m, iocb->ki_pos)) == -EAGAIN)
			;
		if (err) {
			m->read_pos = 0;
			m->index = 0;
			m->count = 0;
			goto done;
		}
		m->read_pos = iocb->ki_pos;
	}

	if (!m->buf) {
		m->size = seq_first_buf;
		m->buf = (char *)seq_buf_alloc(m->size);
		if (!m->buf) {
			err = -ENOMEM;
			goto done;
		}
	}

	// What the last read left in the buffer goes first.
	if (m->count) {
		n = copy_to_iter(m->buf + m->from, m->count, iter);
		m->count -= n;
		m->from += n;
		copied += n;
		if (m->count)
			goto done;
	}

	// One non-empty record, in a buffer large enough for it.
	m->from = 0;
	p = m->op->start(m, &m->index);
	while (true) {
		if (!p || IS_ERR(p)) {
			err = (int)PTR_ERR(p);
			break;
		}
		err = m->op->show(m, p);
		if (err < 0)
			break;
		if (unlikely(err))
			m->count = 0;
		if (unlikely(!m->count)) {
			p = m->op->next(m, p, &m->index);
			continue;
		}
		if (!seq_has_overflowed(m))
			goto fill;
		m->op->stop(m, p);
		if (seq_grow(m)) {
			err = -ENOMEM;
			goto done;
		}
		p = m->op->start(m, &m->index);
	}
	m->op->stop(m, p);
	m->count = 0;
	goto done;

fill:
	// More records while the reader wants more than the buffer holds.
	while (true) {
		size_t offs = m->count;
		loff_t pos = m->index;

		p = m->op->next(m, p, &m->index);
		if (pos == m->index) {
			if (__ratelimit(&seq_next_ratelimit))
				pr_info("seq_file: buggy .next function %ps did not update position index\n",
					(void *)m->op->next);
			m->index++;
		}
		if (!p || IS_ERR(p))
			break;
		if (m->count >= iov_iter_count(iter))
			break;
		err = m->op->show(m, p);
		if (err > 0) {
			m->count = offs;
		} else if (err || seq_has_overflowed(m)) {
			m->count = offs;
			break;
		}
	}
	m->op->stop(m, p);
	n = copy_to_iter(m->buf, m->count, iter);
	copied += n;
	m->count -= n;
	m->from = n;
done:
	if (unlikely(!copied)) {
		ret = m->count ? -EFAULT : err;
	} else {
		iocb->ki_pos += (loff_t)copied;
		m->read_pos += (loff_t)copied;
		ret = (ssize_t)copied;
	}
	mutex_unlock(&m->lock);
	return ret;
}

ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, file);
	iov_iter_ubuf(&iter, ITER_DEST, buf, size);
	kiocb.ki_pos = *ppos;
	ret = seq_read_iter(&kiocb, &iter);
	*ppos = kiocb.ki_pos;
	return ret;
}

loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	loff_t retval = -EINVAL;

	mutex_lock(&m->lock);
	if (whence == 1)
		offset += file->f_pos;
	if ((whence == 0 || whence == 1) && offset >= 0) {
		if (offset != m->read_pos) {
			int err;

			while ((err = traverse(m, offset)) == -EAGAIN)
				;
			if (err) {
				file->f_pos = 0;
				m->read_pos = 0;
				m->index = 0;
				m->count = 0;
				retval = err;
			} else {
				m->read_pos = offset;
				retval = file->f_pos = offset;
			}
		} else {
			retval = file->f_pos = offset;
		}
	}
	mutex_unlock(&m->lock);
	return retval;
}

int seq_write(struct seq_file *m, const void *data, size_t len)
{
	if (m->count < m->size && len < m->size - m->count) {
		memcpy(m->buf + m->count, data, len);
		m->count += len;
		return 0;
	}
	seq_set_overflow(m);
	return -1;
}

void seq_vprintf(struct seq_file *m, const char *fmt, va_list args)
{
	if (m->count < m->size) {
		int len = vsnprintf(m->buf + m->count, m->size - m->count, fmt, args);
		if (m->count + (size_t)len < m->size) {
			m->count += (size_t)len;
			return;
		}
	}
	seq_set_overflow(m);
}

void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	seq_vprintf(m, fmt, args);
	va_end(args);
}

void seq_bprintf(struct seq_file *m, const char *fmt, const u32 *binary)
{
	if (m->count < m->size) {
		int len = bstr_printf(m->buf + m->count, m->size - m->count, fmt, binary);
		if (m->count + (size_t)len < m->size) {
			m->count += (size_t)len;
			return;
		}
	}
	seq_set_overflow(m);
}

void seq_puts(struct seq_file *m, const char *s)
{
	(void)seq_write(m, s, strlen(s));
}

void seq_putc(struct seq_file *m, char c)
{
	if (m->count >= m->size)
		return;
	m->buf[m->count++] = c;
}

void seq_put_decimal_ull_width(struct seq_file *m, const char *delimiter, unsigned long long num,
			       unsigned int width)
{
	int len;

	if (m->count + 2 >= m->size)
		goto overflow;
	seq_put_delimiter(m, delimiter);
	if (!width)
		width = 1;
	if (m->count + width >= m->size)
		goto overflow;
	len = num_to_str(m->buf + m->count, (int)(m->size - m->count), num, width);
	if (!len)
		goto overflow;
	m->count += (size_t)len;
	return;
overflow:
	seq_set_overflow(m);
}

void seq_put_decimal_ull(struct seq_file *m, const char *delimiter, unsigned long long num)
{
	seq_put_decimal_ull_width(m, delimiter, num, 0);
}

void seq_put_decimal_ll(struct seq_file *m, const char *delimiter, long long num)
{
	unsigned long long mag = (unsigned long long)num;
	int len;

	if (m->count + 3 >= m->size)
		goto overflow;
	seq_put_delimiter(m, delimiter);
	if (m->count + 2 >= m->size)
		goto overflow;
	if (num < 0) {
		m->buf[m->count++] = '-';
		mag = 0 - mag;
	}
	if (mag < 10) {
		m->buf[m->count++] = (char)('0' + mag);
		return;
	}
	len = num_to_str(m->buf + m->count, (int)(m->size - m->count), mag, 0);
	if (!len)
		goto overflow;
	m->count += (size_t)len;
	return;
overflow:
	seq_set_overflow(m);
}

void seq_put_hex_ll(struct seq_file *m, const char *delimiter, unsigned long long v, unsigned int width)
{
	unsigned int len;

	seq_put_delimiter(m, delimiter);
	len = v ? (unsigned int)(fls64(v) + 3) / 4 : 1;
	if (len < width)
		len = width;
	if (m->count + len > m->size) {
		seq_set_overflow(m);
		return;
	}
	for (unsigned int i = len; i-- > 0;) {
		m->buf[m->count + i] = hex_asc[v & 0xf];
		v >>= 4;
	}
	m->count += len;
}

void seq_pad(struct seq_file *m, char c)
{
	if (m->pad_until > m->count) {
		if (m->pad_until > m->size) {
			seq_set_overflow(m);
			return;
		}
		memset(m->buf + m->count, ' ', m->pad_until - m->count);
		m->count = m->pad_until;
	}
	if (c)
		seq_putc(m, c);
}

size_t seq_get_buf(struct seq_file *m, char **bufp)
{
	BUG_ON(m->count > m->size);
	*bufp = m->count < m->size ? m->buf + m->count : nullptr;
	return m->size - m->count;
}

void seq_commit(struct seq_file *m, int num)
{
	if (num < 0) {
		seq_set_overflow(m);
	} else {
		BUG_ON(m->count + (size_t)num > m->size);
		m->count += (size_t)num;
	}
}

void seq_escape_mem(struct seq_file *m, const char *src, size_t len, unsigned int flags, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int ret = string_escape_mem(src, len, buf, size, flags, esc);

	seq_commit(m, ret >= 0 && (size_t)ret < size ? ret : -1);
}

void seq_escape(struct seq_file *m, const char *s, const char *esc)
{
	seq_escape_str(m, s, ESC_OCTAL, esc);
}

void seq_show_option(struct seq_file *m, const char *name, const char *value)
{
	seq_putc(m, ',');
	seq_escape(m, name, ",= \t\n\\");
	if (value) {
		seq_putc(m, '=');
		seq_escape(m, value, ", \t\n\\");
	}
}

void seq_hex_dump(struct seq_file *m, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		  const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len && !seq_has_overflowed(m); i += (size_t)rowsize) {
		size_t linelen = min(len - i, (size_t)rowsize);
		char *out;

		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			seq_printf(m, "%s%p: ", prefix_str, ptr + i);
			break;
		case DUMP_PREFIX_OFFSET:
			seq_printf(m, "%s%.8x: ", prefix_str, (unsigned int)i);
			break;
		default:
			seq_printf(m, "%s", prefix_str);
			break;
		}
		size_t size = seq_get_buf(m, &out);
		int ret = hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, out, size, ascii);
		seq_commit(m, ret >= 0 && (size_t)ret < size ? ret : -1);
		seq_putc(m, '\n');
	}
}

char *mangle_path(char *s, const char *p, const char *esc)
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
			*s++ = (char)('0' + ((c & 0300) >> 6));
			*s++ = (char)('0' + ((c & 070) >> 3));
			*s++ = (char)('0' + (c & 07));
		}
	}
	return nullptr;
}

int seq_path(struct seq_file *m, const struct path *path, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);

	return seq_commit_mangled(m, buf, size ? d_path(path, buf, (int)size) : nullptr, esc);
}

int seq_file_path(struct seq_file *m, struct file *file, const char *esc)
{
	return seq_path(m, &file->f_path, esc);
}

int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);

	return seq_commit_mangled(m, buf, size ? dentry_path(dentry, buf, (int)size) : nullptr, esc);
}

int seq_path_root(struct seq_file *m, const struct path *path, const struct path *root, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int res = -ENAMETOOLONG;

	if (size) {
		char *p = __d_path(path, root, buf, (int)size);
		if (!p)
			return 1; // not reachable from root: skip the record
		res = (int)PTR_ERR(p);
		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);
			res = end ? (int)(end - buf) : -ENAMETOOLONG;
		}
	}
	seq_commit(m, res);
	// Too long: retried with a larger buffer.
	return res < 0 && res != -ENAMETOOLONG ? res : 0;
}

struct list_head *seq_list_start(struct list_head *head, loff_t pos)
{
	struct list_head *lh;

	list_for_each(lh, head)
		if (pos-- == 0)
			return lh;
	return nullptr;
}

struct list_head *seq_list_start_head(struct list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start(head, pos - 1);
}

struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = ((struct list_head *)v)->next;

	++*ppos;
	return lh == head ? nullptr : lh;
}

struct list_head *seq_list_start_rcu(struct list_head *head, loff_t pos)
{
	for (struct list_head *lh = rcu_dereference(head->next); lh != head; lh = rcu_dereference(lh->next))
		if (pos-- == 0)
			return lh;
	return nullptr;
}

struct list_head *seq_list_start_head_rcu(struct list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start_rcu(head, pos - 1);
}

struct list_head *seq_list_next_rcu(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = rcu_dereference(((struct list_head *)v)->next);

	++*ppos;
	return lh == head ? nullptr : lh;
}

struct hlist_node *seq_hlist_start(struct hlist_head *head, loff_t pos)
{
	struct hlist_node *node;

	hlist_for_each(node, head)
		if (pos-- == 0)
			return node;
	return nullptr;
}

struct hlist_node *seq_hlist_start_head(struct hlist_head *head, loff_t pos)
{
	if (!pos)
		return (struct hlist_node *)SEQ_START_TOKEN;
	return seq_hlist_start(head, pos - 1);
}

struct hlist_node *seq_hlist_next(void *v, struct hlist_head *head, loff_t *ppos)
{
	struct hlist_node *node = (struct hlist_node *)v;

	++*ppos;
	if (v == SEQ_START_TOKEN)
		return head->first;
	return node->next;
}

struct hlist_node *seq_hlist_start_rcu(struct hlist_head *head, loff_t pos)
{
	for (struct hlist_node *node = rcu_dereference(head->first); node; node = rcu_dereference(node->next))
		if (pos-- == 0)
			return node;
	return nullptr;
}

struct hlist_node *seq_hlist_start_head_rcu(struct hlist_head *head, loff_t pos)
{
	if (!pos)
		return (struct hlist_node *)SEQ_START_TOKEN;
	return seq_hlist_start_rcu(head, pos - 1);
}

struct hlist_node *seq_hlist_next_rcu(void *v, struct hlist_head *head, loff_t *ppos)
{
	struct hlist_node *node = (struct hlist_node *)v;

	++*ppos;
	if (v == SEQ_START_TOKEN)
		return rcu_dereference(head->first);
	return rcu_dereference(node->next);
}

struct hlist_node *seq_hlist_start_percpu(percpu<struct hlist_head> *head, int *cpu, loff_t pos)
{
	struct hlist_node *node;

	for (*cpu = (int)cpumask_next(-1, cpu_possible_mask); *cpu < (int)nr_cpu_ids;
	     *cpu = (int)cpumask_next(*cpu, cpu_possible_mask)) {
		hlist_for_each(node, per_cpu_ptr(head, (unsigned int)*cpu))
			if (pos-- == 0)
				return node;
	}
	return nullptr;
}

struct hlist_node *seq_hlist_next_percpu(void *v, percpu<struct hlist_head> *head, int *cpu, loff_t *pos)
{
	struct hlist_node *node = (struct hlist_node *)v;

	++*pos;
	if (node->next)
		return node->next;
	for (*cpu = (int)cpumask_next(*cpu, cpu_possible_mask); *cpu < (int)nr_cpu_ids;
	     *cpu = (int)cpumask_next(*cpu, cpu_possible_mask)) {
		struct hlist_head *bucket = per_cpu_ptr(head, (unsigned int)*cpu);
		if (bucket->first)
			return bucket->first;
	}
	return nullptr;
}
}
