// The ticket lock under the raw spinlock: grants in request order, the
// ticket arithmetic on the lock word (wrap included), and the trylock forms,
// which undo their preparations when the lock is taken; the spin queue with
// a single member.
#include "kernel_test.h"
#include <atomic>
#include <thread>
#include <telvo/spinlock.h>
#include <telvo/osq_lock.h>
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>

namespace {

u32 word(const raw_spinlock_t &l) { return __atomic_load_n(&l.raw_lock.slock, __ATOMIC_RELAXED); }
u16 next_ticket(const raw_spinlock_t &l) { return (u16)(word(l) >> TICKET_SHIFT); }

// Each waiter has taken its ticket before the next one starts, so the
// tickets are handed out in thread order; the grants must follow it.
TEST(RawSpinlock, GrantsInRequestOrder)
{
	constexpr int waiters = 6, rounds = 3;
	static DEFINE_RAW_SPINLOCK(lock);

	for (int round = 0; round < rounds; round++) {
		std::vector<int> order;
		std::vector<std::thread> threads;

		raw_spin_lock(&lock);
		u16 first = next_ticket(lock);
		for (int i = 0; i < waiters; i++) {
			threads.emplace_back([&order, i] {
				raw_spin_lock(&lock);
				order.push_back(i);
				raw_spin_unlock(&lock);
			});
			while (next_ticket(lock) != (u16)(first + i + 1))
				std::this_thread::yield();
		}
		raw_spin_unlock(&lock);
		for (auto &t : threads)
			t.join();
		std::vector<int> want;
		for (int i = 0; i < waiters; i++)
			want.push_back(i);
		EXPECT_EQ(order, want) << "round " << round;
		EXPECT_FALSE(raw_spin_is_locked(&lock));
	}
}

// Exclusion under contention, and a balanced word afterwards.
TEST(RawSpinlock, ExcludesUnderContention)
{
	constexpr int threads = 4, iterations = 2000;
	static DEFINE_RAW_SPINLOCK(lock);
	static unsigned long counter;
	std::vector<std::thread> ts;

	counter = 0;
	for (int t = 0; t < threads; t++)
		ts.emplace_back([] {
			for (int i = 0; i < iterations; i++) {
				raw_spin_lock(&lock);
				unsigned long c = counter;
				__asm__ volatile("" ::: "memory");
				counter = c + 1;
				raw_spin_unlock(&lock);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(counter, (unsigned long)threads * iterations);
	EXPECT_EQ(word(lock), (u32)(threads * iterations) * 0x10001u);
}

// The word's value after each step: next in the high half, owner in the low
// one, each wrapping at 65536 without carrying into the other.
TEST(RawSpinlock, TicketArithmetic)
{
	static const struct {
		u32 before, locked, unlocked, trylocked, tryunlocked;
	} cases[] = {
		{ 0x00000000, 0x00010000, 0x00010001, 0x00020001, 0x00020002 },
		{ 0x12341234, 0x12351234, 0x12351235, 0x12361235, 0x12361236 },
		// next wraps, then owner does: neither touches the other half.
		{ 0xffffffff, 0x0000ffff, 0x00000000, 0x00010000, 0x00010001 },
		{ 0xfffefffe, 0xfffffffe, 0xffffffff, 0x0000ffff, 0x00000000 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.before);
		raw_spinlock_t lock;
		raw_spin_lock_init(&lock);
		lock.raw_lock.slock = c.before;

		raw_spin_lock(&lock);
		EXPECT_EQ(word(lock), c.locked);
		EXPECT_TRUE(raw_spin_is_locked(&lock));
		// A trylock on the held lock writes nothing.
		EXPECT_FALSE(raw_spin_trylock(&lock));
		EXPECT_EQ(word(lock), c.locked);
		raw_spin_unlock(&lock);
		EXPECT_EQ(word(lock), c.unlocked);
		EXPECT_FALSE(raw_spin_is_locked(&lock));

		// A trylock on the free lock takes the next ticket.
		ASSERT_TRUE(raw_spin_trylock(&lock));
		EXPECT_EQ(word(lock), c.trylocked);
		raw_spin_unlock(&lock);
		EXPECT_EQ(word(lock), c.tryunlocked);
	}
}

// Each trylock form on a free and on a held lock: what it changes while it
// holds the lock, and that a failure leaves everything as it was.
TEST(RawSpinlock, TrylockFormsUndoTheirPreparations)
{
	static const struct {
		const char *form;
		int (*trylock)(raw_spinlock_t *);
		void (*unlock)(raw_spinlock_t *);
		unsigned long preempt;
		unsigned long bh;
	} forms[] = {
		{ "trylock", _raw_spin_trylock, [](raw_spinlock_t *l) { raw_spin_unlock(l); }, PREEMPT_OFFSET, 0 },
		{ "trylock_bh", _raw_spin_trylock_bh, _raw_spin_unlock_bh, 0, SOFTIRQ_DISABLE_OFFSET },
	};
	static DEFINE_RAW_SPINLOCK(lock);

	for (const auto &f : forms) {
		for (bool outer : { false, true }) {
			SCOPED_TRACE(std::string(f.form) + (outer ? " inside preempt_disable" : ""));
			if (outer)
				preempt_disable();
			unsigned long preempt = preempt_count(), bh = softirq_count();

			ASSERT_EQ(f.trylock(&lock), 1);
			EXPECT_EQ(preempt_count(), preempt + f.preempt);
			EXPECT_EQ(softirq_count(), bh + f.bh);
			// Held by us: the second attempt fails and changes nothing.
			EXPECT_EQ(f.trylock(&lock), 0);
			EXPECT_EQ(preempt_count(), preempt + f.preempt);
			EXPECT_EQ(softirq_count(), bh + f.bh);
			f.unlock(&lock);
			EXPECT_EQ(preempt_count(), preempt);
			EXPECT_EQ(softirq_count(), bh);

			// Held by another thread.
			std::thread([] { raw_spin_lock(&lock); }).join();
			EXPECT_EQ(f.trylock(&lock), 0);
			EXPECT_EQ(preempt_count(), preempt);
			EXPECT_EQ(softirq_count(), bh);
			// Its holder has gone: release on its behalf.
			do_raw_spin_unlock(&lock);
			if (outer)
				preempt_enable();
		}
	}
}

// The interrupt-saving form restores exactly the state it found, also when
// interrupts were already masked.
TEST(RawSpinlock, IrqsaveRestoresTheStateItFound)
{
	static DEFINE_RAW_SPINLOCK(lock);

	for (bool masked : { false, true }) {
		SCOPED_TRACE(masked ? "masked before" : "unmasked before");
		unsigned long outer;
		local_irq_save(outer);
		if (!masked)
			local_irq_enable();
		unsigned long flags;
		raw_spin_lock_irqsave(&lock, flags);
		EXPECT_TRUE(irqs_disabled());
		EXPECT_EQ(preempt_count(), PREEMPT_OFFSET);
		raw_spin_unlock_irqrestore(&lock, flags);
		EXPECT_EQ(irqs_disabled(), masked);
		EXPECT_EQ(preempt_count(), 0UL);
		local_irq_restore(outer);
	}
}

TEST(OptimisticSpinQueue, SingleMemberTakesAndEmptiesTheQueue)
{
	static struct optimistic_spin_queue q = OSQ_LOCK_UNLOCKED;

	preempt_disable();
	EXPECT_FALSE(osq_is_locked(&q));
	EXPECT_TRUE(osq_lock(&q));
	EXPECT_EQ(atomic_read(&q.tail), (int)raw_smp_processor_id() + 1);
	osq_unlock(&q);
	EXPECT_FALSE(osq_is_locked(&q));
	preempt_enable();
}

} // namespace
