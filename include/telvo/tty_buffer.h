#pragma once
// Flip buffers: the chain of byte buffers a driver fills with received
// characters and the port's work item hands to the line discipline.
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/llist.h>
#include <telvo/mutex.h>
#include <telvo/workqueue.h>
#include <asm/memory.h>

// One link of the chain; the header is followed by 2 x size data bytes:
// characters first, then (unless flagless) one flag byte per character.
struct tty_buffer {
	union {
		struct tty_buffer *next;
		struct llist_node free;
	};
	int used;
	int size;
	int commit;
	int lookahead;
	int read;
	int flags;
};

// Bit 0 of tty_buffer.flags: no flag area.
#define TTYB_NORMAL 1

#define TTYB_ALIGN_MASK 0xff
#define TTYB_MIN_SIZE 256
#define TTYB_DEFAULT_MEM_LIMIT (640 * 1024)
// One insertion step: half a page less the header, in 256-byte units.
#define TTY_BUFFER_PAGE (((PAGE_SIZE - sizeof(struct tty_buffer)) / 2) & ~(size_t)TTYB_ALIGN_MASK)

static inline u8 *char_buf_ptr(struct tty_buffer *b, unsigned int ofs)
{
	return reinterpret_cast<u8 *>(b + 1) + ofs;
}

static inline u8 *flag_buf_ptr(struct tty_buffer *b, unsigned int ofs)
{
	return char_buf_ptr(b, ofs) + b->size;
}

struct tty_bufhead {
	struct tty_buffer *head;
	struct work_struct work;
	struct mutex lock;
	atomic_t priority;
	struct tty_buffer sentinel;
	struct llist_head free;
	atomic_t mem_used;
	int mem_limit;
	struct tty_buffer *tail;
};

// Flag bytes of received characters.
#define TTY_NORMAL 0
#define TTY_BREAK 1
#define TTY_FRAME 2
#define TTY_PARITY 3
#define TTY_OVERRUN 4
