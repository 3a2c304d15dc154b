// Scalable bitmaps on the 32-bit target: a word is a whole 32-bit long, so
// full words, 32-bit masks and the architecture's bit routines meet here.
#include "ktest.h"
#include <telvo/sbitmap.h>
#include <telvo/seq_file.h>
#include <telvo/string.h>
#include <telvo/smp.h>
#include <telvo/errno.h>

namespace {

static_assert(sizeof(long) == 4, "the image uses 32-bit long");
static_assert(sizeof(struct sbitmap_word) == 128);
static_assert(__builtin_offsetof(struct sbitmap_word, cleared) == 64);

KTEST(sbitmap, shift_and_words_by_depth)
{
	struct {
		unsigned int depth, shift, map_nr;
	} const cases[] = {
		{ 3, 5, 1 }, { 4, 0, 4 }, { 10, 1, 5 }, { 16, 2, 4 }, { 63, 3, 8 }, { 64, 4, 4 }, { 128, 5, 4 }, { 1000, 5, 32 },
	};
	for (const auto &c : cases) {
		struct sbitmap sb;
		KASSERT_EQ(sbitmap_init_node(&sb, c.depth, -1, GFP_KERNEL, -1, false, true), 0);
		KEXPECT_EQ(sb.shift, c.shift);
		KEXPECT_EQ(sb.map_nr, c.map_nr);
		KEXPECT_EQ((unsigned long)sb.map % 64, 0ul);
		sbitmap_free(&sb);
	}
	struct sbitmap sb;
	KEXPECT_EQ(sbitmap_init_node(&sb, 64, 6, GFP_KERNEL, -1, false, true), -EINVAL);
}

KTEST(sbitmap, full_32bit_words)
{
	struct sbitmap_queue q;
	KASSERT_EQ(sbitmap_queue_init_node(&q, 70, 5, false, GFP_KERNEL, -1), 0);
	KEXPECT_EQ(q.wake_batch, 8u);
	unsigned int seen[3] = {};
	int n = 0;
	for (int nr; (nr = __sbitmap_queue_get(&q)) >= 0; n++)
		seen[nr / 32] |= 1u << (nr % 32);
	KEXPECT_EQ(n, 70);
	KEXPECT_EQ(seen[0], 0xffffffffu);
	KEXPECT_EQ(seen[1], 0xffffffffu);
	KEXPECT_EQ(seen[2], 0x3fu);
	KEXPECT_EQ(q.sb.map[1].word, 0xfffffffful);

	// Bit 31 freed late: found again once the word is folded.
	sbitmap_queue_clear(&q, 63, smp_processor_id());
	KEXPECT_EQ(sbitmap_weight(&q.sb), 69u);
	KEXPECT_EQ(__sbitmap_queue_get(&q), 63);
	KEXPECT_EQ(q.sb.map[1].cleared, 0ul);

	// A batch of a whole word.
	int tags[32];
	for (int i = 0; i < 32; i++)
		tags[i] = 32 + i;
	sbitmap_queue_clear_batch(&q, 0, tags, 32);
	KEXPECT_EQ(q.sb.map[1].word, 0ul);
	unsigned int off = 0;
	*this_cpu_ptr(q.sb.alloc_hint) = 32;
	KEXPECT_EQ(__sbitmap_queue_get_batch(&q, 32, &off), 0xfffffffful);
	KEXPECT_EQ(off, 32u);

	char buf[256];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf);
	sbitmap_queue_clear(&q, 0, smp_processor_id());
	sbitmap_bitmap_show(&q.sb, &m);
	buf[m.count] = 0;
	KEXPECT_STREQ(buf, "00000000: feff ffff ffff ffff 3f\n");
	sbitmap_queue_free(&q);
}

} // namespace
