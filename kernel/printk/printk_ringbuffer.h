#pragma once
/*
 * The log ring: a descriptor ring holding each record's state and metadata,
 * bound to a data ring holding the texts as variable-sized blocks. Writers
 * in any context reserve, fill and commit records without locks; readers
 * copy finalized records and detect overwritten ones by their sequence
 * numbers. Word-sized fields are what crash-dump tools read on this build.
 */
#include <telvo/types.h>
#include <telvo/atomic.h>
#include <telvo/printk.h>

struct prb_data_blk_lpos {
	unsigned long begin;
	unsigned long next;
};

struct prb_desc {
	atomic_long_t state_var;
	struct prb_data_blk_lpos text_blk_lpos;
};

struct prb_data_ring {
	unsigned int size_bits;
	char *data;
	atomic_long_t head_lpos;
	atomic_long_t tail_lpos;
};

struct prb_desc_ring {
	unsigned int count_bits;
	struct prb_desc *descs;
	struct printk_info *infos;
	atomic_long_t head_id;
	atomic_long_t tail_id;
	atomic_long_t last_finalized_id;
};

struct printk_ringbuffer {
	struct prb_desc_ring desc_ring;
	struct prb_data_ring text_data_ring;
	atomic_long_t fail;
};

// The writer's handle from reserve to commit.
struct prb_reserved_entry {
	struct printk_ringbuffer *rb;
	unsigned long irqflags;
	unsigned long id;
	unsigned int text_space;
};

// One record as a writer fills it or a reader receives it.
struct printk_record {
	struct printk_info *info;
	char *text_buf;
	unsigned int text_buf_size;
};

enum desc_state {
	desc_miss = -1,
	desc_reserved = 0x0,
	desc_committed = 0x1,
	desc_finalized = 0x2,
	desc_reusable = 0x3,
};

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct printk_ringbuffer) == 44, "layout read by crash-dump tools");
static_assert(__builtin_offsetof(struct printk_ringbuffer, text_data_ring) == 24, "crash-dump layout");
static_assert(__builtin_offsetof(struct printk_ringbuffer, fail) == 40, "crash-dump layout");
static_assert(sizeof(struct prb_desc_ring) == 24, "crash-dump layout");
static_assert(sizeof(struct prb_desc) == 12, "crash-dump layout");
static_assert(sizeof(struct prb_data_ring) == 16, "crash-dump layout");
#endif

// State word: the state in the top two bits, the descriptor id below.
#define DESC_SV_BITS BITS_PER_LONG
#define DESC_FLAGS_SHIFT (DESC_SV_BITS - 2)
#define DESC_FLAGS_MASK (3UL << DESC_FLAGS_SHIFT)
#define DESC_STATE(sv) (3UL & ((sv) >> DESC_FLAGS_SHIFT))
#define DESC_SV(id, state) (((unsigned long)(state) << DESC_FLAGS_SHIFT) | ((id) & DESC_ID_MASK))
#define DESC_ID_MASK (~DESC_FLAGS_MASK)
#define DESC_ID(sv) ((sv) & DESC_ID_MASK)

// Odd block positions mark records without a data block.
#define FAILED_LPOS 0x1UL
#define NO_LPOS 0x3UL

#define _DATA_SIZE(sz_bits) (1UL << (sz_bits))
#define _DESCS_COUNT(ct_bits) (1U << (ct_bits))
#define DESC0_ID(ct_bits) DESC_ID(-(unsigned long)(_DESCS_COUNT(ct_bits) + 1))
#define DESC0_SV(ct_bits) DESC_SV(DESC0_ID(ct_bits), desc_reusable)
#define BLK0_LPOS(sz_bits) (-(unsigned long)_DATA_SIZE(sz_bits))

// Zero-initialised arrays with the pre-filled last descriptor and first
// info that make a fresh ring (the static form of prb_init).
template <unsigned int CB> struct prb_static_descs {
	struct prb_desc d[_DESCS_COUNT(CB)];
};
template <unsigned int CB> struct prb_static_infos {
	struct printk_info i[_DESCS_COUNT(CB)];
};
template <unsigned int CB> constexpr prb_static_descs<CB> prb_make_static_descs()
{
	prb_static_descs<CB> r{};
	r.d[_DESCS_COUNT(CB) - 1].state_var.counter = (long)DESC0_SV(CB);
	r.d[_DESCS_COUNT(CB) - 1].text_blk_lpos = { FAILED_LPOS, FAILED_LPOS };
	return r;
}
template <unsigned int CB> constexpr prb_static_infos<CB> prb_make_static_infos()
{
	prb_static_infos<CB> r{};
	r.i[0].seq = -(u64)_DESCS_COUNT(CB);
	r.i[_DESCS_COUNT(CB) - 1].seq = 0;
	return r;
}
constexpr struct printk_ringbuffer prb_static_ring(unsigned int count_bits, struct prb_desc *descs,
						   struct printk_info *infos, unsigned int size_bits, char *text)
{
	return {
		{ count_bits, descs, infos, { (long)DESC0_ID(count_bits) }, { (long)DESC0_ID(count_bits) },
		  { (long)DESC0_ID(count_bits) } },
		{ size_bits, text, { (long)BLK0_LPOS(size_bits) }, { (long)BLK0_LPOS(size_bits) } },
		{ 0 },
	};
}

static inline void prb_rec_init_wr(struct printk_record *r, unsigned int text_buf_size)
{
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = text_buf_size;
}

static inline void prb_rec_init_rd(struct printk_record *r, struct printk_info *info, char *text_buf,
				   unsigned int text_buf_size)
{
	r->info = info;
	r->text_buf = text_buf;
	r->text_buf_size = text_buf_size;
}

extern "C" {
void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int text_buf_size_bits,
	      struct prb_desc *descs, unsigned int descs_count_bits, struct printk_info *infos);
bool prb_reserve(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r);
bool prb_reserve_in_last(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r,
			 u32 caller_id, unsigned int max_size);
void prb_commit(struct prb_reserved_entry *e);
void prb_final_commit(struct prb_reserved_entry *e);
unsigned int prb_record_text_space(struct prb_reserved_entry *e);
bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r);
bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info,
			 unsigned int *line_count);
u64 prb_first_valid_seq(struct printk_ringbuffer *rb);
u64 prb_next_seq(struct printk_ringbuffer *rb);
}

// Iterate over every readable record from a starting seq; the copied info
// holds the real seq (higher than asked when records were lost).
#define prb_for_each_record(from, rb, s, r) \
	for ((s) = from; prb_read_valid(rb, s, r); (s) = (r)->info->seq + 1)
#define prb_for_each_info(from, rb, s, i, lc) \
	for ((s) = from; prb_read_valid_info(rb, s, i, lc); (s) = (i)->seq + 1)
