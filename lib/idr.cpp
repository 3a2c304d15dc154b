/*
 * The IDR: IDs mapped to pointers in a radix tree whose tag 0 marks free
 * IDs. The caller serialises writers (or preloads with idr_preload);
 * lookups may run under RCU alone.
 *
 * The IDA. Allocation runs under the array lock and never blocks there: a
 * bitmap is first tried without sleeping, and on failure the lock is dropped,
 * one is allocated with the caller's flags and the search starts over.
 */
#include <telvo/idr.h>
#include <telvo/bitops.h>
#include <telvo/bitmap.h>
#include <telvo/slab.h>
#include <telvo/errno.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/rcupdate.h>

namespace {
constexpr unsigned int kIdMax = 0x7FFFFFFFU;
constexpr unsigned long kValueMask = (1UL << IDA_VALUE_BITS) - 1;

inline unsigned long find_zero_from(const unsigned long *map, unsigned long size, unsigned long from)
{
	return find_next_zero_bit(map, size, from);
}
} // namespace

/* The IDR. */

extern "C" int idr_alloc_u32(struct idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp)
{
	struct radix_tree_iter iter;
	unsigned int base = idr->idr_base;
	unsigned int id = *nextid;

	if (WARN_ON_ONCE(!(idr->idr_rt.xa_flags & ROOT_IS_IDR)))
		idr->idr_rt.xa_flags |= IDR_RT_MARKER;
	// A limit below the base leaves no ID to hand out.
	if (max < base)
		return -ENOSPC;

	radix_tree_iter_init(&iter, id < base ? 0 : id - base);
	void __rcu **slot = idr_get_free(&idr->idr_rt, &iter, gfp, max - base);
	if (IS_ERR(slot))
		return PTR_ERR(slot);

	*nextid = iter.index + base;
	radix_tree_iter_replace(&idr->idr_rt, &iter, slot, ptr);
	radix_tree_iter_tag_clear(&idr->idr_rt, &iter, IDR_FREE);
	return 0;
}

extern "C" int idr_alloc(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = start;

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	int ret = idr_alloc_u32(idr, ptr, &id, end > 0 ? end - 1 : INT_MAX, gfp);
	if (ret)
		return ret;
	return id;
}

extern "C" int idr_alloc_cyclic(struct idr *idr, void *ptr, int start, int end, gfp_t gfp)
{
	u32 id = idr->idr_next;
	int max = end > 0 ? end - 1 : INT_MAX;

	if (WARN_ON_ONCE(start < 0))
		return -EINVAL;
	if ((int)id < start)
		id = start;
	int err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	// Nothing from the cursor up: wrap once to start.
	if (err == -ENOSPC && id > (u32)start) {
		id = start;
		err = idr_alloc_u32(idr, ptr, &id, max, gfp);
	}
	if (err)
		return err;
	idr->idr_next = id + 1;
	return id;
}

extern "C" void *idr_find(const struct idr *idr, unsigned long id)
{
	return radix_tree_lookup(&idr->idr_rt, id - idr->idr_base);
}

extern "C" void *idr_remove(struct idr *idr, unsigned long id)
{
	return radix_tree_delete_item(&idr->idr_rt, id - idr->idr_base, nullptr);
}

extern "C" void *idr_replace(struct idr *idr, void *ptr, unsigned long id)
{
	struct radix_tree_node *node;
	void __rcu **slot = nullptr;

	id -= idr->idr_base;
	void *entry = __radix_tree_lookup(&idr->idr_rt, id, &node, &slot);
	if (!slot || radix_tree_tag_get(&idr->idr_rt, id, IDR_FREE))
		return ERR_PTR(-ENOENT);
	__radix_tree_replace(&idr->idr_rt, node, slot, ptr);
	return entry;
}

extern "C" void *idr_get_next_ul(struct idr *idr, unsigned long *nextid)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	void *entry = nullptr;
	unsigned long base = idr->idr_base;
	unsigned long id = *nextid;

	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, id < base ? 0 : id - base) {
		entry = rcu_dereference_raw(*slot);
		if (!entry)
			continue;
		if (!radix_tree_deref_retry(entry))
			break;
		slot = radix_tree_iter_retry(&iter);
	}
	if (!slot)
		return nullptr;
	*nextid = iter.index + base;
	return entry;
}

extern "C" void *idr_get_next(struct idr *idr, int *nextid)
{
	unsigned long id = *nextid;
	void *entry = idr_get_next_ul(idr, &id);

	if (WARN_ON_ONCE(id > INT_MAX))
		return nullptr;
	*nextid = id;
	return entry;
}

extern "C" int idr_for_each(const struct idr *idr, int (*fn)(int id, void *p, void *data), void *data)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned long base = idr->idr_base;

	radix_tree_for_each_slot(slot, &idr->idr_rt, &iter, 0) {
		unsigned long id = iter.index + base;
		if (WARN_ON_ONCE(id > INT_MAX))
			break;
		int ret = fn(id, rcu_dereference_raw(*slot), data);
		if (ret)
			return ret;
	}
	return 0;
}

extern "C" void idr_destroy(struct idr *idr)
{
	void *head = rcu_dereference_raw(idr->idr_rt.xa_head);

	RCU_INIT_POINTER(idr->idr_rt.xa_head, nullptr);
	if (xa_is_node(head))
		radix_tree_free_nodes(xa_to_node(head));
	idr->idr_rt.xa_flags |= IDR_RT_MARKER;
}

/* The IDA. */

extern "C" int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp)
{
	XA_STATE(xas, &ida->xa, min / IDA_BITMAP_BITS);
	unsigned bit = min % IDA_BITMAP_BITS;
	unsigned long flags;
	struct ida_bitmap *bitmap, *alloc = nullptr;

	if ((int)min < 0)
		return -ENOSPC;
	if ((int)max < 0)
		max = kIdMax;

retry:
	xas_lock_irqsave(&xas, flags);
next:
	bitmap = static_cast<struct ida_bitmap *>(xas_find_marked(&xas, max / IDA_BITMAP_BITS, XA_FREE_MARK));
	if (xas.xa_index > min / IDA_BITMAP_BITS)
		bit = 0;
	if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
		goto nospc;

	if (xa_is_value(bitmap)) {
		unsigned long tmp = xa_to_value(bitmap);

		if (bit < IDA_VALUE_BITS) {
			unsigned long nbit = find_zero_from(&tmp, IDA_VALUE_BITS, bit);
			if (xas.xa_index * IDA_BITMAP_BITS + nbit > max)
				goto nospc;
			if (nbit < IDA_VALUE_BITS) {
				tmp |= 1UL << nbit;
				xas_store(&xas, xa_mk_value(tmp));
				bit = nbit;
				goto out;
			}
		}
		if (!alloc)
			alloc = static_cast<struct ida_bitmap *>(kzalloc(sizeof(*alloc), GFP_NOWAIT));
		if (!alloc)
			goto alloc;
		bitmap = alloc;
		bitmap->bitmap[0] = tmp;
		xas_store(&xas, bitmap);
		if (xas_error(&xas)) {
			bitmap->bitmap[0] = 0;
			goto out;
		}
	}

	if (bitmap) {
		bit = find_zero_from(bitmap->bitmap, IDA_BITMAP_BITS, bit);
		if (xas.xa_index * IDA_BITMAP_BITS + bit > max)
			goto nospc;
		if (bit == IDA_BITMAP_BITS)
			goto next;
		__set_bit(bit, bitmap->bitmap);
		if (bitmap_full(bitmap->bitmap, IDA_BITMAP_BITS))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} else {
		if (bit < IDA_VALUE_BITS) {
			bitmap = static_cast<struct ida_bitmap *>(xa_mk_value(1UL << bit));
		} else {
			if (!alloc)
				alloc = static_cast<struct ida_bitmap *>(kzalloc(sizeof(*alloc), GFP_NOWAIT));
			if (!alloc)
				goto alloc;
			bitmap = alloc;
			__set_bit(bit, bitmap->bitmap);
		}
		xas_store(&xas, bitmap);
		if (xas_error(&xas) && bitmap == alloc)
			__clear_bit(bit, bitmap->bitmap);
	}
out:
	xas_unlock_irqrestore(&xas, flags);
	if (xas_nomem(&xas, gfp)) {
		xas.xa_index = min / IDA_BITMAP_BITS;
		bit = min % IDA_BITMAP_BITS;
		goto retry;
	}
	if (xas_error(&xas)) {
		kfree(alloc);
		return xas_error(&xas);
	}
	if (bitmap != alloc)
		kfree(alloc);
	return xas.xa_index * IDA_BITMAP_BITS + bit;
alloc:
	xas_unlock_irqrestore(&xas, flags);
	alloc = static_cast<struct ida_bitmap *>(kzalloc(sizeof(*bitmap), gfp));
	if (!alloc)
		return -ENOMEM;
	xas_set(&xas, min / IDA_BITMAP_BITS);
	bit = min % IDA_BITMAP_BITS;
	goto retry;
nospc:
	xas_unlock_irqrestore(&xas, flags);
	kfree(alloc);
	return -ENOSPC;
}

extern "C" void ida_free(struct ida *ida, unsigned int id)
{
	XA_STATE(xas, &ida->xa, id / IDA_BITMAP_BITS);
	unsigned bit = id % IDA_BITMAP_BITS;
	struct ida_bitmap *bitmap;
	unsigned long flags;

	if ((int)id < 0)
		return;

	xas_lock_irqsave(&xas, flags);
	bitmap = static_cast<struct ida_bitmap *>(xas_load(&xas));

	if (xa_is_value(bitmap)) {
		unsigned long v = xa_to_value(bitmap);
		if (bit >= IDA_VALUE_BITS)
			goto err;
		if (!(v & (1UL << bit)))
			goto err;
		v &= ~(1UL << bit);
		xas_store(&xas, v ? xa_mk_value(v & kValueMask) : nullptr);
	} else {
		if (!bitmap || !test_bit(bit, bitmap->bitmap))
			goto err;
		__clear_bit(bit, bitmap->bitmap);
		xas_set_mark(&xas, XA_FREE_MARK);
		if (bitmap_empty(bitmap->bitmap, IDA_BITMAP_BITS)) {
			kfree(bitmap);
			xas_store(&xas, nullptr);
		}
	}
	xas_unlock_irqrestore(&xas, flags);
	return;
err:
	xas_unlock_irqrestore(&xas, flags);
	WARN(1, "ida_free called for id=%d which is not allocated.\n", id);
}

extern "C" void ida_destroy(struct ida *ida)
{
	XA_STATE(xas, &ida->xa, 0);
	struct ida_bitmap *bitmap;
	unsigned long flags;

	xas_lock_irqsave(&xas, flags);
	xas_for_each(&xas, bitmap, ULONG_MAX) {
		if (!xa_is_value(bitmap))
			kfree(bitmap);
		xas_store(&xas, nullptr);
	}
	xas_unlock_irqrestore(&xas, flags);
}
