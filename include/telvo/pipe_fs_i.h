#pragma once
/*
 * The buffer ring of a pipe: head - tail buffers are in use, slot n is
 * bufs[n & (ring_size - 1)], and the ring is full at max_usage buffers.
 */
#include <telvo/types.h>
#include <telvo/mutex.h>
#include <telvo/wait.h>
#include <telvo/compiler.h>

struct page;
struct file;
struct inode;
struct pipe_inode_info;
struct pipe_buf_operations;
struct fasync_struct;
struct user_struct;

#define PIPE_DEF_BUFFERS 16

// The page was taken over by a steal and may be moved elsewhere.
#define PIPE_BUF_FLAG_LRU 0x01
#define PIPE_BUF_FLAG_ATOMIC 0x02
#define PIPE_BUF_FLAG_GIFT 0x04
// Consumed whole by one read (packet mode).
#define PIPE_BUF_FLAG_PACKET 0x08
// Later small writes may append to the page.
#define PIPE_BUF_FLAG_CAN_MERGE 0x10

struct pipe_buffer {
	struct page *page;
	unsigned int offset, len;
	const struct pipe_buf_operations *ops;
	unsigned int flags;
	unsigned long private_data;
};

struct pipe_buf_operations {
	int (*confirm)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	void (*release)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	bool (*try_steal)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	bool (*get)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
};

struct pipe_inode_info {
	struct mutex mutex;
	struct wait_queue_head rd_wait, wr_wait;
	unsigned int head;
	unsigned int tail;
	unsigned int max_usage;
	unsigned int ring_size;
	unsigned int nr_accounted;
	unsigned int readers;
	unsigned int writers;
	// Under the owning inode's i_lock; the pipe goes at 0.
	unsigned int files;
	unsigned int r_counter;
	unsigned int w_counter;
	bool poll_usage;
	struct page *tmp_page;
	struct fasync_struct *fasync_readers;
	struct fasync_struct *fasync_writers;
	struct pipe_buffer *bufs;
	struct user_struct *user;
};

extern "C" {
// Anonymous pages filled from offset 0.
extern const struct pipe_buf_operations default_pipe_buf_ops;
// Pages that must not be stolen.
extern const struct pipe_buf_operations nosteal_pipe_buf_ops;
// References to someone else's page.
extern const struct pipe_buf_operations page_cache_pipe_buf_ops;

extern unsigned int pipe_max_size;
extern unsigned long pipe_user_pages_hard;
extern unsigned long pipe_user_pages_soft;

bool generic_pipe_buf_get(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
void generic_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
bool generic_pipe_buf_try_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf);

void pipe_lock(struct pipe_inode_info *pipe);
void pipe_unlock(struct pipe_inode_info *pipe);
void pipe_double_lock(struct pipe_inode_info *pipe1, struct pipe_inode_info *pipe2);
void pipe_wait_readable(struct pipe_inode_info *pipe);
void pipe_wait_writable(struct pipe_inode_info *pipe);

[[nodiscard]] struct pipe_inode_info *alloc_pipe_info(void);
void free_pipe_info(struct pipe_inode_info *pipe);
[[nodiscard]] int create_pipe_files(struct file **res, int flags);
[[nodiscard]] int do_pipe_flags(int *fd, int flags);
struct pipe_inode_info *get_pipe_info(struct file *file, bool for_splice);
long pipe_fcntl(struct file *file, unsigned int cmd, unsigned long arg);
unsigned int round_pipe_size(unsigned long size);
[[nodiscard]] int pipe_resize_ring(struct pipe_inode_info *pipe, unsigned int nr_slots);
unsigned long account_pipe_buffers(struct user_struct *user, unsigned long old, unsigned long now);
bool too_many_pipe_buffers_soft(unsigned long user_bufs);
bool too_many_pipe_buffers_hard(unsigned long user_bufs);
bool pipe_is_unprivileged_user(void);
}


static inline unsigned int pipe_occupancy(unsigned int head, unsigned int tail) { return head - tail; }
static inline bool pipe_empty(unsigned int head, unsigned int tail) { return head == tail; }
static inline bool pipe_full(unsigned int head, unsigned int tail, unsigned int limit)
{
	return pipe_occupancy(head, tail) >= limit;
}
static inline struct pipe_buffer *pipe_buf(const struct pipe_inode_info *pipe, unsigned int slot)
{
	return &pipe->bufs[slot & (pipe->ring_size - 1)];
}
static inline void pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	const struct pipe_buf_operations *ops = buf->ops;

	buf->ops = nullptr;
	ops->release(pipe, buf);
}

static inline bool pipe_readable(const struct pipe_inode_info *pipe)
{
	unsigned int head = READ_ONCE(pipe->head);
	unsigned int tail = READ_ONCE(pipe->tail);
	unsigned int writers = READ_ONCE(pipe->writers);

	return !pipe_empty(head, tail) || !writers;
}

static inline bool pipe_writable(const struct pipe_inode_info *pipe)
{
	unsigned int head = READ_ONCE(pipe->head);
	unsigned int tail = READ_ONCE(pipe->tail);
	unsigned int max_usage = READ_ONCE(pipe->max_usage);

	return !pipe_full(head, tail, max_usage) || !READ_ONCE(pipe->readers);
}
