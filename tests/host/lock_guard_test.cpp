// The lock guard and the lock rules: a guard releases on every path and
// restores what its policy changed; a sleeping lock taken where its holder
// could not sleep is reported once. Every host test is also checked for
// broken lock rules and for lock state it leaves behind.
#include "kernel_test.h"
#include <string>
#include <algorithm>
#include <utility>
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/semaphore.h>
#include <telvo/rcupdate.h>
#include <telvo/preempt.h>
#include <telvo/bottom_half.h>
#include <telvo/debug_locks.h>
#include <telvo/printk.h>

namespace {

// Fails any test that broke a lock rule (reported or not) or left this
// thread with interrupts masked, preemption or bottom halves disabled.
class LockRuleCheck : public ::testing::EmptyTestEventListener {
	unsigned int breaks_ = 0;

	void OnTestStart(const ::testing::TestInfo &) override { breaks_ = lock_rule_breaks; }
	void OnTestEnd(const ::testing::TestInfo &) override
	{
		if (lock_rule_breaks != breaks_)
			ADD_FAILURE() << "broke a lock rule " << lock_rule_breaks - breaks_ << " times";
		if (preempt_count() || softirq_count() || irqs_disabled()) {
			ADD_FAILURE() << "left preempt count " << preempt_count() << ", bottom halves "
				      << softirq_count() << ", interrupts " << (irqs_disabled() ? "off" : "on");
			// The next test starts clean.
			host_preempt_count = 0;
			host_softirq_disable_cnt = 0;
			host_irq_flags = 0;
		}
	}
};

const bool lock_rule_check_installed = [] {
	::testing::UnitTest::GetInstance()->listeners().Append(new LockRuleCheck);
	return true;
}();

struct LockState {
	bool irqs_off;
	unsigned long preempt;
	unsigned long bh;
	bool operator==(const LockState &) const = default;
};

LockState now() { return { irqs_disabled(), preempt_count(), softirq_count() }; }

std::string show(const LockState &s)
{
	return std::string("irqs ") + (s.irqs_off ? "off" : "on") + ", preempt " + std::to_string(s.preempt) +
	       ", bh " + std::to_string(s.bh);
}

template <typename L> bool held(L *l) { return lock_is_held(l); }

// What each policy must change while the guard holds the lock, starting
// from interrupts on or off, and that all is back afterwards.
template <typename L, typename P> void check_policy(L *lock, bool irqs_off_before, LockState expect_held,
						    LockState expect_after, const char *what)
{
	SCOPED_TRACE(std::string(what) + (irqs_off_before ? ", interrupts off before" : ", interrupts on before"));
	unsigned long flags;
	local_irq_save(flags);
	if (!irqs_off_before)
		local_irq_enable();
	{
		Guard<L, P> guard(lock);
		EXPECT_TRUE(held(lock));
		EXPECT_EQ(now(), expect_held) << show(now());
		guard.unlock();
		EXPECT_FALSE(held(lock));
		EXPECT_EQ(now(), expect_after) << show(now());
		guard.lock();
		EXPECT_EQ(now(), expect_held) << show(now());
	}
	EXPECT_FALSE(held(lock));
	EXPECT_EQ(now(), expect_after) << show(now());
	local_irq_restore(flags);
}

TEST(LockGuard, EachPolicyRestoresInterruptPreemptAndBottomHalfState)
{
	static DEFINE_RAW_SPINLOCK(raw);
	static DEFINE_SPINLOCK(spin);
	static DEFINE_MUTEX(m);
	const unsigned long BH = SOFTIRQ_DISABLE_OFFSET;

	for (bool off : { false, true }) {
		// Raw spinlocks: preemption off while held.
		check_policy<raw_spinlock_t, Plain>(&raw, off, { off, 1, 0 }, { off, 0, 0 }, "raw plain");
		check_policy<raw_spinlock_t, IrqSave>(&raw, off, { true, 1, 0 }, { off, 0, 0 }, "raw irqsave");
		check_policy<raw_spinlock_t, Bh>(&raw, off, { off, 0, BH }, { off, 0, 0 }, "raw bh");
		// Sleeping locks: the holder stays preemptible, interrupts stay
		// as they were.
		check_policy<spinlock_t, Plain>(&spin, false, { false, 0, 0 }, { false, 0, 0 }, "spin plain");
		check_policy<spinlock_t, IrqSave>(&spin, false, { false, 0, 0 }, { false, 0, 0 }, "spin irqsave");
		check_policy<spinlock_t, Irq>(&spin, false, { false, 0, 0 }, { false, 0, 0 }, "spin irq");
		check_policy<spinlock_t, Bh>(&spin, false, { false, 0, BH }, { false, 0, 0 }, "spin bh");
		check_policy<mutex, Plain>(&m, false, { false, 0, 0 }, { false, 0, 0 }, "mutex");
	}
	// The interrupt-disabling form turns interrupts on when it is done.
	check_policy<raw_spinlock_t, Irq>(&raw, false, { true, 1, 0 }, { false, 0, 0 }, "raw irq");
}

TEST(LockGuard, SectionsWithoutALockObject)
{
	{
		Guard<RcuRead, Bh> guard;
		EXPECT_EQ(softirq_count(), (unsigned long)SOFTIRQ_DISABLE_OFFSET);
		guard.unlock();
		EXPECT_EQ(softirq_count(), 0UL);
		guard.lock();
	}
	EXPECT_EQ(softirq_count(), 0UL);
	{
		Guard<RcuRead> guard;
		Guard<NoPreempt> nopreempt;
		EXPECT_TRUE(guard.held() && nopreempt.held());
	}
}

// A guard handed out of the function that took the lock.
Guard<spinlock_t> take(spinlock_t *lock)
{
	Guard<spinlock_t> guard(lock);
	return guard;
}

// Gives up early on some inputs; the guard releases on every return.
int early_return(spinlock_t *lock, int v)
{
	Guard<spinlock_t> guard(lock);
	if (v < 0)
		return -1;
	if (v == 0) {
		guard.unlock();
		return 0;
	}
	return v;
}

TEST(LockGuard, ReleasesOnEveryPath)
{
	static DEFINE_SPINLOCK(lock);

	// Scope end.
	{
		Guard<spinlock_t> guard(&lock);
		EXPECT_TRUE(guard.held());
		EXPECT_TRUE(spin_is_locked(&lock));
	}
	EXPECT_FALSE(spin_is_locked(&lock));

	// Early unlock, then the scope ends without the lock.
	{
		Guard<spinlock_t> guard(&lock);
		guard.unlock();
		EXPECT_FALSE(guard.held());
		EXPECT_FALSE(spin_is_locked(&lock));
		// Somebody else may take it meanwhile.
		EXPECT_TRUE(spin_trylock(&lock));
		spin_unlock(&lock);
	}
	EXPECT_FALSE(spin_is_locked(&lock));

	// Unlock and relock, several times.
	{
		Guard<spinlock_t> guard(&lock);
		for (int i = 0; i < 3; i++) {
			guard.unlock();
			EXPECT_FALSE(spin_is_locked(&lock));
			guard.lock();
			EXPECT_TRUE(guard.held());
			EXPECT_TRUE(spin_is_locked(&lock));
		}
	}
	EXPECT_FALSE(spin_is_locked(&lock));

	// Early returns with and without the lock.
	for (int v : { -5, 0, 7 }) {
		EXPECT_EQ(early_return(&lock, v), v < 0 ? -1 : v);
		EXPECT_FALSE(spin_is_locked(&lock)) << v;
	}

	// Moved out of a function and into another guard: released once, by
	// the last owner.
	{
		Guard<spinlock_t> outer = take(&lock);
		EXPECT_TRUE(outer.held());
		EXPECT_TRUE(spin_is_locked(&lock));
		{
			Guard<spinlock_t> inner(std::move(outer));
			EXPECT_FALSE(outer.held());
			EXPECT_TRUE(inner.held());
		}
		EXPECT_FALSE(spin_is_locked(&lock));
	}
	EXPECT_FALSE(spin_is_locked(&lock));
}

TEST(LockGuard, MisuseWarnsWithoutTouchingTheLock)
{
	static DEFINE_SPINLOCK(lock);
	host_log_take();
	{
		Guard<spinlock_t> guard(&lock);
		guard.unlock();
		spin_lock(&lock); // somebody else's hold
		guard.unlock();
		EXPECT_TRUE(spin_is_locked(&lock));
		spin_unlock(&lock);
		guard.lock();
		guard.lock();
		EXPECT_TRUE(guard.held());
	}
	EXPECT_FALSE(spin_is_locked(&lock));
	std::string log = host_log_take();
	EXPECT_NE(log.find("guard drops a lock it does not hold"), std::string::npos) << log;
	EXPECT_NE(log.find("guard takes a lock it already holds"), std::string::npos) << log;
}

// Runs fn with lock debugging on; returns the rules it broke and the log,
// and puts the counters back for the per-test check.
std::pair<unsigned int, std::string> provoke(void (*fn)())
{
	int saved = debug_locks;
	int saved_printk[4];
	unsigned int breaks = lock_rule_breaks;
	// A report makes the console verbose.
	std::copy(console_printk, console_printk + 4, saved_printk);
	debug_locks = 1;
	host_log_take();
	fn();
	std::pair<unsigned int, std::string> r(lock_rule_breaks - breaks, host_log_take());
	lock_rule_breaks = breaks;
	debug_locks = saved;
	std::copy(saved_printk, saved_printk + 4, console_printk);
	return r;
}

int count_of(const std::string &log, const std::string &what)
{
	int n = 0;
	for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1))
		n++;
	return n;
}

DEFINE_SPINLOCK(sleeping);
DEFINE_MUTEX(sleeping_mutex);
DEFINE_SEMAPHORE(sleeping_sem);
DEFINE_RAW_SPINLOCK(spinning);

TEST(LockRules, SleepingLockWhereItsHolderCouldNotSleep)
{
	struct {
		const char *what;
		void (*fn)();
		unsigned int breaks;
		const char *message;
	} cases[] = {
		{ "interrupts on", [] {
			  Guard<spinlock_t, IrqSave> a(&sleeping);
			  Guard<mutex> b(&sleeping_mutex);
			  down(&sleeping_sem);
			  up(&sleeping_sem);
		  },
		  0, nullptr },
		{ "interrupts off, twice", [] {
			  unsigned long flags;
			  local_irq_save(flags);
			  for (int i = 0; i < 2; i++) {
				  spin_lock(&sleeping);
				  spin_unlock(&sleeping);
			  }
			  local_irq_restore(flags);
		  },
		  2, "sleeping lock sleeping taken with interrupts off\n" },
		{ "under a raw spinlock", [] {
			  Guard<raw_spinlock_t> raw(&spinning);
			  Guard<mutex> m(&sleeping_mutex);
		  },
		  1, "sleeping lock sleeping_mutex taken under a raw spinlock\n" },
		{ "raw spinlock with interrupts saved", [] {
			  Guard<raw_spinlock_t, IrqSave> raw(&spinning);
			  down(&sleeping_sem);
			  up(&sleeping_sem);
		  },
		  1, "sleeping lock sleeping_sem taken under a raw spinlock\n" },
		{ "in interrupt", [] {
			  preempt_count_add(HARDIRQ_OFFSET);
			  spin_lock(&sleeping);
			  spin_unlock(&sleeping);
			  preempt_count_sub(HARDIRQ_OFFSET);
		  },
		  1, "sleeping lock sleeping taken in interrupt\n" },
		{ "trylocks never sleep", [] {
			  Guard<raw_spinlock_t, IrqSave> raw(&spinning);
			  if (spin_trylock(&sleeping))
				  spin_unlock(&sleeping);
			  if (mutex_trylock(&sleeping_mutex))
				  mutex_unlock(&sleeping_mutex);
			  if (!down_trylock(&sleeping_sem))
				  up(&sleeping_sem);
		  },
		  0, nullptr },
		{ "bottom halves off", [] {
			  Guard<spinlock_t, Bh> bh(&sleeping);
			  Guard<mutex> m(&sleeping_mutex);
		  },
		  0, nullptr },
	};
	for (auto &c : cases) {
		auto [breaks, log] = provoke(c.fn);
		EXPECT_EQ(breaks, c.breaks) << c.what;
		EXPECT_EQ(count_of(log, "WARNING:"), c.breaks ? 1 : 0) << c.what << ": " << log;
		if (c.message)
			EXPECT_EQ(count_of(log, c.message), 1) << c.what << ": " << log;
	}
}

TEST(LockRules, AssertHeld)
{
	auto [breaks, log] = provoke([] {
		Guard<spinlock_t> guard(&sleeping);
		lockdep_assert_held(&sleeping);
		guard.unlock();
		lockdep_assert_held(&sleeping);
		lockdep_assert_held(&sleeping_mutex);
	});
	EXPECT_EQ(breaks, 2u);
	EXPECT_EQ(count_of(log, "lock &sleeping not held\n"), 1) << log;
}

// Names come from the definition or the initialisation.
TEST(LockRules, LocksAreNamed)
{
	struct holder {
		spinlock_t lock;
		struct mutex m;
		struct semaphore sem;
	} h;
	spin_lock_init(&h.lock);
	mutex_init(&h.m);
	sema_init(&h.sem, 1);
	EXPECT_STREQ(lock_name(&h.lock), "&h.lock");
	EXPECT_STREQ(lock_name(&h.m.rtmutex.wait_lock), "&h.m");
	EXPECT_STREQ(lock_name(&h.sem.lock), "&h.sem");
	EXPECT_STREQ(lock_name(&sleeping), "sleeping");
	EXPECT_STREQ(lock_name(&sleeping_sem.lock), "sleeping_sem");
	raw_spinlock_t zeroed = {};
	EXPECT_STREQ(lock_name(&zeroed), "(unnamed)");
}

} // namespace

namespace {

// RCU callbacks run in task context and may take sleeping locks.
TEST(LockRules, RcuCallbacksMayTakeSleepingLocks)
{
	static struct callback_head head;
	static bool ran;
	ran = false;
	call_rcu(&head, [](struct callback_head *) {
		Guard<mutex> guard(&sleeping_mutex);
		ran = true;
	});
	auto [breaks, log] = provoke([] { rcu_barrier(); });
	EXPECT_TRUE(ran);
	EXPECT_EQ(breaks, 0u) << log;
}

} // namespace
