// Scalable bitmaps and the tag queues built on them.
#include <telvo/sbitmap.h>
#include <telvo/bitops.h>
#include <telvo/bitmap.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <telvo/irqflags.h>
#include <telvo/kernel.h>
#include <telvo/preempt.h>
#include <telvo/random.h>
#include <telvo/seq_file.h>
#include <telvo/slab.h>
#include <telvo/smp.h>

namespace {

// At most 32 bits per word, whatever the size of a long.
constexpr unsigned int SB_MAX_SHIFT = 5;

inline unsigned int sb_nr_to_index(const struct sbitmap *sb, unsigned int bitnr) { return bitnr >> sb->shift; }
inline unsigned int sb_nr_to_bit(const struct sbitmap *sb, unsigned int bitnr)
{
	return bitnr & ((1U << sb->shift) - 1U);
}

// The lowest nbits bits of a word (nbits may be the whole word).
inline unsigned long low_mask(unsigned int nbits)
{
	return nbits >= BITS_PER_LONG ? ~0UL : (1UL << nbits) - 1;
}

/*
 * The word array sits on cache-line boundaries; the general allocator
 * aligns less, so the block is over-allocated and its start, with the
 * number of words it holds, is kept just in front of the array.
 * TODO: allocate the array directly once kvmalloc_node hands out
 * cache-aligned blocks for multiples of a cache line.
 */
struct sb_map_head {
	void *block;
	unsigned int words;
};
static_assert(sizeof(struct sb_map_head) <= SB_CACHELINE_BYTES);

struct sbitmap_word *sb_alloc_map(unsigned int words, gfp_t flags, int node)
{
	size_t bytes;

	if (__builtin_mul_overflow((size_t)words, sizeof(struct sbitmap_word), &bytes) ||
	    __builtin_add_overflow(bytes, SB_CACHELINE_BYTES + sizeof(struct sb_map_head), &bytes))
		return nullptr;
	void *block = kvzalloc_node(bytes, flags, node);
	if (!block)
		return nullptr;
	uintptr_t start = ALIGN((uintptr_t)block + sizeof(struct sb_map_head), (uintptr_t)SB_CACHELINE_BYTES);
	auto *head = reinterpret_cast<struct sb_map_head *>(start) - 1;
	head->block = block;
	head->words = words;
	return reinterpret_cast<struct sbitmap_word *>(start);
}

const struct sb_map_head *sb_map_head(const struct sbitmap_word *map)
{
	return reinterpret_cast<const struct sb_map_head *>(map) - 1;
}

void sb_free_map(struct sbitmap_word *map)
{
	if (map)
		kvfree(sb_map_head(map)->block);
}

// Small maps are spread over at least four words.
unsigned int sbitmap_calculate_shift(unsigned int depth)
{
	unsigned int shift = SB_MAX_SHIFT;

	if (depth >= 4) {
		while ((4U << shift) > depth)
			shift--;
	}
	return shift;
}

int init_alloc_hint(struct sbitmap *sb, gfp_t flags)
{
	sb->alloc_hint = alloc_percpu_gfp(unsigned int, flags);
	if (!sb->alloc_hint)
		return -ENOMEM;
	if (sb->depth && !sb->round_robin) {
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			*per_cpu_ptr(sb->alloc_hint, cpu) = get_random_u32_below(sb->depth);
	}
	return 0;
}

// Hint writes are per-CPU stores with interrupts off.
void set_this_cpu_hint(struct sbitmap *sb, unsigned int hint)
{
	unsigned long flags;

	local_irq_save(flags);
	*this_cpu_ptr(sb->alloc_hint) = hint;
	local_irq_restore(flags);
}

unsigned int update_alloc_hint_before_get(struct sbitmap *sb, unsigned int depth)
{
	unsigned int hint;

	preempt_disable();
	hint = READ_ONCE(*this_cpu_ptr(sb->alloc_hint));
	preempt_enable();
	if (unlikely(hint >= depth)) {
		hint = depth ? get_random_u32_below(depth) : 0;
		set_this_cpu_hint(sb, hint);
	}
	return hint;
}

void update_alloc_hint_after_get(struct sbitmap *sb, unsigned int depth, unsigned int hint, int nr)
{
	if (nr == -1) {
		// The map is full: start over at the beginning next time.
		set_this_cpu_hint(sb, 0);
	} else if ((unsigned int)nr == hint || unlikely(sb->round_robin)) {
		// The hint was taken: move it on so that the next get looks beyond.
		hint = nr + 1;
		if (hint >= depth - 1)
			hint = 0;
		set_this_cpu_hint(sb, hint);
	}
}

/*
 * Moves the deferred frees of a word into it. Returns true when the search
 * should be tried again: something was folded, or the part of the word the
 * search covers is no longer full (another CPU freed a bit directly).
 */
bool sbitmap_deferred_clear(struct sbitmap_word *map, unsigned int depth, unsigned int alloc_hint, bool wrap)
{
	Guard<raw_spinlock_t, IrqSave> guard(&map->swap_lock);

	if (!READ_ONCE(map->cleared)) {
		if (depth == 0)
			return false;
		unsigned long word_mask = low_mask(depth);
		if (!wrap && alloc_hint)
			word_mask &= ~low_mask(alloc_hint);
		return (READ_ONCE(map->word) & word_mask) != word_mask;
	}
	unsigned long mask = xchg(&map->cleared, 0UL);
	__atomic_fetch_and(&map->word, ~mask, __ATOMIC_RELAXED);
	return true;
}

int __sbitmap_get_word(unsigned long *word, unsigned int depth, unsigned int hint, bool wrap)
{
	// Wrapping only means something when the search did not start at 0.
	bool can_wrap = wrap && hint > 0;
	unsigned int nr;

	for (;;) {
		nr = find_next_zero_bit(word, depth, hint);
		if (unlikely(nr >= depth)) {
			if (can_wrap) {
				can_wrap = false;
				hint = 0;
				continue;
			}
			return -1;
		}
		if (!test_bit(nr, word) && !test_and_set_bit(nr, word))
			return nr;
		hint = nr + 1;
		if (hint >= depth - 1)
			hint = 0;
	}
}

int sbitmap_find_bit_in_word(struct sbitmap_word *map, unsigned int depth, unsigned int alloc_hint, bool wrap)
{
	int nr;

	do {
		nr = __sbitmap_get_word(&map->word, depth, alloc_hint, wrap);
		if (nr != -1)
			break;
		if (!sbitmap_deferred_clear(map, depth, alloc_hint, wrap))
			break;
	} while (1);
	return nr;
}

// Tries every word once, from word index on; depth caps each word's search.
int sbitmap_find_bit(struct sbitmap *sb, unsigned int depth, unsigned int index, unsigned int alloc_hint, bool wrap)
{
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		int nr = sbitmap_find_bit_in_word(&sb->map[index], min(__map_depth(sb, index), depth), alloc_hint,
						  wrap);
		if (nr != -1)
			return nr + (int)(index << sb->shift);
		// Later words are searched from their start.
		alloc_hint = 0;
		if (++index >= sb->map_nr)
			index = 0;
	}
	return -1;
}

int __sbitmap_get(struct sbitmap *sb, unsigned int alloc_hint)
{
	unsigned int index = sb_nr_to_index(sb, alloc_hint);

	// Round robin starts inside the hint's word and must not wrap there,
	// or it could hand out a tag below the hint before those above it.
	if (sb->round_robin)
		alloc_hint = sb_nr_to_bit(sb, alloc_hint);
	else
		alloc_hint = 0;
	return sbitmap_find_bit(sb, UINT_MAX, index, alloc_hint, !sb->round_robin);
}

int __sbitmap_get_shallow(struct sbitmap *sb, unsigned int alloc_hint, unsigned long shallow_depth)
{
	unsigned int index = sb_nr_to_index(sb, alloc_hint);
	unsigned int depth = shallow_depth > UINT_MAX ? UINT_MAX : (unsigned int)shallow_depth;

	return sbitmap_find_bit(sb, depth, index, sb_nr_to_bit(sb, alloc_hint), true);
}

// shallow = at most the first min_shallow_depth bits of each word are usable.
unsigned int sbq_calc_wake_batch(const struct sbitmap_queue *sbq, unsigned int depth)
{
	unsigned int shift = sbq->sb.shift;
	unsigned int shallow_depth = min(1U << shift, sbq->min_shallow_depth);
	unsigned int depth_usable = (depth >> shift) * shallow_depth + min(depth & ((1U << shift) - 1), shallow_depth);

	return clamp(depth_usable / SBQ_WAIT_QUEUES, 1U, (unsigned int)SBQ_WAKE_BATCH);
}

void sbitmap_queue_update_wake_batch(struct sbitmap_queue *sbq, unsigned int depth)
{
	unsigned int wake_batch = sbq_calc_wake_batch(sbq, depth);

	if (sbq->wake_batch != wake_batch)
		WRITE_ONCE(sbq->wake_batch, wake_batch);
}

// A depth beyond the words the map was allocated with would index past them.
unsigned int sb_capped_depth(const struct sbitmap *sb, unsigned int depth)
{
	unsigned int words = sb->map ? sb_map_head(sb->map)->words : 0;
	unsigned long long capacity = (unsigned long long)words << sb->shift;

	if (WARN_ONCE(depth > capacity, "sbitmap: resize to %u beyond %llu bits\n", depth, capacity))
		return (unsigned int)capacity;
	return depth;
}

void sbitmap_update_cpu_hint(struct sbitmap *sb, unsigned int cpu, unsigned int tag)
{
	if (likely(!sb->round_robin && tag < sb->depth))
		WRITE_ONCE(*per_cpu_ptr(sb->alloc_hint, cpu), tag);
}

int sbq_index_inc(int index) { return (index + 1) & (SBQ_WAIT_QUEUES - 1); }

void __sbitmap_queue_wake_up(struct sbitmap_queue *sbq, int nr)
{
	if (!atomic_read(&sbq->ws_active))
		return;

	int start = atomic_read(&sbq->wake_index);
	int wake_index = start;
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[wake_index];

		// Move on first, so that the next wake-up serves the next queue.
		wake_index = sbq_index_inc(wake_index);
		if (waitqueue_active(&ws->wait) && wake_up_nr(&ws->wait, nr))
			break;
	}
	if (wake_index != start)
		atomic_set(&sbq->wake_index, wake_index);
}

void emit_byte(struct seq_file *m, unsigned int offset, u8 byte)
{
	if ((offset & 0xf) == 0) {
		if (offset != 0)
			seq_putc(m, '\n');
		seq_printf(m, "%08x:", offset);
	}
	if ((offset & 0x1) == 0)
		seq_putc(m, ' ');
	seq_printf(m, "%02x", byte);
}

} // namespace

extern "C" {

int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node, bool round_robin,
		      bool alloc_hint)
{
	if (shift < 0)
		shift = sbitmap_calculate_shift(depth);
	if ((unsigned int)shift > SB_MAX_SHIFT)
		return -EINVAL;

	unsigned int bits_per_word = 1U << shift;
	sb->shift = shift;
	sb->depth = depth;
	sb->map_nr = depth / bits_per_word + (depth % bits_per_word != 0);
	sb->round_robin = round_robin;
	sb->map = nullptr;
	sb->alloc_hint = nullptr;

	// An empty map still gets its hints, so that gets fail quietly and the
	// hints can be shown.
	if (alloc_hint && init_alloc_hint(sb, flags))
		return -ENOMEM;
	if (depth == 0)
		return 0;

	sb->map = sb_alloc_map(sb->map_nr, flags, node);
	if (!sb->map) {
		free_percpu(sb->alloc_hint);
		sb->alloc_hint = nullptr;
		return -ENOMEM;
	}
	for (unsigned int i = 0; i < sb->map_nr; i++)
		raw_spin_lock_init(&sb->map[i].swap_lock);
	return 0;
}

void sbitmap_free(struct sbitmap *sb)
{
	free_percpu(sb->alloc_hint);
	sb->alloc_hint = nullptr;
	sb_free_map(sb->map);
	sb->map = nullptr;
}

void sbitmap_resize(struct sbitmap *sb, unsigned int depth)
{
	unsigned int bits_per_word = 1U << sb->shift;

	depth = sb_capped_depth(sb, depth);
	for (unsigned int i = 0; i < sb->map_nr; i++)
		sbitmap_deferred_clear(&sb->map[i], 0, 0, false);
	sb->depth = depth;
	sb->map_nr = depth / bits_per_word + (depth % bits_per_word != 0);
}

int sbitmap_get(struct sbitmap *sb)
{
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;

	unsigned int depth = READ_ONCE(sb->depth);
	unsigned int hint = update_alloc_hint_before_get(sb, depth);
	int nr = __sbitmap_get(sb, hint);
	update_alloc_hint_after_get(sb, depth, hint, nr);
	return nr;
}

int sbitmap_get_shallow(struct sbitmap *sb, unsigned long shallow_depth)
{
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;

	unsigned int depth = READ_ONCE(sb->depth);
	unsigned int hint = update_alloc_hint_before_get(sb, depth);
	int nr = __sbitmap_get_shallow(sb, hint, shallow_depth);
	update_alloc_hint_after_get(sb, depth, hint, nr);
	return nr;
}

bool sbitmap_any_bit_set(const struct sbitmap *sb)
{
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		if (READ_ONCE(sb->map[i].word) & ~READ_ONCE(sb->map[i].cleared))
			return true;
	}
	return false;
}

unsigned int __sbitmap_weight(const struct sbitmap *sb, bool set)
{
	unsigned int weight = 0;

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		const struct sbitmap_word *word = &sb->map[i];
		unsigned long bits = set ? READ_ONCE(word->word) : READ_ONCE(word->cleared);

		weight += bitmap_weight(&bits, __map_depth(sb, i));
	}
	return weight;
}

unsigned int sbitmap_weight(const struct sbitmap *sb)
{
	return __sbitmap_weight(sb, true) - __sbitmap_weight(sb, false);
}

void sbitmap_show(struct sbitmap *sb, struct seq_file *m)
{
	seq_printf(m, "depth=%u\n", sb->depth);
	seq_printf(m, "busy=%u\n", sbitmap_weight(sb));
	seq_printf(m, "cleared=%u\n", __sbitmap_weight(sb, false));
	seq_printf(m, "bits_per_word=%u\n", 1U << sb->shift);
	seq_printf(m, "map_nr=%u\n", sb->map_nr);
}

// The busy bits, packed without the unused top of short words.
void sbitmap_bitmap_show(struct sbitmap *sb, struct seq_file *m)
{
	u8 byte = 0;
	unsigned int byte_bits = 0;
	unsigned int offset = 0;

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		unsigned long word = READ_ONCE(sb->map[i].word) & ~READ_ONCE(sb->map[i].cleared);
		unsigned int word_bits = __map_depth(sb, i);

		while (word_bits > 0) {
			unsigned int bits = min(8 - byte_bits, word_bits);

			byte |= (u8)((word & low_mask(bits)) << byte_bits);
			byte_bits += bits;
			if (byte_bits == 8) {
				emit_byte(m, offset, byte);
				byte = 0;
				byte_bits = 0;
				offset++;
			}
			word >>= bits;
			word_bits -= bits;
		}
	}
	if (byte_bits) {
		emit_byte(m, offset, byte);
		offset++;
	}
	if (offset)
		seq_putc(m, '\n');
}

int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift, bool round_robin, gfp_t flags,
			    int node)
{
	int ret = sbitmap_init_node(&sbq->sb, depth, shift, flags, node, round_robin, true);
	if (ret)
		return ret;

	sbq->min_shallow_depth = UINT_MAX;
	sbq->wake_batch = sbq_calc_wake_batch(sbq, depth);
	atomic_set(&sbq->wake_index, 0);
	atomic_set(&sbq->ws_active, 0);
	atomic_set(&sbq->completion_cnt, 0);
	atomic_set(&sbq->wakeup_cnt, 0);

	sbq->ws = static_cast<struct sbq_wait_state *>(
		kzalloc_node(SBQ_WAIT_QUEUES * sizeof(*sbq->ws), flags, node));
	if (!sbq->ws) {
		sbitmap_free(&sbq->sb);
		return -ENOMEM;
	}
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++)
		init_waitqueue_head(&sbq->ws[i].wait);
	return 0;
}

void sbitmap_queue_free(struct sbitmap_queue *sbq)
{
	kfree(sbq->ws);
	sbq->ws = nullptr;
	sbitmap_free(&sbq->sb);
}

void sbitmap_queue_recalculate_wake_batch(struct sbitmap_queue *sbq, unsigned int users)
{
	unsigned int depth = sbq->sb.depth;

	// No users share it like one user owns it.
	if (!users)
		users = 1;
	depth = depth / users + (depth % users != 0);
	WRITE_ONCE(sbq->wake_batch, clamp(depth / SBQ_WAIT_QUEUES, 1U, (unsigned int)SBQ_WAKE_BATCH));
}

void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth)
{
	depth = sb_capped_depth(&sbq->sb, depth);
	sbitmap_queue_update_wake_batch(sbq, depth);
	sbitmap_resize(&sbq->sb, depth);
}

int __sbitmap_queue_get(struct sbitmap_queue *sbq)
{
	return sbitmap_get(&sbq->sb);
}

unsigned long __sbitmap_queue_get_batch(struct sbitmap_queue *sbq, int nr_tags, unsigned int *offset)
{
	struct sbitmap *sb = &sbq->sb;

	if (unlikely(sb->round_robin) || nr_tags <= 0)
		return 0;
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return 0;

	unsigned int depth = READ_ONCE(sb->depth);
	unsigned int hint = update_alloc_hint_before_get(sb, depth);
	unsigned int index = sb_nr_to_index(sb, hint);

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		struct sbitmap_word *map = &sb->map[index];
		unsigned int map_depth = __map_depth(sb, index);

		sbitmap_deferred_clear(map, 0, 0, false);
		unsigned long val = READ_ONCE(map->word);
		if ((val & low_mask(map_depth)) != low_mask(map_depth)) {
			unsigned int nr = find_first_zero_bit(&val, map_depth);

			if (nr + (unsigned int)nr_tags <= map_depth) {
				unsigned long get_mask = low_mask(nr_tags) << nr;

				while (!__atomic_compare_exchange_n(&map->word, &val, val | get_mask, false,
								    __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
					;
				// Only the bits nobody else took in the meantime are ours.
				get_mask = (get_mask & ~val) >> nr;
				if (get_mask) {
					*offset = nr + (index << sb->shift);
					update_alloc_hint_after_get(sb, depth, hint, *offset + nr_tags - 1);
					return get_mask;
				}
			}
		}
		if (++index >= sb->map_nr)
			index = 0;
	}
	return 0;
}

int sbitmap_queue_get_shallow(struct sbitmap_queue *sbq, unsigned int shallow_depth)
{
	WARN_ON_ONCE(shallow_depth < sbq->min_shallow_depth);
	return sbitmap_get_shallow(&sbq->sb, shallow_depth);
}

void sbitmap_queue_min_shallow_depth(struct sbitmap_queue *sbq, unsigned int min_shallow_depth)
{
	sbq->min_shallow_depth = min_shallow_depth;
	sbitmap_queue_update_wake_batch(sbq, sbq->sb.depth);
}

void sbitmap_queue_wake_up(struct sbitmap_queue *sbq, int nr)
{
	unsigned int wake_batch = READ_ONCE(sbq->wake_batch);

	// Nobody waits: frees are not counted.
	if (!atomic_read(&sbq->ws_active))
		return;

	atomic_add(nr, &sbq->completion_cnt);
	int wakeups = atomic_read(&sbq->wakeup_cnt);
	// Exactly one of the freers that complete a batch claims it.
	do {
		if ((unsigned int)atomic_read(&sbq->completion_cnt) - (unsigned int)wakeups < wake_batch)
			return;
	} while (!atomic_try_cmpxchg(&sbq->wakeup_cnt, &wakeups, (int)((unsigned int)wakeups + wake_batch)));

	__sbitmap_queue_wake_up(sbq, wake_batch);
}

void sbitmap_queue_clear_batch(struct sbitmap_queue *sbq, int offset, int *tags, int nr_tags)
{
	struct sbitmap *sb = &sbq->sb;
	unsigned long *addr = nullptr;
	unsigned long mask = 0;

	if (nr_tags <= 0)
		return;

	smp_mb__before_atomic();
	for (int i = 0; i < nr_tags; i++) {
		unsigned int tag = tags[i] - offset;
		unsigned long *this_addr = &sb->map[sb_nr_to_index(sb, tag)].word;

		if (addr && addr != this_addr) {
			__atomic_fetch_and(addr, ~mask, __ATOMIC_RELAXED);
			mask = 0;
		}
		addr = this_addr;
		mask |= 1UL << sb_nr_to_bit(sb, tag);
	}
	__atomic_fetch_and(addr, ~mask, __ATOMIC_RELAXED);
	smp_mb__after_atomic();

	sbitmap_queue_wake_up(sbq, nr_tags);
	sbitmap_update_cpu_hint(sb, raw_smp_processor_id(), tags[nr_tags - 1] - offset);
}

void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu)
{
	struct sbitmap *sb = &sbq->sb;

	/*
	 * The bit goes to the cleared mask, not to the word that allocating
	 * CPUs read; the barrier orders the tag holder's last accesses before
	 * the free.
	 */
	smp_mb__before_atomic();
	set_bit(sb_nr_to_bit(sb, nr), &sb->map[sb_nr_to_index(sb, nr)].cleared);

	// Pairs with the barrier of a waiter that queued itself and then
	// searched again: either it sees the free or the wake-up sees it.
	smp_mb__after_atomic();
	sbitmap_queue_wake_up(sbq, 1);
	sbitmap_update_cpu_hint(sb, cpu, nr);
}

void sbitmap_queue_wake_all(struct sbitmap_queue *sbq)
{
	// Pairs with the barrier in the waiters' prepare-to-wait.
	smp_mb();

	int wake_index = atomic_read(&sbq->wake_index);
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[wake_index];

		if (waitqueue_active(&ws->wait))
			wake_up(&ws->wait);
		wake_index = sbq_index_inc(wake_index);
	}
}

void sbitmap_queue_show(struct sbitmap_queue *sbq, struct seq_file *m)
{
	bool first = true;
	unsigned int cpu;

	sbitmap_show(&sbq->sb, m);

	seq_puts(m, "alloc_hint={");
	for_each_possible_cpu(cpu) {
		if (!first)
			seq_puts(m, ", ");
		first = false;
		seq_printf(m, "%u", *per_cpu_ptr(sbq->sb.alloc_hint, cpu));
	}
	seq_puts(m, "}\n");

	seq_printf(m, "wake_batch=%u\n", sbq->wake_batch);
	seq_printf(m, "wake_index=%d\n", atomic_read(&sbq->wake_index));
	seq_printf(m, "ws_active=%d\n", atomic_read(&sbq->ws_active));

	seq_puts(m, "ws={\n");
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++)
		seq_printf(m, "\t{.wait=%s},\n", waitqueue_active(&sbq->ws[i].wait) ? "active" : "inactive");
	seq_puts(m, "}\n");

	seq_printf(m, "round_robin=%d\n", sbq->sb.round_robin);
	seq_printf(m, "min_shallow_depth=%u\n", sbq->min_shallow_depth);
}

void sbitmap_add_wait_queue(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait)
{
	if (!sbq_wait->sbq) {
		sbq_wait->sbq = sbq;
		atomic_inc(&sbq->ws_active);
		add_wait_queue(&ws->wait, &sbq_wait->wait);
	}
}

void sbitmap_del_wait_queue(struct sbq_wait *sbq_wait)
{
	list_del_init(&sbq_wait->wait.entry);
	if (sbq_wait->sbq) {
		atomic_dec(&sbq_wait->sbq->ws_active);
		sbq_wait->sbq = nullptr;
	}
}

void sbitmap_prepare_to_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait,
			     int state)
{
	if (!sbq_wait->sbq) {
		atomic_inc(&sbq->ws_active);
		sbq_wait->sbq = sbq;
	}
	prepare_to_wait_exclusive(&ws->wait, &sbq_wait->wait, state);
}

void sbitmap_finish_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait)
{
	finish_wait(&ws->wait, &sbq_wait->wait);
	if (sbq_wait->sbq) {
		atomic_dec(&sbq->ws_active);
		sbq_wait->sbq = nullptr;
	}
}

} // extern "C"
