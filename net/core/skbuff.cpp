// Socket buffers: allocation, references, and adding and removing data.
// TODO: the rest of the socket buffer layer.
#include <telvo/skbuff.h>
#include <telvo/slab.h>
#include <telvo/string.h>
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

extern "C" struct sk_buff *__alloc_skb(unsigned int size, gfp_t priority, int flags, int node)
{
	auto *skb = (struct sk_buff *)kzalloc(sizeof(struct sk_buff), priority);

	(void)flags;
	(void)node;
	if (!skb)
		return nullptr;
	skb->head = (unsigned char *)kmalloc(size ? size : 1, priority);
	if (!skb->head) {
		kfree(skb);
		return nullptr;
	}
	skb->data = skb->tail = skb->head;
	skb->end = skb->head + size;
	refcount_set(&skb->users, 1);
	return skb;
}

namespace {
void skb_free(struct sk_buff *skb)
{
	if (!skb || !refcount_dec_and_test(&skb->users))
		return;
	kfree(skb->head);
	kfree(skb);
}
} // namespace

// TODO: the drop and consume trace points.
extern "C" void kfree_skb(struct sk_buff *skb)
{
	skb_free(skb);
}

extern "C" void consume_skb(struct sk_buff *skb)
{
	skb_free(skb);
}

extern "C" void *skb_pull(struct sk_buff *skb, unsigned int len)
{
	if (len > skb->len)
		return nullptr;
	skb->len -= len;
	skb->data += len;
	return skb->data;
}

extern "C" struct sk_buff *skb_copy_expand(const struct sk_buff *skb, int newheadroom, int newtailroom, gfp_t priority)
{
	struct sk_buff *n;

	if (WARN_ON(skb_is_nonlinear(skb)) || newheadroom < 0 || newtailroom < 0)
		return nullptr;
	n = alloc_skb((unsigned int)newheadroom + skb->len + (unsigned int)newtailroom, priority);
	if (!n)
		return nullptr;
	skb_reserve(n, newheadroom);
	skb_put_data(n, skb->data, skb->len);
	memcpy(n->cb, skb->cb, sizeof(n->cb));
	return n;
}
