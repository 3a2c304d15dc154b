// Socket buffers: appending data to a buffer under construction.
// TODO: the rest of the socket buffer layer.
#include <telvo/skbuff.h>
#include <telvo/bug.h>
#include <telvo/printk.h>

extern "C" void *skb_put(struct sk_buff *skb, unsigned int len)
{
	void *tmp = skb->tail;

	BUG_ON(skb_is_nonlinear(skb));
	if (unlikely(len > (size_t)(skb->end - skb->tail)))
		panic("skb_over_panic: len:%u put:%u end:%p\n", skb->len, len, skb->end);
	skb->tail += len;
	skb->len += len;
	return tmp;
}
