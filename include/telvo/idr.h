#pragma once
/*
 * The IDA: an allocator of small integer IDs without pointers. Each index of
 * its allocating XArray covers 1024 IDs: a value entry holds the bits of the
 * first 31 of them, a bitmap all 1024. Mark 0 tracks chunks with a free ID.
 */
#include <telvo/types.h>
#include <telvo/xarray.h>
#include <telvo/gfp.h>
#include <telvo/kernel.h>

#define IDA_BITMAP_BITS 1024
#define IDA_BITMAP_LONGS (IDA_BITMAP_BITS / BITS_PER_LONG)
// IDs of a chunk a value entry can hold (the value bits of a 32-bit word).
#define IDA_VALUE_BITS 31

struct ida_bitmap {
	unsigned long bitmap[IDA_BITMAP_LONGS];
};

struct ida {
	struct xarray xa;
};

#define IDA_INIT_FLAGS (XA_FLAGS_LOCK_IRQ | XA_FLAGS_ALLOC)
#define IDA_INIT(name) { XARRAY_INIT(name.xa, IDA_INIT_FLAGS) }
#define DEFINE_IDA(name) struct ida name = IDA_INIT(name)

static inline void ida_init(struct ida *ida) { xa_init_flags(&ida->xa, IDA_INIT_FLAGS); }
static inline bool ida_is_empty(const struct ida *ida) { return xa_empty(&ida->xa); }

extern "C" {
[[nodiscard]] int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp);
void ida_free(struct ida *ida, unsigned int id);
void ida_destroy(struct ida *ida);
}

[[nodiscard]] static inline int ida_alloc(struct ida *ida, gfp_t gfp) { return ida_alloc_range(ida, 0, ~0U, gfp); }
[[nodiscard]] static inline int ida_alloc_min(struct ida *ida, unsigned int min, gfp_t gfp)
{
	return ida_alloc_range(ida, min, ~0U, gfp);
}
[[nodiscard]] static inline int ida_alloc_max(struct ida *ida, unsigned int max, gfp_t gfp)
{
	return ida_alloc_range(ida, 0, max, gfp);
}
