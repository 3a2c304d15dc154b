// Scalable bitmaps: geometry and wake batches by depth, allocation of every
// bit exactly once (alone and from several threads), shallow limits,
// deferred frees, round robin, batches, resizing, the text forms, and
// batched wake-ups under several threads with no waiter left asleep.
#include "kernel_test.h"
#include <telvo/sbitmap.h>
#include <telvo/seq_file.h>
#include <telvo/errno.h>
#include <telvo/gfp.h>
#include <telvo/kernel.h>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

struct Sbq {
	struct sbitmap_queue q;
	Sbq(unsigned int depth, int shift = -1, bool round_robin = false)
	{
		EXPECT_EQ(sbitmap_queue_init_node(&q, depth, shift, round_robin, GFP_KERNEL, -1), 0);
	}
	~Sbq() { sbitmap_queue_free(&q); }
	struct sbitmap *sb() { return &q.sb; }
	void set_hint(unsigned int hint) { *this_cpu_ptr(q.sb.alloc_hint) = hint; }
	unsigned int hint() { return *this_cpu_ptr(q.sb.alloc_hint); }
};

std::string show(void (*fn)(struct sbitmap_queue *, struct seq_file *), struct sbitmap_queue *q)
{
	static char buf[4096];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf);
	fn(q, &m);
	return std::string(buf, m.count);
}

std::string show_sb(void (*fn)(struct sbitmap *, struct seq_file *), struct sbitmap *sb)
{
	static char buf[4096];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf);
	fn(sb, &m);
	return std::string(buf, m.count);
}

// Takes every free bit; the result is in order of allocation.
std::vector<int> drain(struct sbitmap *sb)
{
	std::vector<int> got;
	for (int nr; (nr = sbitmap_get(sb)) >= 0;)
		got.push_back(nr);
	return got;
}

} // namespace

TEST(Sbitmap, GeometryByDepth)
{
	struct Case {
		unsigned int depth;
		int shift;
		unsigned int want_shift, want_map_nr;
	};
	const Case cases[] = {
		{ 0, -1, 5, 0 },    { 1, -1, 5, 1 },   { 3, -1, 5, 1 },   { 4, -1, 0, 4 },   { 7, -1, 0, 7 },
		{ 8, -1, 1, 4 },    { 10, -1, 1, 5 },  { 15, -1, 1, 8 },  { 16, -1, 2, 4 },  { 31, -1, 2, 8 },
		{ 32, -1, 3, 4 },   { 63, -1, 3, 8 },  { 64, -1, 4, 4 },  { 127, -1, 4, 8 }, { 128, -1, 5, 4 },
		{ 1000, -1, 5, 32 }, { 1000, 0, 0, 1000 }, { 33, 5, 5, 2 }, { 5, 2, 2, 2 },
	};
	for (const Case &c : cases) {
		struct sbitmap sb;
		ASSERT_EQ(sbitmap_init_node(&sb, c.depth, c.shift, GFP_KERNEL, -1, false, true), 0) << c.depth;
		EXPECT_EQ(sb.shift, c.want_shift) << c.depth;
		EXPECT_EQ(sb.map_nr, c.want_map_nr) << c.depth;
		EXPECT_EQ(sb.depth, c.depth);
		if (c.depth) {
			EXPECT_EQ(__map_depth(&sb, sb.map_nr - 1), c.depth - ((sb.map_nr - 1) << sb.shift));
			// Words sit on their own cache lines.
			EXPECT_EQ((uintptr_t)sb.map % 64, 0u);
			EXPECT_EQ((uintptr_t)&sb.map[0].cleared - (uintptr_t)&sb.map[0].word, 64u);
		}
		// Hints start below depth (or at 0 for an empty map).
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			EXPECT_LE(*per_cpu_ptr(sb.alloc_hint, cpu), c.depth ? c.depth - 1 : 0);
		sbitmap_free(&sb);
	}
	struct sbitmap sb;
	EXPECT_EQ(sbitmap_init_node(&sb, 64, 6, GFP_KERNEL, -1, false, true), -EINVAL);
}

TEST(Sbitmap, InitFailuresReleaseEverything)
{
	struct sbitmap sb;
	for (long after : { 0L, 1L }) {
		host_alloc_fail(after, 1);
		EXPECT_EQ(sbitmap_init_node(&sb, 100, -1, GFP_KERNEL, -1, false, true), -ENOMEM) << after;
		host_alloc_fail(-1, 0);
	}
	struct sbitmap_queue q;
	for (long after : { 0L, 1L, 2L }) {
		host_alloc_fail(after, 1);
		EXPECT_EQ(sbitmap_queue_init_node(&q, 100, -1, false, GFP_KERNEL, -1), -ENOMEM) << after;
		host_alloc_fail(-1, 0);
	}
	// Anything left allocated shows up as a leak at exit.
}

TEST(Sbitmap, EmptyAndHintlessMaps)
{
	Sbq e(0);
	EXPECT_EQ(e.sb()->map_nr, 0u);
	EXPECT_EQ(__sbitmap_queue_get(&e.q), -1);
	EXPECT_EQ(sbitmap_get_shallow(e.sb(), 4), -1);
	unsigned int off;
	EXPECT_EQ(__sbitmap_queue_get_batch(&e.q, 2, &off), 0u);
	EXPECT_FALSE(sbitmap_any_bit_set(e.sb()));
	EXPECT_EQ(show_sb(sbitmap_bitmap_show, e.sb()), "");
	EXPECT_NE(show(sbitmap_queue_show, &e.q).find("alloc_hint={0, 0,"), std::string::npos);
	EXPECT_EQ(host_log_take(), "");

	struct sbitmap sb;
	ASSERT_EQ(sbitmap_init_node(&sb, 16, -1, GFP_KERNEL, -1, false, false), 0);
	EXPECT_EQ(sbitmap_get(&sb), -1);
	EXPECT_NE(host_log_take().find("lib/sbitmap"), std::string::npos);
	EXPECT_EQ(sbitmap_get(&sb), -1);
	EXPECT_EQ(host_log_take(), ""); // once only
	sbitmap_free(&sb);
}

TEST(Sbitmap, EveryBitExactlyOnce)
{
	for (unsigned int depth : { 1u, 5u, 10u, 31u, 64u, 100u, 1000u }) {
		for (bool rr : { false, true }) {
			Sbq s(depth, -1, rr);
			std::vector<int> got = drain(s.sb());
			std::set<int> uniq(got.begin(), got.end());
			EXPECT_EQ(got.size(), depth) << depth << rr;
			EXPECT_EQ(uniq.size(), depth);
			EXPECT_EQ(*uniq.begin(), 0);
			EXPECT_EQ(*uniq.rbegin(), (int)depth - 1);
			EXPECT_EQ(sbitmap_weight(s.sb()), depth);
			EXPECT_EQ(s.hint(), 0u); // reset by the failed get

			// Deferred frees come back only through a fold.
			for (int nr : got)
				sbitmap_queue_clear(&s.q, nr, raw_smp_processor_id());
			EXPECT_EQ(sbitmap_weight(s.sb()), 0u);
			EXPECT_EQ(__sbitmap_weight(s.sb(), false), depth);
			EXPECT_FALSE(sbitmap_any_bit_set(s.sb()));
			got = drain(s.sb());
			EXPECT_EQ(std::set<int>(got.begin(), got.end()).size(), depth);
			EXPECT_EQ(got.size(), depth);
			EXPECT_EQ(__sbitmap_weight(s.sb(), false), 0u);
		}
	}
}

TEST(Sbitmap, EveryBitExactlyOnceFromSeveralThreads)
{
	constexpr unsigned int depth = 777;
	Sbq s(depth);
	std::vector<std::vector<int>> got(8);
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++)
		threads.emplace_back([&, t] {
			// Churn: take two, give one back, until the map is full.
			for (;;) {
				int a = __sbitmap_queue_get(&s.q);
				if (a < 0)
					break;
				int b = __sbitmap_queue_get(&s.q);
				got[t].push_back(a);
				if (b >= 0)
					sbitmap_queue_clear(&s.q, b, raw_smp_processor_id());
			}
		});
	for (auto &t : threads)
		t.join();
	std::vector<int> all = drain(s.sb());
	for (auto &g : got)
		all.insert(all.end(), g.begin(), g.end());
	EXPECT_EQ(all.size(), depth);
	EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), depth);
}

TEST(Sbitmap, ShallowDepth)
{
	Sbq s(64, 4); // four words of 16
	std::vector<int> got;
	for (int nr; (nr = sbitmap_get_shallow(s.sb(), 3)) >= 0;)
		got.push_back(nr);
	EXPECT_EQ(got.size(), 12u);
	for (int nr : got)
		EXPECT_LT(nr % 16, 3) << nr;
	// The rest of each word is still there for full-depth callers.
	EXPECT_EQ(drain(s.sb()).size(), 52u);

	sbitmap_queue_min_shallow_depth(&s.q, 4);
	EXPECT_EQ(sbitmap_queue_get_shallow(&s.q, 4), -1);
	EXPECT_EQ(host_log_take(), "");
	EXPECT_EQ(sbitmap_queue_get_shallow(&s.q, 2), -1);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
}

TEST(Sbitmap, DeferredFreeWaitsForTheWordToFill)
{
	Sbq s(8, 2); // two words of 4
	s.set_hint(0);
	EXPECT_EQ(__sbitmap_queue_get(&s.q), 0);
	EXPECT_EQ(s.hint(), 1u);
	EXPECT_EQ(__sbitmap_queue_get(&s.q), 1);
	sbitmap_queue_clear(&s.q, 0, raw_smp_processor_id());
	EXPECT_EQ(s.hint(), 0u); // the freed tag becomes the CPU's hint
	EXPECT_EQ(s.sb()->map[0].word, 3ul);
	EXPECT_EQ(s.sb()->map[0].cleared, 1ul);
	EXPECT_EQ(show_sb(sbitmap_bitmap_show, s.sb()), "00000000: 02\n");
	EXPECT_EQ(__sbitmap_weight(s.sb(), true), 2u);
	EXPECT_EQ(sbitmap_weight(s.sb()), 1u);
	// Tag 0 is still set in the word: the search takes 2 and 3 first.
	EXPECT_EQ(__sbitmap_queue_get(&s.q), 2);
	EXPECT_EQ(__sbitmap_queue_get(&s.q), 3);
	EXPECT_EQ(__sbitmap_queue_get(&s.q), 0);
	EXPECT_EQ(s.sb()->map[0].cleared, 0ul);
	EXPECT_EQ(s.sb()->map[0].word, 0xful);
}

TEST(Sbitmap, RoundRobinIncreasesAndWraps)
{
	Sbq s(10, -1, true);
	EXPECT_EQ(s.hint(), 0u);
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(__sbitmap_queue_get(&s.q), i);
	// The hint wrapped at depth - 1; the last tag is found by the search.
	EXPECT_EQ(s.hint(), 0u);
	EXPECT_EQ(__sbitmap_queue_get(&s.q), 9);
	EXPECT_EQ(__sbitmap_queue_get(&s.q), -1);
	sbitmap_queue_clear(&s.q, 5, raw_smp_processor_id());
	sbitmap_queue_clear(&s.q, 3, raw_smp_processor_id());
	EXPECT_EQ(s.hint(), 0u); // frees do not move a round-robin hint
	EXPECT_EQ(__sbitmap_queue_get(&s.q), 3);
	EXPECT_EQ(__sbitmap_queue_get(&s.q), 5);
	unsigned int off;
	EXPECT_EQ(__sbitmap_queue_get_batch(&s.q, 1, &off), 0u);

	// The search does not wrap inside the word it starts in.
	Sbq w(16, 2, true);
	EXPECT_EQ(drain(w.sb()).size(), 16u);
	sbitmap_queue_clear(&w.q, 1, raw_smp_processor_id());
	w.set_hint(2);
	EXPECT_EQ(__sbitmap_queue_get(&w.q), -1);
	EXPECT_EQ(w.hint(), 0u);
	EXPECT_EQ(__sbitmap_queue_get(&w.q), 1);
}

TEST(Sbitmap, Batches)
{
	Sbq s(64, 4);
	unsigned int off = 99;
	s.set_hint(0);
	EXPECT_EQ(__sbitmap_queue_get_batch(&s.q, 4, &off), 0xful);
	EXPECT_EQ(off, 0u);
	EXPECT_EQ(__sbitmap_queue_get_batch(&s.q, 4, &off), 0xful);
	EXPECT_EQ(off, 4u);
	// A run that does not fit after the first clear bit moves to the next word.
	EXPECT_EQ(__sbitmap_queue_get_batch(&s.q, 9, &off), 0x1fful);
	EXPECT_EQ(off, 16u);
	// Bits taken meanwhile are not handed out again.
	s.sb()->map[0].word |= 0x400; // bit 10
	EXPECT_EQ(__sbitmap_queue_get_batch(&s.q, 4, &off), 0xbul);
	EXPECT_EQ(off, 8u);
	EXPECT_EQ(sbitmap_weight(s.sb()), 8 + 9 + 4u);

	int tags[] = { 100 + 1, 100 + 2, 100 + 16, 100 + 20, 100 + 9 };
	sbitmap_queue_clear_batch(&s.q, 100, tags, 5);
	EXPECT_EQ(s.sb()->map[0].word, 0xdf9ul); // 1, 2, 9 cleared at once
	EXPECT_EQ(s.sb()->map[1].word, 0x1eeul); // 16, 20 cleared
	EXPECT_EQ(s.sb()->map[0].cleared | s.sb()->map[1].cleared, 0ul);
	EXPECT_EQ(s.hint(), 9u);
	sbitmap_queue_clear_batch(&s.q, 0, tags, 0);

	// A whole word at once.
	Sbq w(64, 5);
	w.set_hint(32);
	EXPECT_EQ(__sbitmap_queue_get_batch(&w.q, 32, &off), 0xfffffffful);
	EXPECT_EQ(off, 32u);
	EXPECT_EQ(__sbitmap_queue_get_batch(&w.q, 33, &off), 0ul);
	// Deferred frees are folded before the word is looked at.
	sbitmap_queue_clear(&w.q, 40, raw_smp_processor_id());
	w.set_hint(32);
	EXPECT_EQ(__sbitmap_queue_get_batch(&w.q, 1, &off), 1ul);
	EXPECT_EQ(off, 40u);
}

TEST(Sbitmap, Resize)
{
	Sbq s(64, 4);
	EXPECT_EQ(s.q.wake_batch, 8u);
	std::vector<int> got = drain(s.sb());
	ASSERT_EQ(got.size(), 64u);
	sbitmap_queue_clear(&s.q, 3, raw_smp_processor_id());
	sbitmap_queue_resize(&s.q, 20);
	EXPECT_EQ(s.sb()->depth, 20u);
	EXPECT_EQ(s.sb()->map_nr, 2u);
	EXPECT_EQ(s.q.wake_batch, 2u);
	EXPECT_EQ(s.sb()->map[0].cleared, 0ul); // folded
	EXPECT_EQ(sbitmap_weight(s.sb()), 19u);
	EXPECT_EQ(__sbitmap_queue_get(&s.q), 3);
	EXPECT_EQ(__sbitmap_queue_get(&s.q), -1);
	// Tags beyond the new depth may still be freed.
	sbitmap_queue_clear(&s.q, 40, raw_smp_processor_id());
	sbitmap_queue_resize(&s.q, 64);
	EXPECT_EQ(s.q.wake_batch, 8u);
	EXPECT_EQ(__sbitmap_queue_get(&s.q), 40);
	// Growing past the allocation is refused with a warning.
	sbitmap_queue_resize(&s.q, 65);
	EXPECT_EQ(s.sb()->depth, 64u);
	EXPECT_NE(host_log_take().find("beyond 64 bits"), std::string::npos);
}

TEST(Sbitmap, WakeBatchByDepth)
{
	struct Case {
		unsigned int depth;
		int shift;
		unsigned int min_shallow, want;
	};
	const Case cases[] = {
		{ 1, -1, UINT_MAX, 1 },  { 10, -1, UINT_MAX, 1 }, { 16, -1, UINT_MAX, 2 },  { 32, -1, UINT_MAX, 4 },
		{ 40, -1, UINT_MAX, 5 }, { 64, 4, UINT_MAX, 8 },  { 128, -1, UINT_MAX, 8 }, { 1000, -1, UINT_MAX, 8 },
		{ 64, 4, 1, 1 },         { 64, 4, 4, 2 },         { 70, 4, 3, 1 },          { 72, 4, 4, 2 },
		{ 1000, -1, 16, 8 },     { 1000, -1, 1, 4 },
	};
	for (const Case &c : cases) {
		Sbq s(c.depth, c.shift);
		if (c.min_shallow != UINT_MAX)
			sbitmap_queue_min_shallow_depth(&s.q, c.min_shallow);
		EXPECT_EQ(s.q.wake_batch, c.want) << c.depth << " " << c.min_shallow;
	}

	Sbq s(100);
	for (auto [users, want] : { std::pair{ 0u, 8u }, { 1u, 8u }, { 3u, 4u }, { 13u, 1u }, { 2u, 6u } }) {
		sbitmap_queue_recalculate_wake_batch(&s.q, users);
		EXPECT_EQ(s.q.wake_batch, want) << users;
	}
}

namespace {

// A waiter whose wake-ups are counted instead of scheduled.
struct TestWaiter {
	struct sbq_wait w;
	std::atomic<int> wakeups{ 0 };
	bool autoremove;

	explicit TestWaiter(bool autoremove_ = true) : autoremove(autoremove_)
	{
		w.sbq = nullptr;
		w.wait.flags = 0;
		w.wait.private_ = nullptr;
		w.wait.func = wake;
		INIT_LIST_HEAD(&w.wait.entry);
	}

	static int wake(struct wait_queue_entry *e, unsigned int, int, void *)
	{
		struct sbq_wait *sw = container_of(e, struct sbq_wait, wait);
		auto *t = container_of(sw, TestWaiter, w);
		if (t->autoremove)
			list_del_init(&e->entry);
		t->wakeups.fetch_add(1, std::memory_order_release);
		return 1;
	}
};

/*
 * Takes a tag, sleeping on ws while there is none, the way a tag user does;
 * -1 when no wake-up came within twenty seconds (a lost wake-up). asleep runs
 * once, before the first sleep.
 */
template <typename F>
int get_or_sleep(struct sbitmap_queue *q, struct sbq_wait_state *ws, TestWaiter &w, F &&asleep)
{
	bool slept = false;
	int tag;

	for (;;) {
		int before = w.wakeups.load(std::memory_order_acquire);
		sbitmap_prepare_to_wait(q, ws, &w.w, TASK_UNINTERRUPTIBLE);
		tag = __sbitmap_queue_get(q);
		if (tag >= 0)
			break;
		if (!slept) {
			slept = true;
			asleep();
		}
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (w.wakeups.load(std::memory_order_acquire) == before && std::chrono::steady_clock::now() < deadline)
			std::this_thread::yield();
		if (w.wakeups.load(std::memory_order_acquire) == before)
			break;
	}
	sbitmap_finish_wait(q, ws, &w.w);
	return tag;
}

} // namespace

TEST(SbitmapWake, RegistrationCountsOnce)
{
	Sbq s(64, 4);
	TestWaiter a, b;
	sbitmap_add_wait_queue(&s.q, &s.q.ws[0], &a.w);
	sbitmap_add_wait_queue(&s.q, &s.q.ws[0], &a.w);
	EXPECT_EQ(atomic_read(&s.q.ws_active), 1);
	sbitmap_prepare_to_wait(&s.q, &s.q.ws[1], &b.w, TASK_UNINTERRUPTIBLE);
	sbitmap_prepare_to_wait(&s.q, &s.q.ws[1], &b.w, TASK_UNINTERRUPTIBLE);
	EXPECT_EQ(atomic_read(&s.q.ws_active), 2);
	EXPECT_EQ(list_count_nodes(&s.q.ws[1].wait.head), 1u);
	std::string text = show(sbitmap_queue_show, &s.q);
	EXPECT_NE(text.find("ws_active=2\nws={\n\t{.wait=active},\n\t{.wait=active},\n\t{.wait=inactive},\n"),
		  std::string::npos)
		<< text;
	sbitmap_finish_wait(&s.q, &s.q.ws[1], &b.w);
	sbitmap_finish_wait(&s.q, &s.q.ws[1], &b.w);
	sbitmap_del_wait_queue(&a.w);
	sbitmap_del_wait_queue(&a.w);
	EXPECT_EQ(atomic_read(&s.q.ws_active), 0);
	EXPECT_FALSE(waitqueue_active(&s.q.ws[0].wait));
	EXPECT_FALSE(waitqueue_active(&s.q.ws[1].wait));
	EXPECT_EQ(a.w.sbq, nullptr);

	// A task's own waiter leaves the queue when woken, and is still
	// counted until it is deleted.
	DEFINE_SBQ_WAIT(mine);
	EXPECT_EQ(mine.wait.private_, (void *)current);
	sbitmap_add_wait_queue(&s.q, &s.q.ws[7], &mine);
	// Asleep as far as the wake-up can tell: only a task it wakes leaves.
	set_current_state(TASK_UNINTERRUPTIBLE);
	sbitmap_queue_wake_all(&s.q);
	EXPECT_EQ(task_state(current), (unsigned int)TASK_RUNNING);
	EXPECT_FALSE(waitqueue_active(&s.q.ws[7].wait));
	EXPECT_EQ(atomic_read(&s.q.ws_active), 1);
	sbitmap_del_wait_queue(&mine);
	EXPECT_EQ(atomic_read(&s.q.ws_active), 0);
}

TEST(SbitmapWake, BatchesRotateOverQueues)
{
	Sbq s(64, 4); // batch 8
	sbitmap_queue_wake_up(&s.q, 5);
	EXPECT_EQ(atomic_read(&s.q.completion_cnt), 0) << "frees without waiters are not counted";

	TestWaiter a(false), b(false);
	sbitmap_prepare_to_wait(&s.q, &s.q.ws[2], &a.w, TASK_UNINTERRUPTIBLE);
	sbitmap_prepare_to_wait(&s.q, &s.q.ws[5], &b.w, TASK_UNINTERRUPTIBLE);
	for (int i = 0; i < 7; i++)
		sbitmap_queue_clear(&s.q, 0, 0);
	EXPECT_EQ(a.wakeups + b.wakeups, 0);
	sbitmap_queue_clear(&s.q, 0, 0);
	EXPECT_EQ(a.wakeups, 1);
	EXPECT_EQ(atomic_read(&s.q.wake_index), 3);
	EXPECT_EQ(atomic_read(&s.q.wakeup_cnt), 8);
	sbitmap_queue_wake_up(&s.q, 8);
	EXPECT_EQ(b.wakeups, 1);
	EXPECT_EQ(atomic_read(&s.q.wake_index), 6);
	sbitmap_queue_wake_up(&s.q, 17); // two batches due, one claimed per call
	EXPECT_EQ(a.wakeups, 2);
	EXPECT_EQ(atomic_read(&s.q.completion_cnt), 33);
	EXPECT_EQ(atomic_read(&s.q.wakeup_cnt), 24);

	// Waking all: one waiter per non-empty queue, the index unchanged.
	TestWaiter c(false);
	sbitmap_prepare_to_wait(&s.q, &s.q.ws[5], &c.w, TASK_UNINTERRUPTIBLE);
	int index = atomic_read(&s.q.wake_index);
	sbitmap_queue_wake_all(&s.q);
	EXPECT_EQ(a.wakeups, 3);
	EXPECT_EQ(b.wakeups + c.wakeups, 2);
	EXPECT_EQ(atomic_read(&s.q.wake_index), index);
	for (TestWaiter *w : { &a, &b })
		sbitmap_finish_wait(&s.q, &s.q.ws[w == &a ? 2 : 5], &w->w);
	sbitmap_finish_wait(&s.q, &s.q.ws[5], &c.w);
	EXPECT_EQ(atomic_read(&s.q.ws_active), 0);
}

TEST(SbitmapWake, CountsUnderSeveralThreads)
{
	Sbq s(64, 4);
	TestWaiter w(false);
	sbitmap_prepare_to_wait(&s.q, &s.q.ws[0], &w.w, TASK_UNINTERRUPTIBLE);
	constexpr int threads_nr = 8, frees = 5001;
	std::vector<std::thread> threads;
	for (int t = 0; t < threads_nr; t++)
		threads.emplace_back([&] {
			for (int i = 0; i < frees; i++)
				sbitmap_queue_clear(&s.q, i % 64, raw_smp_processor_id());
		});
	for (auto &t : threads)
		t.join();
	// Exactly one wake-up per completed batch, however the frees raced.
	EXPECT_EQ(atomic_read(&s.q.completion_cnt), threads_nr * frees);
	EXPECT_EQ(w.wakeups, threads_nr * frees / 8);
	EXPECT_EQ(atomic_read(&s.q.wakeup_cnt), threads_nr * frees / 8 * 8);
	sbitmap_finish_wait(&s.q, &s.q.ws[0], &w.w);
}

// Waiters queued while every tag is held: freeing the tags must wake them
// all, whether they sleep on one queue or spread over all of them.
TEST(SbitmapWake, EveryWaiterWokenWhenTagsComeBack)
{
	for (bool one_queue : { false, true }) {
		Sbq s(16); // batch 2: 16 frees give 8 wake-ups
		ASSERT_EQ(s.q.wake_batch, 2u);
		std::vector<int> held = drain(s.sb());
		ASSERT_EQ(held.size(), 16u);
		constexpr int waiters_nr = 8;
		std::atomic<int> queued{ 0 }, lost{ 0 }, served{ 0 };
		std::vector<std::thread> threads;
		for (int t = 0; t < waiters_nr; t++)
			threads.emplace_back([&, t] {
				TestWaiter w;
				int tag = get_or_sleep(&s.q, &s.q.ws[one_queue ? 3 : t], w, [&] { queued++; });
				if (tag >= 0)
					served++;
				else
					lost++;
			});
		while (queued.load() < waiters_nr)
			std::this_thread::yield();
		for (int tag : held)
			sbitmap_queue_clear(&s.q, tag, raw_smp_processor_id());
		for (auto &t : threads)
			t.join();
		EXPECT_EQ(lost, 0) << one_queue;
		EXPECT_EQ(served, waiters_nr) << one_queue;
		EXPECT_EQ(sbitmap_weight(s.sb()), (unsigned int)waiters_nr);
	}
}

// Tasks that find no tag sleep on a queue and are woken by batched frees.
// A waiter that is never woken while the others finish is a lost wake-up.
TEST(SbitmapWake, NoLostWakeUpsUnderContention)
{
	for (unsigned int depth : { 16u, 64u }) {
		Sbq s(depth);
		constexpr int threads_nr = 24, rounds = 400;
		std::atomic<int> lost{ 0 }, doubled{ 0 };
		std::vector<std::atomic<int>> owner(depth);
		std::vector<std::thread> threads;
		for (int t = 0; t < threads_nr; t++)
			threads.emplace_back([&, t] {
				TestWaiter w;
				int queue = t % SBQ_WAIT_QUEUES;
				for (int r = 0; r < rounds; r++) {
					int tag = __sbitmap_queue_get(&s.q);
					if (tag < 0) {
						tag = get_or_sleep(&s.q, &s.q.ws[queue], w, [] {});
						queue = (queue + 1) % SBQ_WAIT_QUEUES;
						if (tag < 0) {
							lost++;
							return;
						}
					}
					if (owner[tag].exchange(1))
						doubled++;
					std::this_thread::yield();
					owner[tag].store(0);
					sbitmap_queue_clear(&s.q, tag, raw_smp_processor_id());
				}
			});
		for (auto &t : threads)
			t.join();
		EXPECT_EQ(lost, 0) << depth;
		EXPECT_EQ(doubled, 0) << depth;
		EXPECT_EQ(atomic_read(&s.q.ws_active), 0);
		EXPECT_EQ(sbitmap_weight(s.sb()), 0u);
	}
}

TEST(Sbitmap, ShowText)
{
	Sbq s(10);
	ASSERT_EQ(s.sb()->shift, 1u);
	struct sbitmap *sb = s.sb();
	sb->map[0].word = 0x1; // bit 0
	sb->map[1].word = 0x2; // bit 3
	sb->map[2].word = 0x3; // bits 4 and 5, 5 freed
	sb->map[2].cleared = 0x2;
	sb->map[4].word = 0x2; // bit 9
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(sb->alloc_hint, cpu) = cpu;
	EXPECT_EQ(show_sb(sbitmap_bitmap_show, sb), "00000000: 1902\n");
	EXPECT_EQ(show(sbitmap_queue_show, &s.q), "depth=10\n"
						  "busy=4\n"
						  "cleared=1\n"
						  "bits_per_word=2\n"
						  "map_nr=5\n"
						  "alloc_hint={0, 1, 2, 3, 4, 5, 6, 7}\n"
						  "wake_batch=1\n"
						  "wake_index=0\n"
						  "ws_active=0\n"
						  "ws={\n"
						  "\t{.wait=inactive},\n\t{.wait=inactive},\n\t{.wait=inactive},\n"
						  "\t{.wait=inactive},\n\t{.wait=inactive},\n\t{.wait=inactive},\n"
						  "\t{.wait=inactive},\n\t{.wait=inactive},\n"
						  "}\n"
						  "round_robin=0\n"
						  "min_shallow_depth=4294967295\n");

	// Lines of 16 bytes; short last words pack without gaps.
	Sbq l(150, 5);
	for (int i = 0; i < 150; i++)
		ASSERT_GE(__sbitmap_queue_get(&l.q), 0);
	sbitmap_queue_clear(&l.q, 0, 0);
	sbitmap_queue_clear(&l.q, 131, 0);
	EXPECT_EQ(show_sb(sbitmap_bitmap_show, l.sb()),
		  "00000000: feff ffff ffff ffff ffff ffff ffff ffff\n"
		  "00000010: f7ff 3f\n");
	EXPECT_EQ(show_sb(sbitmap_show, l.sb()),
		  "depth=150\nbusy=148\ncleared=2\nbits_per_word=32\nmap_nr=5\n");
}
