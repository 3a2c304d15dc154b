// Flip buffers: drivers fill a chain of buffers from any context without a
// lock; the port's work item hands the committed part to the discipline.
#include <telvo/tty.h>
#include <telvo/tty_flip.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/compiler.h>
#include <telvo/kernel.h>

namespace {

void tty_buffer_reset(struct tty_buffer *p, size_t size)
{
	p->used = 0;
	p->size = (int)size;
	p->next = nullptr;
	p->commit = 0;
	p->lookahead = 0;
	p->read = 0;
	p->flags = 0;
}

// Takes a buffer of at least size bytes (already a multiple of 256) for
// the tail: a recycled 256-byte one when that fits, else a fresh one
// while the port is within its limit.
struct tty_buffer *tty_buffer_alloc(struct tty_port *port, size_t size)
{
	struct llist_node *free;
	struct tty_buffer *p;

	size = ALIGN(size, (size_t)TTYB_ALIGN_MASK + 1);

	if (size <= TTYB_MIN_SIZE) {
		free = llist_del_first(&port->buf.free);
		if (free) {
			p = llist_entry(free, struct tty_buffer, free);
			goto found;
		}
	}

	// Only the fresh allocation is checked, so the last one may carry the
	// port past its limit.
	if (atomic_read(&port->buf.mem_used) > port->buf.mem_limit)
		return nullptr;
	p = static_cast<struct tty_buffer *>(kmalloc(sizeof(struct tty_buffer) + 2 * size, GFP_ATOMIC | __GFP_NOWARN));
	if (!p)
		return nullptr;

found:
	tty_buffer_reset(p, size);
	atomic_add((int)size, &port->buf.mem_used);
	return p;
}

void tty_buffer_free(struct tty_port *port, struct tty_buffer *b)
{
	struct tty_bufhead *buf = &port->buf;

	// The sentinel is never counted and never freed.
	if (!b->size)
		return;
	WARN_ON(atomic_sub_return(b->size, &buf->mem_used) < 0);

	if (b->size > TTYB_MIN_SIZE)
		kfree(b);
	else
		llist_add(&b->free, &buf->free);
}

int __tty_buffer_request_room(struct tty_port *port, size_t size, int flags)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *b, *n;
	int left, change;

	b = buf->tail;
	if (!(b->flags & TTYB_NORMAL))
		left = b->size - b->used;
	else
		left = 2 * b->size - b->used;

	// A flagged request on a flagless tail needs a new buffer.
	change = (b->flags & TTYB_NORMAL) && !(flags & TTYB_NORMAL);
	if (change || (size_t)left < size) {
		n = tty_buffer_alloc(port, size);
		if (n != nullptr) {
			n->flags = flags;
			buf->tail = n;
			// Publish the old tail's bytes before the consumer can
			// follow the link past it.
			smp_store_release(&b->commit, b->used);
			smp_store_release(&b->next, n);
		} else if (change) {
			size = 0;
		} else {
			size = (size_t)left;
		}
	}
	return (int)size;
}

size_t tty_insert_flip_string_and_flags(struct tty_port *port, const u8 *chars, const u8 *flags, bool mutable_flags,
					u8 fixed, size_t size)
{
	bool flagless = !mutable_flags && fixed == TTY_NORMAL;
	size_t copied = 0;

	do {
		size_t goal = min<size_t>(size - copied, TTY_BUFFER_PAGE);
		int space = __tty_buffer_request_room(port, goal, flagless ? TTYB_NORMAL : 0);
		struct tty_buffer *tb = port->buf.tail;

		if (unlikely(space == 0))
			break;
		memcpy(char_buf_ptr(tb, tb->used), chars, space);
		if (mutable_flags) {
			memcpy(flag_buf_ptr(tb, tb->used), flags, space);
			flags += space;
		} else if (~tb->flags & TTYB_NORMAL) {
			memset(flag_buf_ptr(tb, tb->used), fixed, space);
		}
		tb->used += space;
		copied += space;
		chars += space;
	} while (unlikely(size > copied));
	return copied;
}

void lookahead_bufs(struct tty_port *port, struct tty_buffer *head)
{
	head->lookahead = max(head->lookahead, head->read);

	while (head) {
		struct tty_buffer *next;
		unsigned int count;

		next = smp_load_acquire(&head->next);
		count = (unsigned int)(smp_load_acquire(&head->commit) - head->lookahead);
		if (!count) {
			head = next;
			continue;
		}
		if (port->client_ops->lookahead_buf) {
			u8 *p, *f = nullptr;

			p = char_buf_ptr(head, head->lookahead);
			if (~head->flags & TTYB_NORMAL)
				f = flag_buf_ptr(head, head->lookahead);
			port->client_ops->lookahead_buf(port, p, f, count);
		}
		head->lookahead += count;
		head = next;
	}
}

size_t receive_buf(struct tty_port *port, struct tty_buffer *head, size_t count)
{
	u8 *p = char_buf_ptr(head, head->read);
	const u8 *f = nullptr;
	size_t n;

	if (~head->flags & TTYB_NORMAL)
		f = flag_buf_ptr(head, head->read);

	n = port->client_ops->receive_buf(port, p, f, count);
	if (n > 0)
		memset(p, 0, n);
	return n;
}

void flush_to_ldisc(struct work_struct *work)
{
	struct tty_port *port = container_of(work, struct tty_port, buf.work);
	struct tty_bufhead *buf = &port->buf;

	mutex_lock(&buf->lock);

	while (1) {
		struct tty_buffer *head = buf->head;
		struct tty_buffer *next;
		size_t count, rcvd;

		// A flusher or exclusive user is waiting: give way.
		if (atomic_read(&buf->priority))
			break;

		// The next pointer is read before commit: a buffer that has a
		// successor has its final commit visible.
		next = smp_load_acquire(&head->next);
		count = (size_t)(smp_load_acquire(&head->commit) - head->read);
		if (!count) {
			if (next == nullptr)
				break;
			buf->head = next;
			tty_buffer_free(port, head);
			continue;
		}

		rcvd = receive_buf(port, head, count);
		head->read += (int)rcvd;
		if (rcvd < count)
			lookahead_bufs(port, head);
		if (!rcvd)
			break;
	}

	mutex_unlock(&buf->lock);
}

void tty_flip_buffer_commit(struct tty_buffer *tail)
{
	smp_store_release(&tail->commit, tail->used);
}

} // namespace

extern "C" void tty_buffer_lock_exclusive(struct tty_port *port) __no_thread_safety_analysis
{
	struct tty_bufhead *buf = &port->buf;

	atomic_inc(&buf->priority);
	mutex_lock(&buf->lock);
}

extern "C" void tty_buffer_unlock_exclusive(struct tty_port *port) __no_thread_safety_analysis
{
	struct tty_bufhead *buf = &port->buf;
	bool restart = buf->head->commit != buf->head->read;

	atomic_dec(&buf->priority);
	mutex_unlock(&buf->lock);
	if (restart)
		queue_work(system_unbound_wq, &buf->work);
}

extern "C" unsigned int tty_buffer_space_avail(struct tty_port *port)
{
	int space = port->buf.mem_limit - atomic_read(&port->buf.mem_used);

	return space > 0 ? (unsigned int)space : 0;
}

extern "C" void tty_buffer_free_all(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *p;
	struct llist_node *llist;
	unsigned int freed = 0;
	int still_used;

	while ((p = buf->head) != nullptr) {
		buf->head = p->next;
		freed += (unsigned int)p->size;
		if (p->size > 0)
			kfree(p);
	}
	while ((llist = llist_del_first(&buf->free)) != nullptr) {
		p = llist_entry(llist, struct tty_buffer, free);
		kfree(p);
	}

	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;

	still_used = atomic_xchg(&buf->mem_used, 0);
	WARN(still_used != (int)freed, "we still have not freed %d bytes!", still_used - (int)freed);
}

extern "C" void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld)
{
	struct tty_port *port = tty->port;
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *next;

	atomic_inc(&buf->priority);

	mutex_lock(&buf->lock);
	while ((next = smp_load_acquire(&buf->head->next)) != nullptr) {
		tty_buffer_free(port, buf->head);
		buf->head = next;
	}
	buf->head->read = buf->head->commit;
	buf->head->lookahead = buf->head->read;

	if (ld && ld->ops->flush_buffer)
		ld->ops->flush_buffer(tty);

	atomic_dec(&buf->priority);
	mutex_unlock(&buf->lock);
}

extern "C" int tty_buffer_request_room(struct tty_port *port, size_t size)
{
	return __tty_buffer_request_room(port, size, 0);
}

extern "C" size_t tty_insert_flip_string_flags(struct tty_port *port, const u8 *chars, const u8 *flags, size_t size)
{
	return tty_insert_flip_string_and_flags(port, chars, flags, true, TTY_NORMAL, size);
}

extern "C" size_t tty_insert_flip_string_fixed_flag(struct tty_port *port, const u8 *chars, u8 flag, size_t size)
{
	return tty_insert_flip_string_and_flags(port, chars, nullptr, false, flag, size);
}

extern "C" size_t __tty_insert_flip_char(struct tty_port *port, u8 ch, u8 flag)
{
	struct tty_buffer *tb;
	int flags = (flag == TTY_NORMAL) ? TTYB_NORMAL : 0;

	if (!__tty_buffer_request_room(port, 1, flags))
		return 0;

	tb = port->buf.tail;
	if (~tb->flags & TTYB_NORMAL)
		*flag_buf_ptr(tb, tb->used) = flag;
	*char_buf_ptr(tb, tb->used++) = ch;
	return 1;
}

extern "C" size_t tty_prepare_flip_string(struct tty_port *port, u8 **chars, size_t size)
{
	int space = __tty_buffer_request_room(port, size, TTYB_NORMAL);

	if (likely(space)) {
		struct tty_buffer *tb = port->buf.tail;

		*chars = char_buf_ptr(tb, tb->used);
		if (~tb->flags & TTYB_NORMAL)
			memset(flag_buf_ptr(tb, tb->used), TTY_NORMAL, space);
		tb->used += space;
	}
	return (size_t)space;
}

extern "C" size_t tty_ldisc_receive_buf(struct tty_ldisc *ld, const u8 *p, const u8 *f, size_t count)
{
	if (ld->ops->receive_buf2)
		return ld->ops->receive_buf2(ld->tty, p, f, count);

	count = min<size_t>(count, ld->tty->receive_room);
	if (count && ld->ops->receive_buf)
		ld->ops->receive_buf(ld->tty, p, f, count);
	return count;
}

extern "C" void tty_flip_buffer_push(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;

	tty_flip_buffer_commit(buf->tail);
	queue_work(system_unbound_wq, &buf->work);
}

extern "C" size_t tty_insert_flip_string_and_push_buffer(struct tty_port *port, const u8 *chars, size_t size)
{
	struct tty_bufhead *buf = &port->buf;
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	size = tty_insert_flip_string(port, chars, size);
	if (size)
		tty_flip_buffer_commit(buf->tail);
	spin_unlock_irqrestore(&port->lock, flags);

	queue_work(system_unbound_wq, &buf->work);
	return size;
}

extern "C" void tty_buffer_init(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;

	mutex_init(&buf->lock);
	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;
	init_llist_head(&buf->free);
	atomic_set(&buf->mem_used, 0);
	atomic_set(&buf->priority, 0);
	INIT_WORK(&buf->work, flush_to_ldisc);
	buf->mem_limit = TTYB_DEFAULT_MEM_LIMIT;
}

extern "C" int tty_buffer_set_limit(struct tty_port *port, int limit)
{
	if (limit < TTYB_MIN_SIZE)
		return -EINVAL;
	port->buf.mem_limit = limit;
	return 0;
}

extern "C" void tty_buffer_set_lock_subclass(struct tty_port *port)
{
	(void)port;
}

extern "C" bool tty_buffer_restart_work(struct tty_port *port)
{
	return queue_work(system_unbound_wq, &port->buf.work);
}

extern "C" bool tty_buffer_cancel_work(struct tty_port *port)
{
	return cancel_work_sync(&port->buf.work);
}

extern "C" void tty_buffer_flush_work(struct tty_port *port)
{
	flush_work(&port->buf.work);
}
