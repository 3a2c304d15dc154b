// Workqueue bookkeeping without threads: the data word of a work item, the
// surplus-idle-worker rule of a pool and the flush colours of a workqueue
// driven by sixteen flushers.
#include "kernel_test.h"
#include "kernel/workqueue_internal.h"

namespace {

struct DataWordCase {
	const char *what;
	unsigned long data;
	bool pending, has_pwq, inactive, linked, canceling;
	int color; // while queued
	unsigned long pool_id; // off queue
};

alignas(256) struct pool_workqueue fake_pwq;

TEST(WorkqueueDataWord, EncodingAndDecoding)
{
	const unsigned long pwq_bits = (unsigned long)(uintptr_t)&fake_pwq;
	const DataWordCase cases[] = {
		{ "fresh item", WORK_STRUCT_NO_POOL, false, false, false, false, false, 0, 0x7FFFFFF },
		{ "claimed, no pool", work_data_offq(WORK_OFFQ_POOL_NONE, WORK_STRUCT_PENDING), true, false, false, false,
		  false, 0, 0x7FFFFFF },
		{ "queued, colour 5", work_data_queued(&fake_pwq, work_color_to_flags(5)), true, true, false, false, false,
		  5, 0 },
		{ "queued inactive, colour 15", work_data_queued(&fake_pwq, WORK_STRUCT_INACTIVE | work_color_to_flags(15)),
		  true, true, true, false, false, 15, 0 },
		// Bit 4 is a colour bit while queued, not the canceling mark.
		{ "queued linked, colour 1", work_data_queued(&fake_pwq, WORK_STRUCT_LINKED | work_color_to_flags(1)), true,
		  true, false, true, false, 1, 0 },
		{ "ran on pool 3", work_data_offq(3, 0), false, false, false, false, false, 0, 3 },
		{ "stolen from pool 3", work_data_offq(3, WORK_STRUCT_PENDING), true, false, false, false, false, 0, 3 },
		{ "canceling on pool 3", work_data_offq(3, WORK_OFFQ_CANCELING | WORK_STRUCT_PENDING), true, false, false,
		  false, true, 0, 3 },
		{ "highest pool ID", work_data_offq(0x7FFFFFE, 0), false, false, false, false, false, 0, 0x7FFFFFE },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ((c.data & WORK_STRUCT_PENDING) != 0, c.pending);
		EXPECT_EQ(work_data_pwq(c.data), c.has_pwq ? &fake_pwq : nullptr);
		EXPECT_EQ((c.data & WORK_STRUCT_INACTIVE) != 0, c.inactive);
		EXPECT_EQ((c.data & WORK_STRUCT_LINKED) != 0, c.linked);
		EXPECT_EQ(work_data_is_canceling(c.data), c.canceling);
		if (c.has_pwq) {
			EXPECT_EQ(get_work_color(c.data), c.color);
			EXPECT_EQ(c.data & WORK_STRUCT_WQ_DATA_MASK, pwq_bits);
		} else {
			EXPECT_EQ(work_data_pool_id(c.data), c.pool_id);
		}
	}
	// The words the code stores as they stand.
	EXPECT_EQ(WORK_STRUCT_NO_POOL, 0xFFFFFFE0UL);
	EXPECT_EQ(WORK_STRUCT_NO_POOL | WORK_STRUCT_PENDING, 0xFFFFFFE1UL);
	EXPECT_EQ(work_data_offq(3, WORK_OFFQ_CANCELING | WORK_STRUCT_PENDING), 0x71UL);
	EXPECT_EQ(work_data_queued(&fake_pwq, 0) & 0xFF, 0x5UL);
	EXPECT_EQ(work_next_color(15), 0);
}

TEST(WorkqueueDataWord, InitialisedItems)
{
	struct work_struct w;
	struct delayed_work dw;

	INIT_WORK(&w, nullptr);
	EXPECT_EQ((unsigned long)atomic_long_read(&w.data), 0xFFFFFFE0UL);
	EXPECT_TRUE(list_empty(&w.entry));
	INIT_DELAYED_WORK(&dw, nullptr);
	EXPECT_EQ(dw.timer.function, delayed_work_timer_fn);
	EXPECT_TRUE(dw.timer.flags & TIMER_IRQSAFE);
	EXPECT_EQ(TIMER_IRQSAFE, 0x200000);
}

TEST(WorkqueuePool, TooManyWorkers)
{
	struct Case {
		int nr_idle, nr_workers;
		bool manager;
		bool want;
	} const cases[] = {
		{ 0, 0, false, false }, // empty pool
		{ 2, 2, false, false }, // two idle are always kept
		{ 3, 3, false, true },	// surplus of one, nobody busy
		{ 3, 7, false, true },	// (3 - 2) x 4 >= 4 busy
		{ 3, 8, false, false }, // (3 - 2) x 4 < 5 busy
		{ 2, 5, true, true },	// the manager counts as idle: 3 idle, 2 busy
		{ 2, 7, true, true },	// 3 idle, 4 busy: (3 - 2) x 4 >= 4
		{ 2, 8, true, false },	// 3 idle, 5 busy
		{ 10, 12, false, true },
		{ 3, 12, false, false },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.nr_idle << " idle of " << c.nr_workers << (c.manager ? " +manager" : ""));
		EXPECT_EQ(pool_too_many_workers(c.nr_idle, c.nr_workers, c.manager), c.want);
	}
}

// One pool_workqueue: items in flight per colour; a flush of a colour waits
// while some remain, else its first flusher completes at once (as the real
// preparation does).
struct FakeFlush {
	static int in_flight[WORK_NR_COLORS];
	static int pwq_work_color;
	static bool prep(struct workqueue_struct *wq, int flush_color, int work_color)
	{
		if (work_color >= 0) {
			EXPECT_EQ(work_color, work_next_color(pwq_work_color));
			pwq_work_color = work_color;
		}
		if (flush_color < 0)
			return false;
		if (in_flight[flush_color] > 0)
			return true;
		// Nothing of that colour left: the first flusher is done at once.
		wq->first_flusher->done.done++;
		return false;
	}
	static void complete(struct wq_flusher *f) { f->done.done++; }
};
int FakeFlush::in_flight[WORK_NR_COLORS];
int FakeFlush::pwq_work_color;
const struct wq_flush_ops fake_ops = { FakeFlush::prep, FakeFlush::complete };

class WorkqueueFlush : public ::testing::Test {
protected:
	struct workqueue_struct wq {};
	struct wq_flusher flushers[16] {};

	void SetUp() override
	{
		INIT_LIST_HEAD(&wq.flusher_queue);
		INIT_LIST_HEAD(&wq.flusher_overflow);
		for (auto &f : flushers) {
			INIT_LIST_HEAD(&f.list);
			f.flush_color = -1;
			f.done.done = 0;
		}
		for (auto &n : FakeFlush::in_flight)
			n = 0;
		FakeFlush::pwq_work_color = 0;
	}
	// Queues an item of the current colour.
	void queue_item() { FakeFlush::in_flight[FakeFlush::pwq_work_color]++; }
};

TEST_F(WorkqueueFlush, EmptyWorkqueueNeedsNoWait)
{
	EXPECT_FALSE(wq_flush_enter(&wq, &flushers[0], &fake_ops));
	EXPECT_EQ(wq.flush_color, wq.work_color);
	EXPECT_EQ(wq.work_color, 1);
	EXPECT_EQ(wq.first_flusher, nullptr);
}

TEST_F(WorkqueueFlush, SixteenFlushersAndTheOverflowList)
{
	// Fifteen flushers of a busy workqueue take colours 0 to 14.
	for (int i = 0; i < 15; i++) {
		queue_item();
		ASSERT_TRUE(wq_flush_enter(&wq, &flushers[i], &fake_ops));
		EXPECT_EQ(flushers[i].flush_color, i);
	}
	EXPECT_EQ(wq.first_flusher, &flushers[0]);
	EXPECT_EQ(wq.work_color, 15);
	EXPECT_EQ(wq.flush_color, 0);

	// No colour is left for the sixteenth: it waits on the overflow list.
	queue_item();
	ASSERT_TRUE(wq_flush_enter(&wq, &flushers[15], &fake_ops));
	EXPECT_EQ(flushers[15].flush_color, -1);
	EXPECT_EQ(wq.flusher_overflow.next, &flushers[15].list);
	EXPECT_EQ(wq.work_color, 15);

	// An item queued now is not waited for by these flushes.
	queue_item();

	// Colour 0 finishes: the first flusher was completed by the pool side
	// and cascades. Colour 0 frees up for the overflowed flusher (it gets
	// colour 15) and flusher 1 becomes first, still waiting for colour 1.
	FakeFlush::in_flight[0] = 0;
	wq_flush_cascade(&wq, &flushers[0], &fake_ops);
	EXPECT_EQ(flushers[15].flush_color, 15);
	EXPECT_TRUE(list_empty(&wq.flusher_overflow));
	EXPECT_EQ(wq.work_color, 0);
	EXPECT_EQ(wq.flush_color, 1);
	EXPECT_EQ(wq.first_flusher, &flushers[1]);
	for (int i = 1; i < 16; i++)
		EXPECT_EQ(flushers[i].done.done, 0u) << i;

	// Colours 1 to 4 finish; flusher 1 cascades, completing flushers 2 to
	// 4 on the way, and hands over to flusher 5.
	for (int c = 1; c <= 4; c++)
		FakeFlush::in_flight[c] = 0;
	wq_flush_cascade(&wq, &flushers[1], &fake_ops);
	for (int i = 2; i <= 4; i++)
		EXPECT_EQ(flushers[i].done.done, 1u) << i;
	EXPECT_EQ(flushers[5].done.done, 0u);
	EXPECT_EQ(wq.first_flusher, &flushers[5]);
	EXPECT_EQ(wq.flush_color, 5);

	// Everything ends: all remaining flushers return, the sixteenth last.
	for (auto &n : FakeFlush::in_flight)
		n = 0;
	wq_flush_cascade(&wq, &flushers[5], &fake_ops);
	for (int i = 6; i < 16; i++)
		EXPECT_EQ(flushers[i].done.done, 1u) << i;
	EXPECT_EQ(wq.first_flusher, nullptr);
	EXPECT_TRUE(list_empty(&wq.flusher_queue));
	EXPECT_EQ(wq.flush_color, wq.work_color);
	EXPECT_EQ(FakeFlush::pwq_work_color, wq.work_color);
}

} // namespace
