#pragma once
/*
 * Socket buffers.
 * TODO: the socket layer's buffer proper (shared info, paged fragments,
 * clones, headroom handling, allocation caches). Until it is built, a buffer
 * is a linear data area with a tail that writers move, which is all the
 * netlink attribute writers need.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>

struct sk_buff {
	unsigned int len;      // bytes of data, linear and paged
	unsigned int data_len; // bytes held in pages; non-zero means no tailroom
	unsigned char *head;   // start of the buffer
	unsigned char *data;   // start of the data
	unsigned char *tail;   // end of the linear data
	unsigned char *end;    // end of the buffer
};

static inline bool skb_is_nonlinear(const struct sk_buff *skb)
{
	return skb->data_len;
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
}
