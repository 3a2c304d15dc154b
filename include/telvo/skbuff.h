#pragma once
/*
 * Socket buffers.
 * TODO: the socket layer's buffer proper (shared info, paged fragments,
 * clones, allocation caches, destructors). Until it is built, a buffer is a
 * reference-counted linear data area with a tail that writers move and a
 * control block for the protocol, which is what the netlink attribute
 * writers and the netlink stand-in need.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/refcount.h>

struct sock;

struct sk_buff {
	unsigned int len;      // bytes of data, linear and paged
	unsigned int data_len; // bytes held in pages; non-zero means no tailroom
	unsigned char *head;   // start of the buffer
	unsigned char *data;   // start of the data
	unsigned char *tail;   // end of the linear data
	unsigned char *end;    // end of the buffer
	struct sock *sk;       // owning socket, if any
	char cb[48] __aligned(8); // control block of the protocol layer
	refcount_t users;      // references; the last kfree_skb or consume_skb frees
};

static inline bool skb_is_nonlinear(const struct sk_buff *skb)
{
	return skb->data_len;
}

static inline unsigned int skb_headroom(const struct sk_buff *skb)
{
	return skb->data - skb->head;
}

// Free bytes after the tail; none when the buffer has paged data.
static inline int skb_tailroom(const struct sk_buff *skb)
{
	return skb_is_nonlinear(skb) ? 0 : skb->end - skb->tail;
}

extern "C" {
// Moves the tail of a linear buffer by len bytes and returns the old tail.
// The caller has checked the room: a paged buffer or an overrun is fatal.
void *skb_put(struct sk_buff *skb, unsigned int len);

// A buffer of size bytes of room (all of it tailroom), one reference; NULL
// when memory is short.
struct sk_buff *__alloc_skb(unsigned int size, gfp_t priority, int flags, int node);
// Drop a reference: kfree_skb for a buffer dropped on error, consume_skb for
// one used up normally. NULL is ignored.
void kfree_skb(struct sk_buff *skb);
void consume_skb(struct sk_buff *skb);
// Removes len bytes from the front; the new start, or NULL if len > skb->len.
void *skb_pull(struct sk_buff *skb, unsigned int len);
// A private copy with the given head- and tailroom added around the data.
struct sk_buff *skb_copy_expand(const struct sk_buff *skb, int newheadroom, int newtailroom, gfp_t priority);
}

static inline struct sk_buff *alloc_skb(unsigned int size, gfp_t priority)
{
	return __alloc_skb(size, priority, 0, -1);
}

static inline struct sk_buff *skb_get(struct sk_buff *skb)
{
	refcount_inc(&skb->users);
	return skb;
}

static inline void *skb_put_data(struct sk_buff *skb, const void *data, unsigned int len)
{
	void *tmp = skb_put(skb, len);

	__builtin_memcpy(tmp, data, len);
	return tmp;
}

// Moves the data start of an empty buffer to leave headroom.
static inline void skb_reserve(struct sk_buff *skb, int len)
{
	skb->data += len;
	skb->tail += len;
}
