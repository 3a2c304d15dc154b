/*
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

namespace {
constexpr unsigned int kIdMax = 0x7FFFFFFFU;
constexpr unsigned long kValueMask = (1UL << IDA_VALUE_BITS) - 1;

inline unsigned long find_zero_from(const unsigned long *map, unsigned long size, unsigned long from)
{
	return find_next_zero_bit(map, size, from);
}
} // namespace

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
