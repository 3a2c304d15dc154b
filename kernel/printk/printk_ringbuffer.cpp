/*
 * The lockless log ring. Every state change of a descriptor is one
 * compare-and-exchange of its state word, which carries the full id, so a
 * recycled descriptor can never be mistaken for the one a writer or reader
 * started with. The descriptor tail is always finalized or reusable; data
 * blocks are only recycled after the descriptor naming them became reusable.
 */
#include "printk_ringbuffer.h"
#include <telvo/kernel.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <telvo/irqflags.h>

namespace {

// A data block: the id of its descriptor, then the text.
struct prb_data_block {
	unsigned long id;
	char data[];
};

inline unsigned long DATA_SIZE(const prb_data_ring *r) { return _DATA_SIZE(r->size_bits); }
inline unsigned long DATA_SIZE_MASK(const prb_data_ring *r) { return DATA_SIZE(r) - 1; }
inline unsigned long DATA_INDEX(const prb_data_ring *r, unsigned long lpos) { return lpos & DATA_SIZE_MASK(r); }
inline unsigned long DATA_WRAPS(const prb_data_ring *r, unsigned long lpos) { return lpos >> r->size_bits; }
inline unsigned long DATA_THIS_WRAP_START_LPOS(const prb_data_ring *r, unsigned long lpos)
{
	return lpos & ~DATA_SIZE_MASK(r);
}
inline unsigned int DESCS_COUNT(const prb_desc_ring *r) { return _DESCS_COUNT(r->count_bits); }
inline unsigned long DESCS_COUNT_MASK(const prb_desc_ring *r) { return DESCS_COUNT(r) - 1; }
inline unsigned long DESC_INDEX(const prb_desc_ring *r, u64 n) { return (unsigned long)n & DESCS_COUNT_MASK(r); }
// The id the same index held one full turn earlier.
inline unsigned long DESC_ID_PREV_WRAP(const prb_desc_ring *r, unsigned long id)
{
	return DESC_ID(id - DESCS_COUNT(r));
}

inline bool LPOS_DATALESS(unsigned long lpos) { return lpos & 1UL; }
inline bool BLK_DATALESS(const prb_data_blk_lpos *b) { return LPOS_DATALESS(b->begin) && LPOS_DATALESS(b->next); }

inline prb_desc *to_desc(prb_desc_ring *r, u64 n) { return &r->descs[DESC_INDEX(r, n)]; }
inline printk_info *to_info(prb_desc_ring *r, u64 n) { return &r->infos[DESC_INDEX(r, n)]; }
inline prb_data_block *to_block(prb_data_ring *r, unsigned long begin_lpos)
{
	return reinterpret_cast<prb_data_block *>(&r->data[DATA_INDEX(r, begin_lpos)]);
}

// Block size for a text: aligned to the id word, plus the id word.
inline unsigned long to_blk_size(unsigned int size)
{
	return ALIGN((unsigned long)size, sizeof(unsigned long)) + sizeof(prb_data_block);
}

// Can a text of this size ever be stored?
bool data_check_size(const prb_data_ring *r, unsigned int size)
{
	if (size == 0)
		return true;
	return to_blk_size(size) <= DATA_SIZE(r) - sizeof(prb_data_block);
}

enum desc_state get_desc_state(unsigned long id, unsigned long state_val)
{
	if (id != DESC_ID(state_val))
		return desc_miss;
	return (enum desc_state)DESC_STATE(state_val);
}

/*
 * A consistent snapshot of one descriptor: anything other than a miss
 * guarantees that the copied fields were written for this very id.
 */
enum desc_state desc_read(prb_desc_ring *desc_ring, unsigned long id, prb_desc *desc_out, u64 *seq_out,
			  u32 *caller_id_out)
{
	printk_info *info = to_info(desc_ring, id);
	prb_desc *desc = to_desc(desc_ring, id);
	atomic_long_t *state_var = &desc->state_var;
	unsigned long state_val = atomic_long_read(state_var);
	enum desc_state d_state = get_desc_state(id, state_val);

	if (d_state != desc_miss && d_state != desc_reserved) {
		// Pairs with the fully ordered commit: fields before state.
		smp_rmb();
		if (desc_out) {
			desc_out->text_blk_lpos.begin = READ_ONCE(desc->text_blk_lpos.begin);
			desc_out->text_blk_lpos.next = READ_ONCE(desc->text_blk_lpos.next);
		}
		if (seq_out)
			*seq_out = READ_ONCE(info->seq);
		if (caller_id_out)
			*caller_id_out = READ_ONCE(info->caller_id);
		// Pairs with the reservation's exchange: a recycle changes the id.
		smp_rmb();
		state_val = atomic_long_read(state_var);
		d_state = get_desc_state(id, state_val);
	}
	if (desc_out)
		atomic_long_set(&desc_out->state_var, (long)state_val);
	return d_state;
}

void desc_make_reusable(prb_desc_ring *desc_ring, unsigned long id)
{
	long val_finalized = (long)DESC_SV(id, desc_finalized);
	atomic_long_try_cmpxchg_relaxed(&to_desc(desc_ring, id)->state_var, &val_finalized,
					(long)DESC_SV(id, desc_reusable));
}

void desc_make_final(prb_desc_ring *desc_ring, unsigned long id)
{
	long prev = (long)DESC_SV(id, desc_committed);
	atomic_long_try_cmpxchg_relaxed(&to_desc(desc_ring, id)->state_var, &prev, (long)DESC_SV(id, desc_finalized));
	// Only a hint for prb_next_seq; readers verify it.
	atomic_long_set(&desc_ring->last_finalized_id, (long)id);
}

/*
 * Makes the blocks from lpos_begin up to lpos_end reusable. Fails when a
 * block still belongs to an unfinished record, or when the id word read is
 * stale (the block was recycled by someone else meanwhile).
 */
bool data_make_reusable(printk_ringbuffer *rb, unsigned long lpos_begin, unsigned long lpos_end,
			unsigned long *lpos_out)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_desc desc;
	prb_data_blk_lpos *blk_lpos = &desc.text_blk_lpos;

	while ((lpos_end - lpos_begin) - 1 < DATA_SIZE(data_ring)) {
		prb_data_block *blk = to_block(data_ring, lpos_begin);
		// May be garbage; only trusted once the descriptor agrees.
		unsigned long id = READ_ONCE(blk->id);

		switch (desc_read(desc_ring, id, &desc, nullptr, nullptr)) {
		case desc_miss:
		case desc_reserved:
		case desc_committed:
			return false;
		case desc_finalized:
			if (blk_lpos->begin != lpos_begin)
				return false;
			desc_make_reusable(desc_ring, id);
			break;
		case desc_reusable:
			if (blk_lpos->begin != lpos_begin)
				return false;
			break;
		}
		lpos_begin = blk_lpos->next;
	}
	*lpos_out = lpos_begin;
	return true;
}

// Moves the data tail to at least lpos, recycling the blocks in between.
bool data_push_tail(printk_ringbuffer *rb, unsigned long lpos)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long next_lpos;

	if (LPOS_DATALESS(lpos))
		return true;

	long tail_lpos = atomic_long_read(&data_ring->tail_lpos);
	while ((lpos - (unsigned long)tail_lpos) - 1 < DATA_SIZE(data_ring)) {
		if (!data_make_reusable(rb, (unsigned long)tail_lpos, lpos, &next_lpos)) {
			// Another CPU may have pushed the tail past the block meanwhile.
			smp_rmb();
			long tail_lpos_new = atomic_long_read(&data_ring->tail_lpos);
			if (tail_lpos_new == tail_lpos)
				return false;
			tail_lpos = tail_lpos_new;
			continue;
		}
		if (atomic_long_try_cmpxchg(&data_ring->tail_lpos, &tail_lpos, (long)next_lpos))
			break;
	}
	return true;
}

// Frees the tail descriptor (and its data) and moves the tail one on.
bool desc_push_tail(printk_ringbuffer *rb, unsigned long tail_id)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_desc desc;

	switch (desc_read(desc_ring, tail_id, &desc, nullptr, nullptr)) {
	case desc_miss:
		// One wrap behind: its writer is still reserving it.
		if (DESC_ID((unsigned long)atomic_long_read(&desc.state_var)) == DESC_ID_PREV_WRAP(desc_ring, tail_id))
			return false;
		return true; // someone else recycled it already
	case desc_reserved:
	case desc_committed:
		return false;
	case desc_finalized:
		desc_make_reusable(desc_ring, tail_id);
		break;
	case desc_reusable:
		break;
	}

	if (!data_push_tail(rb, desc.text_blk_lpos.next))
		return false;

	// The tail must always be finalized or reusable.
	enum desc_state d_state = desc_read(desc_ring, DESC_ID(tail_id + 1), &desc, nullptr, nullptr);
	if (d_state == desc_finalized || d_state == desc_reusable) {
		long expected = (long)tail_id;
		atomic_long_try_cmpxchg(&desc_ring->tail_id, &expected, (long)DESC_ID(tail_id + 1));
	} else {
		smp_rmb();
		if ((unsigned long)atomic_long_read(&desc_ring->tail_id) == tail_id)
			return false;
	}
	return true;
}

bool desc_reserve(printk_ringbuffer *rb, unsigned long *id_out)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long id, id_prev_wrap;
	long head_id = atomic_long_read(&desc_ring->head_id);

	do {
		id = DESC_ID((unsigned long)head_id + 1);
		id_prev_wrap = DESC_ID_PREV_WRAP(desc_ring, id);
		// Pairs with the ordered tail update: the tail is never behind.
		smp_rmb();
		if (id_prev_wrap == (unsigned long)atomic_long_read(&desc_ring->tail_id)) {
			if (!desc_push_tail(rb, id_prev_wrap))
				return false;
		}
	} while (!atomic_long_try_cmpxchg(&desc_ring->head_id, &head_id, (long)id));

	prb_desc *desc = to_desc(desc_ring, id);
	long prev_state_val = atomic_long_read(&desc->state_var);
	if (prev_state_val && get_desc_state(id_prev_wrap, (unsigned long)prev_state_val) != desc_reusable) {
		WARN_ON_ONCE(1);
		return false;
	}
	if (!atomic_long_try_cmpxchg(&desc->state_var, &prev_state_val, (long)DESC_SV(id, desc_reserved))) {
		WARN_ON_ONCE(1);
		return false;
	}
	*id_out = id;
	return true;
}

// The position after a block of this size starting at lpos; a block that
// would cross the end of the array starts the next wrap instead.
unsigned long get_next_lpos(prb_data_ring *data_ring, unsigned long lpos, unsigned int size)
{
	unsigned long next_lpos = lpos + size;
	if (DATA_WRAPS(data_ring, lpos) == DATA_WRAPS(data_ring, next_lpos))
		return next_lpos;
	return DATA_THIS_WRAP_START_LPOS(data_ring, next_lpos) + size;
}

char *data_alloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk_lpos, unsigned long id)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long next_lpos;

	if (size == 0) {
		blk_lpos->begin = NO_LPOS;
		blk_lpos->next = NO_LPOS;
		return nullptr;
	}
	size = (unsigned int)to_blk_size(size);

	long begin_lpos = atomic_long_read(&data_ring->head_lpos);
	do {
		next_lpos = get_next_lpos(data_ring, (unsigned long)begin_lpos, size);
		if (!data_push_tail(rb, next_lpos - DATA_SIZE(data_ring))) {
			blk_lpos->begin = FAILED_LPOS;
			blk_lpos->next = FAILED_LPOS;
			return nullptr;
		}
	} while (!atomic_long_try_cmpxchg(&data_ring->head_lpos, &begin_lpos, (long)next_lpos));

	prb_data_block *blk = to_block(data_ring, (unsigned long)begin_lpos);
	WRITE_ONCE(blk->id, id);
	if (DATA_WRAPS(data_ring, (unsigned long)begin_lpos) != DATA_WRAPS(data_ring, next_lpos)) {
		// Wrapped: the text goes to the start of the array.
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
	}
	blk_lpos->begin = (unsigned long)begin_lpos;
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

// Grows the newest block in place (moving it to the start of the array
// when it now crosses the end).
char *data_realloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk_lpos, unsigned long id)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	long head_lpos = atomic_long_read(&data_ring->head_lpos);

	if ((unsigned long)head_lpos != blk_lpos->next)
		return nullptr;

	bool wrapped = DATA_WRAPS(data_ring, blk_lpos->begin) != DATA_WRAPS(data_ring, blk_lpos->next);
	size = (unsigned int)to_blk_size(size);
	unsigned long next_lpos = get_next_lpos(data_ring, blk_lpos->begin, size);

	// The block does not grow: keep it.
	if ((unsigned long)head_lpos - next_lpos < DATA_SIZE(data_ring)) {
		prb_data_block *blk = wrapped ? to_block(data_ring, 0) : to_block(data_ring, blk_lpos->begin);
		return &blk->data[0];
	}

	if (!data_push_tail(rb, next_lpos - DATA_SIZE(data_ring)))
		return nullptr;
	if (!atomic_long_try_cmpxchg(&data_ring->head_lpos, &head_lpos, (long)next_lpos))
		return nullptr;

	prb_data_block *blk = to_block(data_ring, blk_lpos->begin);
	if (DATA_WRAPS(data_ring, blk_lpos->begin) != DATA_WRAPS(data_ring, next_lpos)) {
		prb_data_block *old_blk = blk;
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
		if (!wrapped)
			memcpy(&blk->data[0], &old_blk->data[0],
			       (blk_lpos->next - blk_lpos->begin) - sizeof(blk->id));
	}
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

// Bytes of the data array a block occupies (the unused end of the array
// counts for a wrapped block).
unsigned int space_used(prb_data_ring *data_ring, prb_data_blk_lpos *blk_lpos)
{
	if (BLK_DATALESS(blk_lpos))
		return 0;
	if (DATA_WRAPS(data_ring, blk_lpos->begin) == DATA_WRAPS(data_ring, blk_lpos->next))
		return (unsigned int)(blk_lpos->next - blk_lpos->begin);
	return (unsigned int)(DATA_INDEX(data_ring, blk_lpos->next) + DATA_SIZE(data_ring) -
			      DATA_INDEX(data_ring, blk_lpos->begin));
}

// The text of a block (after its id word) and its size, or nullptr.
const char *get_data(prb_data_ring *data_ring, prb_data_blk_lpos *blk_lpos, unsigned int *data_size)
{
	prb_data_block *db;

	if (BLK_DATALESS(blk_lpos)) {
		if (blk_lpos->begin == NO_LPOS && blk_lpos->next == NO_LPOS) {
			*data_size = 0;
			return "";
		}
		return nullptr;
	}

	if (DATA_WRAPS(data_ring, blk_lpos->begin) == DATA_WRAPS(data_ring, blk_lpos->next) &&
	    blk_lpos->begin < blk_lpos->next) {
		db = to_block(data_ring, blk_lpos->begin);
		*data_size = (unsigned int)(blk_lpos->next - blk_lpos->begin);
	} else if (DATA_WRAPS(data_ring, blk_lpos->begin + DATA_SIZE(data_ring)) ==
		   DATA_WRAPS(data_ring, blk_lpos->next)) {
		db = to_block(data_ring, 0);
		*data_size = (unsigned int)DATA_INDEX(data_ring, blk_lpos->next);
	} else {
		WARN_ON_ONCE(1);
		return nullptr;
	}

	if (WARN_ON_ONCE(!IS_ALIGNED(blk_lpos->begin, sizeof(db->id)) || !IS_ALIGNED(blk_lpos->next, sizeof(db->id)) ||
			 *data_size < sizeof(db->id)))
		return nullptr;

	*data_size -= sizeof(db->id);
	return &db->data[0];
}

// Reopens the newest record for its writer: committed back to reserved.
prb_desc *desc_reopen_last(prb_desc_ring *desc_ring, u32 caller_id, unsigned long *id_out)
{
	unsigned long id = (unsigned long)atomic_long_read(&desc_ring->head_id);
	u32 cid;

	if (desc_read(desc_ring, id, nullptr, nullptr, &cid) != desc_committed || cid != caller_id)
		return nullptr;

	prb_desc *d = to_desc(desc_ring, id);
	long prev_state_val = (long)DESC_SV(id, desc_committed);
	if (!atomic_long_try_cmpxchg(&d->state_var, &prev_state_val, (long)DESC_SV(id, desc_reserved)))
		return nullptr;
	*id_out = id;
	return d;
}

void _prb_commit(prb_reserved_entry *e, unsigned long state_val)
{
	prb_desc *d = to_desc(&e->rb->desc_ring, e->id);
	long prev_state_val = (long)DESC_SV(e->id, desc_reserved);

	// Fully ordered: every store into the record is visible before its state.
	if (!atomic_long_try_cmpxchg(&d->state_var, &prev_state_val, (long)DESC_SV(e->id, state_val)))
		WARN_ON_ONCE(1);
	local_irq_restore(e->irqflags);
}

unsigned int count_lines(const char *text, unsigned int text_size)
{
	unsigned int next_size = text_size;
	unsigned int line_count = 1;

	while (next_size) {
		const char *next = static_cast<const char *>(memchr(text, '\n', next_size));
		if (!next)
			break;
		line_count++;
		next_size -= (unsigned int)(next - text) + 1;
		text = next + 1;
	}
	return line_count;
}

bool copy_data(prb_data_ring *data_ring, prb_data_blk_lpos *blk_lpos, u16 len, char *buf, unsigned int buf_size,
	       unsigned int *line_count)
{
	if ((!buf || !buf_size) && !line_count)
		return true;

	unsigned int data_size;
	const char *data = get_data(data_ring, blk_lpos, &data_size);
	if (!data || data_size < len)
		return false;
	if (line_count)
		*line_count = count_lines(data, len);
	if (buf && buf_size)
		memcpy(buf, data, min(buf_size, (unsigned int)len));
	return true;
}

// 0 for a finalized record with this seq; -ENOENT if it exists but its text
// is gone; -EINVAL if it is not (yet, or any more) that record.
int desc_read_finalized_seq(prb_desc_ring *desc_ring, unsigned long id, u64 seq, prb_desc *desc_out)
{
	prb_data_blk_lpos *blk_lpos = &desc_out->text_blk_lpos;
	u64 s;
	enum desc_state d_state = desc_read(desc_ring, id, desc_out, &s, nullptr);

	if (d_state == desc_miss || d_state == desc_reserved || d_state == desc_committed || s != seq)
		return -EINVAL;
	if (d_state == desc_reusable || (blk_lpos->begin == FAILED_LPOS && blk_lpos->next == FAILED_LPOS))
		return -ENOENT;
	return 0;
}

int prb_read(printk_ringbuffer *rb, u64 seq, printk_record *r, unsigned int *line_count)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	printk_info *info = to_info(desc_ring, seq);
	prb_desc desc;
	unsigned long id = DESC_ID((unsigned long)atomic_long_read(&to_desc(desc_ring, seq)->state_var));

	int err = desc_read_finalized_seq(desc_ring, id, seq, &desc);
	if (err || !r)
		return err;

	if (r->info)
		memcpy(r->info, info, sizeof(*r->info));
	if (!copy_data(&rb->text_data_ring, &desc.text_blk_lpos, READ_ONCE(info->text_len), r->text_buf,
		       r->text_buf_size, line_count))
		return -ENOENT;

	// Overwritten while copying: report it as not valid.
	return desc_read_finalized_seq(desc_ring, id, seq, &desc);
}

u64 prb_first_seq(printk_ringbuffer *rb)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_desc desc;
	u64 seq;

	for (;;) {
		unsigned long id = (unsigned long)atomic_long_read(&desc_ring->tail_id);
		enum desc_state d_state = desc_read(desc_ring, id, &desc, &seq, nullptr);
		if (d_state == desc_finalized || d_state == desc_reusable)
			break;
		smp_rmb();
	}
	return seq;
}

bool _prb_read_valid(printk_ringbuffer *rb, u64 *seq, printk_record *r, unsigned int *line_count)
{
	int err;

	while ((err = prb_read(rb, *seq, r, line_count))) {
		u64 tail_seq = prb_first_seq(rb);
		if (*seq < tail_seq)
			*seq = tail_seq; // overwritten: resume at the oldest
		else if (err == -ENOENT)
			(*seq)++; // exists, but its text was lost
		else
			return false; // not yet written or not finalized
	}
	return true;
}

} // namespace

extern "C" bool prb_reserve(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long id;

	if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
		goto fail;

	// No later reservation can recycle a reserved descriptor, and nothing on
	// this CPU may interrupt the writer until the commit.
	local_irq_save(e->irqflags);

	if (!desc_reserve(rb, &id)) {
		atomic_long_inc(&rb->fail);
		local_irq_restore(e->irqflags);
		goto fail;
	}

	{
		prb_desc *d = to_desc(desc_ring, id);
		printk_info *info = to_info(desc_ring, id);
		u64 seq = info->seq;

		memset(info, 0, sizeof(*info));
		e->rb = rb;
		e->id = id;
		if (seq == 0 && DESC_INDEX(desc_ring, id) != 0)
			info->seq = DESC_INDEX(desc_ring, id);
		else
			info->seq = seq + DESCS_COUNT(desc_ring);

		// A newer record exists now: the previous one can no longer grow.
		if (info->seq > 0)
			desc_make_final(desc_ring, DESC_ID(id - 1));

		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
		if (r->text_buf_size && !r->text_buf) {
			// Keep the descriptor as a lost record: its seq still counts.
			prb_commit(e);
			goto fail;
		}
		r->info = info;
		e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
	}
	return true;
fail:
	memset(r, 0, sizeof(*r));
	return false;
}

extern "C" bool prb_reserve_in_last(struct prb_reserved_entry *e, struct printk_ringbuffer *rb,
				    struct printk_record *r, u32 caller_id, unsigned int max_size)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned int data_size;
	unsigned long id;
	printk_info *info;
	prb_desc *d;

	local_irq_save(e->irqflags);

	d = desc_reopen_last(desc_ring, caller_id, &id);
	if (!d) {
		local_irq_restore(e->irqflags);
		goto fail_reopen;
	}

	// From here on, failures recommit the record unchanged.
	info = to_info(desc_ring, id);
	e->rb = rb;
	e->id = id;

	if (caller_id != info->caller_id)
		goto fail;

	if (BLK_DATALESS(&d->text_blk_lpos)) {
		if (WARN_ON_ONCE(info->text_len != 0)) {
			pr_warn_once("wrong text_len value (%hu, expecting 0)\n", info->text_len);
			info->text_len = 0;
		}
		if (!data_check_size(data_ring, r->text_buf_size))
			goto fail;
		if (r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	} else {
		if (!get_data(data_ring, &d->text_blk_lpos, &data_size))
			goto fail;
		if (WARN_ON_ONCE(info->text_len > data_size)) {
			pr_warn_once("wrong text_len value (%hu, expecting <=%u)\n", info->text_len, data_size);
			info->text_len = (u16)data_size;
		}
		r->text_buf_size += info->text_len;
		if (!data_check_size(data_ring, r->text_buf_size))
			goto fail;
		if (r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_realloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	}
	if (r->text_buf_size && !r->text_buf)
		goto fail;

	r->info = info;
	e->text_space = space_used(data_ring, &d->text_blk_lpos);
	return true;
fail:
	prb_commit(e);
fail_reopen:
	memset(r, 0, sizeof(*r));
	return false;
}

extern "C" void prb_commit(struct prb_reserved_entry *e)
{
	prb_desc_ring *desc_ring = &e->rb->desc_ring;

	_prb_commit(e, desc_committed);

	// A newer record was reserved meanwhile: nobody else will finalize this one.
	if ((unsigned long)atomic_long_read(&desc_ring->head_id) != e->id)
		desc_make_final(desc_ring, e->id);
}

extern "C" void prb_final_commit(struct prb_reserved_entry *e)
{
	_prb_commit(e, desc_finalized);
	atomic_long_set(&e->rb->desc_ring.last_finalized_id, (long)e->id);
}

extern "C" unsigned int prb_record_text_space(struct prb_reserved_entry *e)
{
	return e->text_space;
}

extern "C" bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r)
{
	return _prb_read_valid(rb, &seq, r, nullptr);
}

extern "C" bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info,
				    unsigned int *line_count)
{
	printk_record r;

	prb_rec_init_rd(&r, info, nullptr, 0);
	return _prb_read_valid(rb, &seq, &r, line_count);
}

extern "C" u64 prb_first_valid_seq(struct printk_ringbuffer *rb)
{
	u64 seq = 0;

	if (!_prb_read_valid(rb, &seq, nullptr, nullptr))
		return 0;
	return seq;
}

extern "C" u64 prb_next_seq(struct printk_ringbuffer *rb)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long id = (unsigned long)atomic_long_read(&desc_ring->last_finalized_id);
	enum desc_state d_state;
	u64 seq;

	d_state = desc_read(desc_ring, id, nullptr, &seq, nullptr);
	if (d_state == desc_finalized || d_state == desc_reusable) {
		if (seq != 0)
			seq++;
	} else {
		seq = 0; // the hint was recycled: search from the start
	}

	while (_prb_read_valid(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}

extern "C" void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int textbits,
			 struct prb_desc *descs, unsigned int descbits, struct printk_info *infos)
{
	unsigned int count = _DESCS_COUNT(descbits);

	memset(descs, 0, count * sizeof(descs[0]));
	memset(infos, 0, count * sizeof(infos[0]));

	rb->desc_ring.count_bits = descbits;
	rb->desc_ring.descs = descs;
	rb->desc_ring.infos = infos;
	atomic_long_set(&rb->desc_ring.head_id, (long)DESC0_ID(descbits));
	atomic_long_set(&rb->desc_ring.tail_id, (long)DESC0_ID(descbits));
	atomic_long_set(&rb->desc_ring.last_finalized_id, (long)DESC0_ID(descbits));

	rb->text_data_ring.size_bits = textbits;
	rb->text_data_ring.data = text_buf;
	atomic_long_set(&rb->text_data_ring.head_lpos, (long)BLK0_LPOS(textbits));
	atomic_long_set(&rb->text_data_ring.tail_lpos, (long)BLK0_LPOS(textbits));

	atomic_long_set(&rb->fail, 0);

	// A reusable last descriptor keeps the tail valid from the start.
	atomic_long_set(&descs[count - 1].state_var, (long)DESC0_SV(descbits));
	descs[count - 1].text_blk_lpos.begin = FAILED_LPOS;
	descs[count - 1].text_blk_lpos.next = FAILED_LPOS;

	// The first reservation lands on index 0 and computes seq 0 from this.
	infos[0].seq = -(u64)count;
	infos[count - 1].seq = 0;
}
