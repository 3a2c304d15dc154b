// The rules the stand-in locks enforce, on the processor: a sleeping lock
// taken where its holder could not sleep is reported once, with a trace;
// raw spinlocks count preemption; lock assertions check.
#include "ktest.h"
#include "ktest_oops.h"
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/semaphore.h>
#include <telvo/debug_locks.h>
#include <telvo/preempt.h>
#include <telvo/printk.h>
#include <telvo/string.h>

namespace {

DEFINE_SPINLOCK(ktest_sleeping_lock);
DEFINE_MUTEX(ktest_mutex);
DEFINE_SEMAPHORE(ktest_sem);
DEFINE_RAW_SPINLOCK(ktest_raw_lock);

// Runs fn with lock debugging on and a fresh count; gives the number of
// broken rules and how many reports (warnings) the log got, then puts the
// debugging state back, so the harness sees no broken rule.
struct lock_report {
	unsigned int breaks;
	int warnings;
	u64 log_start;
};

lock_report provoke(void (*fn)(void))
{
	int saved_debug_locks = debug_locks;
	int saved_printk[4];
	unsigned int breaks = READ_ONCE(lock_rule_breaks);
	lock_report r = { 0, 0, log_next_seq() };

	// A report makes the console verbose.
	memcpy(saved_printk, console_printk, sizeof(saved_printk));
	debug_locks = 1;
	fn();
	r.breaks = READ_ONCE(lock_rule_breaks) - breaks;
	r.warnings = log_count_from(r.log_start, "WARNING:");
	WRITE_ONCE(lock_rule_breaks, breaks);
	debug_locks = saved_debug_locks;
	memcpy(console_printk, saved_printk, sizeof(saved_printk));
	return r;
}

void spin_lock_twice_irqs_off(void)
{
	unsigned long flags;

	local_irq_save(flags);
	for (int i = 0; i < 2; i++) {
		spin_lock(&ktest_sleeping_lock);
		spin_unlock(&ktest_sleeping_lock);
	}
	local_irq_restore(flags);
}

} // namespace

KTEST(locking, sleeping_lock_with_irqs_off_warns_once)
{
	lock_report r = provoke(spin_lock_twice_irqs_off);

	// Both are counted; only the first is reported, with its trace.
	KEXPECT_EQ(r.breaks, 2u);
	KEXPECT_EQ(r.warnings, 1);
	KEXPECT_EQ(log_count_from(r.log_start, "sleeping lock ktest_sleeping_lock taken with interrupts off"), 1);
	// The stack trace follows.
	KEXPECT_TRUE(log_has_from(r.log_start, " from 0x"));
}

KTEST(locking, allowed_contexts_are_quiet)
{
	lock_report r = provoke([] {
		// Start-up's own interrupt mask does not count, nor does a
		// trylock, which never sleeps.
		spin_lock(&ktest_sleeping_lock);
		mutex_lock(&ktest_mutex);
		down(&ktest_sem);
		up(&ktest_sem);
		mutex_unlock(&ktest_mutex);
		spin_unlock(&ktest_sleeping_lock);
		unsigned long flags;
		raw_spin_lock_irqsave(&ktest_raw_lock, flags);
		if (spin_trylock(&ktest_sleeping_lock))
			spin_unlock(&ktest_sleeping_lock);
		raw_spin_unlock_irqrestore(&ktest_raw_lock, flags);
	});

	KEXPECT_EQ(r.breaks, 0u);
	KEXPECT_EQ(r.warnings, 0);
}

// Each sleeping lock type in each forbidden context: counted every time,
// the message names the lock and the context.
KTEST(locking, forbidden_contexts_name_lock_and_context)
{
	static const struct {
		void (*fn)(void);
		const char *message;
	} cases[] = {
		{ [] {
			  raw_spin_lock(&ktest_raw_lock);
			  mutex_lock(&ktest_mutex);
			  mutex_unlock(&ktest_mutex);
			  raw_spin_unlock(&ktest_raw_lock);
		  },
		  "sleeping lock ktest_mutex taken under a raw spinlock" },
		{ [] {
			  preempt_count_add(HARDIRQ_OFFSET);
			  down(&ktest_sem);
			  up(&ktest_sem);
			  preempt_count_sub(HARDIRQ_OFFSET);
		  },
		  "sleeping lock ktest_sem taken in interrupt" },
		{ [] {
			  unsigned long flags, sflags;
			  raw_spin_lock_irqsave(&ktest_raw_lock, flags);
			  spin_lock_irqsave(&ktest_sleeping_lock, sflags);
			  spin_unlock_irqrestore(&ktest_sleeping_lock, sflags);
			  raw_spin_unlock_irqrestore(&ktest_raw_lock, flags);
		  },
		  "sleeping lock ktest_sleeping_lock taken under a raw spinlock" },
		{ [] {
			  unsigned long flags;
			  local_irq_save(flags);
			  mutex_lock(&ktest_mutex);
			  mutex_unlock(&ktest_mutex);
			  local_irq_restore(flags);
		  },
		  "sleeping lock ktest_mutex taken with interrupts off" },
	};

	for (const auto &c : cases) {
		lock_report r = provoke(c.fn);
		KEXPECT_EQ(r.breaks, 1u);
		KEXPECT_EQ(r.warnings, 1);
		if (!log_has_from(r.log_start, c.message))
			ktest_fail(test, __FILE__, __LINE__, "no \"%s\"", c.message);
	}
}

KTEST(locking, raw_spinlocks_count_preemption)
{
	unsigned long base = preempt_count();

	raw_spin_lock(&ktest_raw_lock);
	KEXPECT_EQ(preempt_count(), base + 1);
	// A failed trylock leaves the count as it was.
	KEXPECT_FALSE(raw_spin_trylock(&ktest_raw_lock));
	KEXPECT_EQ(preempt_count(), base + 1);
	raw_spin_unlock(&ktest_raw_lock);
	KEXPECT_EQ(preempt_count(), base);

	// Sleeping locks leave it alone: their holders stay preemptible.
	{
		Guard<spinlock_t> guard(&ktest_sleeping_lock);
		Guard<mutex> mguard(&ktest_mutex);
		KEXPECT_EQ(preempt_count(), base);
	}
	{
		Guard<raw_spinlock_t, IrqSave> guard(&ktest_raw_lock);
		KEXPECT_EQ(preempt_count(), base + 1);
		KEXPECT_TRUE(irqs_disabled());
	}
	KEXPECT_EQ(preempt_count(), base);
}

KTEST(locking, assert_held_reports_an_unheld_lock)
{
	lock_report r = provoke([] {
		spin_lock(&ktest_sleeping_lock);
		lockdep_assert_held(&ktest_sleeping_lock);
		spin_unlock(&ktest_sleeping_lock);
		lockdep_assert_held(&ktest_sleeping_lock);
	});

	KEXPECT_EQ(r.breaks, 1u);
	KEXPECT_EQ(r.warnings, 1);
	KEXPECT_TRUE(log_has_from(r.log_start, "lock &ktest_sleeping_lock not held"));
}
