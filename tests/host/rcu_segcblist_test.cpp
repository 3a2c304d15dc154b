// RCU callback lists: the segmented list against a model of (callback,
// grace period) pairs under random operation sequences, the plain list, and
// the edge cases of advance, accelerate, entrain, extract and merge.
#include "kernel_test.h"
#include <random>
#include "kernel/rcu/rcu_segcblist.h"
#include "kernel/rcu/rcu.h"

namespace {

// A callback's place in the model: done, waiting for a number, or unassigned.
enum class State { Done, Wait, Next };

struct ModelCb {
	callback_head *cb;
	State state;
	unsigned long gp;
};

// The model of one list: callbacks in list order, and the count of
// callbacks extracted but not yet invoked.
struct Model {
	std::vector<ModelCb> cbs;
	long in_flight = 0;

	long len() const { return (long)cbs.size() + in_flight; }
};

// Segment a model callback must be in, given the list's segment numbers.
int segment_of(const ModelCb &m)
{
	switch (m.state) {
	case State::Done:
		return RCU_DONE_TAIL;
	case State::Next:
		return RCU_NEXT_TAIL;
	default:
		return -1; // decided by the caller from the numbers
	}
}

// Checks the structure (tail order, *tails[3] null, counts) and that the
// list holds the model's callbacks in order, each in its segment.
void check(rcu_segcblist &l, const Model &m)
{
	SCOPED_TRACE("check");
	std::vector<callback_head **> positions = { &l.head };
	for (callback_head *p = l.head; p; p = p->next)
		positions.push_back(&p->next);
	ASSERT_EQ(positions.size(), m.cbs.size() + 1);
	ASSERT_EQ(*l.tails[RCU_NEXT_TAIL], nullptr);
	size_t at[RCU_CBLIST_NSEGS];
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++) {
		auto it = std::find(positions.begin(), positions.end(), l.tails[i]);
		ASSERT_NE(it, positions.end()) << "tail " << i << " points outside the list";
		at[i] = it - positions.begin();
		if (i)
			ASSERT_LE(at[i - 1], at[i]) << "tails out of order at " << i;
	}
	ASSERT_EQ(at[RCU_NEXT_TAIL], m.cbs.size());
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++)
		EXPECT_EQ(l.seglen[i], (long)(at[i] - (i ? at[i - 1] : 0))) << "seglen " << i;
	EXPECT_EQ(rcu_segcblist_n_cbs(&l), m.len());
	EXPECT_EQ(rcu_segcblist_n_segment_cbs(&l), (long)m.cbs.size());

	size_t k = 0;
	for (int seg = 0; seg < RCU_CBLIST_NSEGS; seg++) {
		for (; k < at[seg]; k++) {
			const ModelCb &mc = m.cbs[k];
			ASSERT_EQ(positions[k + 1], &mc.cb->next) << "callback " << k << " out of order";
			int want = segment_of(mc);
			if (want < 0) {
				ASSERT_TRUE(seg == RCU_WAIT_TAIL || seg == RCU_NEXT_READY_TAIL)
					<< "waiting callback " << k << " in segment " << seg;
				EXPECT_EQ(l.gp_seq[seg], mc.gp) << "callback " << k;
			} else {
				EXPECT_EQ(seg, want) << "callback " << k;
			}
		}
	}
}

void model_advance(Model &m, unsigned long seq)
{
	for (auto &c : m.cbs) {
		if (c.state == State::Next)
			break;
		if (c.state == State::Wait) {
			if (ULONG_CMP_LT(seq, c.gp))
				break;
			c.state = State::Done;
		}
	}
}

bool model_accelerate(Model &m, unsigned long seq)
{
	// Numbers before seq keep their segments; at most two segments wait.
	std::vector<unsigned long> kept;
	for (auto &c : m.cbs)
		if (c.state == State::Wait && ULONG_CMP_LT(c.gp, seq) &&
		    (kept.empty() || kept.back() != c.gp))
			kept.push_back(c.gp);
	if (kept.size() >= 2)
		return false;
	bool any = false;
	for (auto &c : m.cbs) {
		if (c.state == State::Next || (c.state == State::Wait && !ULONG_CMP_LT(c.gp, seq))) {
			c.state = State::Wait;
			c.gp = seq;
			any = true;
		}
	}
	return any;
}

struct Pool {
	std::vector<callback_head> heads = std::vector<callback_head>(4096);
	size_t used = 0;
	callback_head *get() { return &heads.at(used++); }
};

class SegcblistRandom : public ::testing::TestWithParam<unsigned> {};

// Random enqueue, entrain, advance, accelerate, extract/invoke, extract and
// reinsert, and merge of a second list, checked against the model after
// every step. Grace-period numbers start just before the wrap.
TEST_P(SegcblistRandom, MatchesModel)
{
	std::mt19937 rng(GetParam());
	Pool pool;
	rcu_segcblist l, other;
	Model m, mo;
	l.flags = other.flags = 0;
	rcu_segcblist_init(&l);
	rcu_segcblist_init(&other);
	unsigned long gp = (0UL - 40) << RCU_SEQ_CTR_SHIFT;
	host_log_take();

	for (int step = 0; step < 1500 && pool.used < pool.heads.size() - 8; step++) {
		SCOPED_TRACE(step);
		int op = rng() % 16;
		if (op < 5) {
			callback_head *cb = pool.get();
			rcu_segcblist_enqueue(&l, cb);
			m.cbs.push_back({ cb, State::Next, 0 });
		} else if (op == 5) {
			callback_head *cb = pool.get();
			bool want = m.len() != 0;
			State s = m.cbs.empty() ? State::Done : m.cbs.back().state;
			unsigned long g = m.cbs.empty() ? 0 : m.cbs.back().gp;
			ASSERT_EQ(rcu_segcblist_entrain(&l, cb), want);
			if (want)
				m.cbs.push_back({ cb, s, g });
			else
				pool.used--;
		} else if (op < 8) {
			// Numbers advance, occasionally lagging behind.
			unsigned long seq = gp - (rng() % 4 == 0 ? 4 : 0);
			rcu_segcblist_advance(&l, seq);
			model_advance(m, seq);
		} else if (op < 10) {
			unsigned long seq = rcu_seq_snap(&gp) + (rng() % 3) * 4;
			bool want = model_accelerate(m, seq);
			ASSERT_EQ(rcu_segcblist_accelerate(&l, seq), want);
		} else if (op == 10) {
			// A grace period starts or ends.
			gp = rcu_seq_state(gp) ? rcu_seq_endval(&gp) : gp + 1;
		} else if (op == 11) {
			// Invocation: extract the done batch, invoke, account.
			rcu_cblist batch;
			rcu_cblist_init(&batch);
			rcu_segcblist_extract_done_cbs(&l, &batch);
			long n = 0;
			while (n < (long)m.cbs.size() && m.cbs[n].state == State::Done)
				n++;
			ASSERT_EQ(rcu_cblist_n_cbs(&batch), n);
			m.cbs.erase(m.cbs.begin(), m.cbs.begin() + n);
			m.in_flight += n;
			check(l, m);
			for (long i = 0; i < n; i++)
				ASSERT_NE(rcu_cblist_dequeue(&batch), nullptr);
			EXPECT_EQ(rcu_cblist_dequeue(&batch), nullptr);
			rcu_segcblist_add_len(&l, -n);
			m.in_flight -= n;
		} else if (op == 12) {
			// Take the pending callbacks out and put them back: they lose
			// their numbers.
			rcu_cblist pend;
			rcu_cblist_init(&pend);
			rcu_segcblist_extract_pend_cbs(&l, &pend);
			rcu_segcblist_insert_pend_cbs(&l, &pend);
			for (auto &c : m.cbs)
				if (c.state != State::Done)
					c.state = State::Next;
		} else if (op == 13) {
			callback_head *cb = pool.get();
			rcu_segcblist_enqueue(&other, cb);
			mo.cbs.push_back({ cb, State::Next, 0 });
			if (rng() % 2) {
				unsigned long seq = rcu_seq_snap(&gp);
				ASSERT_EQ(rcu_segcblist_accelerate(&other, seq), model_accelerate(mo, seq));
			}
			if (rng() % 2) {
				rcu_segcblist_advance(&other, gp);
				model_advance(mo, gp);
			}
			check(other, mo);
		} else if (op == 14) {
			rcu_segcblist_merge(&l, &other);
			std::vector<ModelCb> done, pend;
			for (auto &c : mo.cbs)
				(c.state == State::Done ? done : pend).push_back(c);
			for (auto &c : pend)
				c.state = State::Next;
			m.cbs.insert(m.cbs.begin(), done.begin(), done.end());
			m.cbs.insert(m.cbs.end(), pend.begin(), pend.end());
			mo.cbs.clear();
			EXPECT_TRUE(rcu_segcblist_is_enabled(&other));
			EXPECT_EQ(rcu_segcblist_n_cbs(&other), 0);
			EXPECT_TRUE(rcu_segcblist_empty(&other));
			check(other, mo);
		} else {
			unsigned long next;
			bool pending = m.cbs.size() && !(m.cbs.back().state == State::Done);
			EXPECT_EQ(rcu_segcblist_pend_cbs(&l), pending);
			EXPECT_EQ(rcu_segcblist_ready_cbs(&l), m.cbs.size() && m.cbs.front().state == State::Done);
			EXPECT_EQ(rcu_segcblist_nextgp(&l, &next), pending);
		}
		check(l, m);
		if (HasFatalFailure())
			return;
	}
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SegcblistRandom, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

// A list with the given callbacks per segment and numbers for segments 1, 2.
struct Built {
	Pool pool;
	rcu_segcblist l;
	Model m;

	Built(int done, int wait, unsigned long wait_gp, int ready, unsigned long ready_gp, int next)
	{
		l.flags = 0;
		rcu_segcblist_init(&l);
		auto add = [&](int n, State s, unsigned long g) {
			for (int i = 0; i < n; i++) {
				callback_head *cb = pool.get();
				rcu_segcblist_enqueue(&l, cb);
				m.cbs.push_back({ cb, s, g });
			}
		};
		add(done, State::Done, 0);
		l.tails[RCU_DONE_TAIL] = l.tails[RCU_NEXT_TAIL];
		add(wait, State::Wait, wait_gp);
		l.tails[RCU_WAIT_TAIL] = l.tails[RCU_NEXT_TAIL];
		add(ready, State::Wait, ready_gp);
		l.tails[RCU_NEXT_READY_TAIL] = l.tails[RCU_NEXT_TAIL];
		add(next, State::Next, 0);
		l.seglen[RCU_DONE_TAIL] = done;
		l.seglen[RCU_WAIT_TAIL] = wait;
		l.seglen[RCU_NEXT_READY_TAIL] = ready;
		l.seglen[RCU_NEXT_TAIL] = next;
		l.gp_seq[RCU_WAIT_TAIL] = wait_gp;
		l.gp_seq[RCU_NEXT_READY_TAIL] = ready_gp;
	}
};

TEST(Segcblist, EntrainOnZeroCountQueuesNothingEvenWithAHead)
{
	Built b(0, 0, 0, 0, 0, 2);
	// The count says nothing is owned (e.g. while it is being recounted).
	atomic_long_set(&b.l.len, 0);
	callback_head extra;
	EXPECT_FALSE(rcu_segcblist_entrain(&b.l, &extra));
	EXPECT_EQ(b.l.seglen[RCU_NEXT_TAIL], 2);
	EXPECT_EQ(*b.l.tails[RCU_NEXT_TAIL], nullptr);
	EXPECT_NE(b.l.tails[RCU_NEXT_TAIL], &extra.next);
}

TEST(Segcblist, EntrainJoinsTheLastNonEmptySegment)
{
	// Callbacks only in segment 1: the entrained one waits for its number.
	Built b(1, 2, 8, 0, 0, 0);
	callback_head extra;
	ASSERT_TRUE(rcu_segcblist_entrain(&b.l, &extra));
	b.m.cbs.push_back({ &extra, State::Wait, 8 });
	check(b.l, b.m);
	EXPECT_EQ(b.l.tails[RCU_NEXT_TAIL], &extra.next);

	// Everything being invoked (count 1, list empty): it is ready at once.
	Built e(0, 0, 0, 0, 0, 0);
	rcu_segcblist_inc_len(&e.l);
	ASSERT_TRUE(rcu_segcblist_entrain(&e.l, &extra));
	EXPECT_EQ(e.l.seglen[RCU_DONE_TAIL], 1);
	EXPECT_TRUE(rcu_segcblist_ready_cbs(&e.l));
	EXPECT_EQ(rcu_segcblist_n_cbs(&e.l), 2);
}

TEST(Segcblist, AccelerateRefusesWhenSegmentTwoWaitsForAnEarlierNumber)
{
	Built b(0, 1, 4, 1, 8, 3);
	EXPECT_FALSE(rcu_segcblist_accelerate(&b.l, 12));
	check(b.l, b.m);
	EXPECT_EQ(b.l.seglen[RCU_NEXT_TAIL], 3);
}

TEST(Segcblist, AccelerateMergesLaterNumbersIntoTheFreeSegment)
{
	// Segment 2 waits for 16, later than 12: it merges with the new ones.
	Built b(1, 1, 4, 2, 16, 3);
	ASSERT_TRUE(rcu_segcblist_accelerate(&b.l, 12));
	ASSERT_TRUE(model_accelerate(b.m, 12));
	check(b.l, b.m);
	EXPECT_EQ(b.l.seglen[RCU_NEXT_READY_TAIL], 5);
	EXPECT_EQ(b.l.gp_seq[RCU_NEXT_READY_TAIL], 12UL);
	EXPECT_EQ(b.l.gp_seq[RCU_WAIT_TAIL], 4UL);

	// Nothing after the done segment: nothing to accelerate.
	Built d(2, 0, 0, 0, 0, 0);
	EXPECT_FALSE(rcu_segcblist_accelerate(&d.l, 12));
}

TEST(Segcblist, AdvanceCompletingSegmentOneMovesSegmentTwoDown)
{
	Built b(1, 2, 4, 3, 8, 1);
	rcu_segcblist_advance(&b.l, 4);
	model_advance(b.m, 4);
	check(b.l, b.m);
	EXPECT_EQ(b.l.seglen[RCU_DONE_TAIL], 3);
	EXPECT_EQ(b.l.seglen[RCU_WAIT_TAIL], 3);
	EXPECT_EQ(b.l.gp_seq[RCU_WAIT_TAIL], 8UL);
	EXPECT_EQ(b.l.seglen[RCU_NEXT_READY_TAIL], 0);
	EXPECT_EQ(b.l.seglen[RCU_NEXT_TAIL], 1);

	// Both complete: segments 1 and 2 become empty at the done tail.
	Built c(0, 2, 4, 3, 8, 1);
	rcu_segcblist_advance(&c.l, 8);
	EXPECT_EQ(c.l.seglen[RCU_DONE_TAIL], 5);
	EXPECT_EQ(c.l.tails[RCU_WAIT_TAIL], c.l.tails[RCU_DONE_TAIL]);
	EXPECT_EQ(c.l.tails[RCU_NEXT_READY_TAIL], c.l.tails[RCU_DONE_TAIL]);
}

TEST(Segcblist, AdvanceAcrossTheWrap)
{
	unsigned long before = (0UL - 1) << RCU_SEQ_CTR_SHIFT, after = 4;
	Built b(0, 1, before, 1, after, 0);
	rcu_segcblist_advance(&b.l, before);
	EXPECT_EQ(b.l.seglen[RCU_DONE_TAIL], 1);
	EXPECT_EQ(b.l.gp_seq[RCU_WAIT_TAIL], after);
	rcu_segcblist_advance(&b.l, 0);
	EXPECT_EQ(b.l.seglen[RCU_DONE_TAIL], 1);
	rcu_segcblist_advance(&b.l, after);
	EXPECT_EQ(b.l.seglen[RCU_DONE_TAIL], 2);
}

TEST(Segcblist, ExtractDoneWithoutReadyCallbacksLeavesTheTargetAlone)
{
	Built b(0, 2, 4, 0, 0, 1);
	rcu_cblist rcl;
	rcu_cblist_init(&rcl);
	rcl.len = 42;
	rcu_segcblist_extract_done_cbs(&b.l, &rcl);
	EXPECT_EQ(rcl.len, 42);
	EXPECT_EQ(rcl.head, nullptr);
	EXPECT_EQ(rcl.tail, &rcl.head);
	check(b.l, b.m);
}

TEST(Segcblist, ExtractDoneAndInsertBackRestoresTheList)
{
	Built b(2, 1, 4, 0, 0, 2);
	rcu_cblist rcl;
	rcu_cblist_init(&rcl);
	rcu_segcblist_extract_done_cbs(&b.l, &rcl);
	EXPECT_EQ(rcl.len, 2);
	EXPECT_EQ(rcu_segcblist_n_cbs(&b.l), 5); // still owned while invoked
	EXPECT_EQ(b.l.head, b.m.cbs[2].cb);
	rcu_segcblist_insert_done_cbs(&b.l, &rcl);
	EXPECT_EQ(rcl.head, nullptr);
	EXPECT_EQ(rcl.tail, &rcl.head);
	check(b.l, b.m);
}

TEST(Segcblist, MergeMovesEverythingAndCountsExactly)
{
	Built dst(1, 1, 4, 0, 0, 1);
	Built src(2, 1, 8, 1, 12, 1);
	long before = rcu_segcblist_n_cbs(&dst.l);
	rcu_segcblist_merge(&dst.l, &src.l);
	EXPECT_EQ(rcu_segcblist_n_cbs(&dst.l), before + 5);
	EXPECT_TRUE(rcu_segcblist_empty(&src.l));
	EXPECT_TRUE(rcu_segcblist_is_enabled(&src.l));
	EXPECT_EQ(rcu_segcblist_n_cbs(&src.l), 0);
	// Done callbacks in front, the pending ones at the end without numbers.
	EXPECT_EQ(dst.l.seglen[RCU_DONE_TAIL], 3);
	EXPECT_EQ(dst.l.head, src.m.cbs[0].cb);
	EXPECT_EQ(dst.l.seglen[RCU_NEXT_TAIL], 4);
	EXPECT_EQ(dst.l.tails[RCU_NEXT_TAIL], &src.m.cbs.back().cb->next);
}

TEST(Segcblist, FlagsDisableAndOffload)
{
	rcu_segcblist l;
	l.flags = SCB_RCU_CORE;
	rcu_segcblist_init(&l);
	EXPECT_EQ(l.flags, SCB_RCU_CORE | SCB_ENABLED);
	rcu_segcblist_offload(&l, true);
	EXPECT_TRUE(rcu_segcblist_is_offloaded(&l));
	EXPECT_TRUE(rcu_segcblist_test_flags(&l, SCB_OFFLOADED));
	rcu_segcblist_offload(&l, false);
	EXPECT_FALSE(rcu_segcblist_test_flags(&l, SCB_OFFLOADED));
	EXPECT_TRUE(rcu_segcblist_test_flags(&l, SCB_LOCKING));
	rcu_segcblist_disable(&l);
	EXPECT_FALSE(rcu_segcblist_is_enabled(&l));
	callback_head cb;
	EXPECT_EQ(rcu_segcblist_first_cb(&l), nullptr);
	EXPECT_EQ(rcu_segcblist_first_pend_cb(&l), nullptr);
	EXPECT_EQ(host_log_take().find("WARNING"), std::string::npos);

	// Disabling a list that still owns callbacks warns.
	rcu_segcblist_init(&l);
	rcu_segcblist_enqueue(&l, &cb);
	rcu_segcblist_disable(&l);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
}

TEST(Cblist, FifoAndFlushEnqueue)
{
	callback_head a, b, c;
	rcu_cblist s, d;
	rcu_cblist_init(&s);
	EXPECT_EQ(rcu_cblist_dequeue(&s), nullptr);
	a.next = b.next = nullptr;
	rcu_cblist_enqueue(&s, &a);
	rcu_cblist_enqueue(&s, &b);
	EXPECT_EQ(rcu_cblist_n_cbs(&s), 2);

	rcu_cblist_flush_enqueue(&d, &s, &c);
	EXPECT_EQ(d.len, 2);
	EXPECT_EQ(d.head, &a);
	EXPECT_EQ(d.tail, &b.next);
	EXPECT_EQ(s.len, 1);
	EXPECT_EQ(s.head, &c);
	EXPECT_EQ(s.tail, &c.next);
	EXPECT_EQ(c.next, nullptr);

	EXPECT_EQ(rcu_cblist_dequeue(&d), &a);
	EXPECT_EQ(rcu_cblist_dequeue(&d), &b);
	EXPECT_EQ(d.tail, &d.head);
	EXPECT_EQ(d.len, 0);

	// Flushing an empty list: the target is empty with its own tail.
	rcu_cblist e;
	rcu_cblist_init(&e);
	rcu_cblist_flush_enqueue(&d, &e, nullptr);
	EXPECT_EQ(d.head, nullptr);
	EXPECT_EQ(d.tail, &d.head);
	EXPECT_EQ(e.tail, &e.head);
}

} // namespace
