#pragma once
/*
 * Guard<Lock, Policy> holds a lock for a scope:
 *
 *	Guard<spinlock_t> guard(&zone->lock);
 *	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
 *	Guard<RcuRead> guard;
 *
 * The policy says how the lock is taken: Plain, Irq (interrupts off while
 * held, on after), IrqSave (interrupts off while held, restored after) or
 * Bh (bottom halves off while held). LockOps<Lock, Policy>, beside each
 * lock type, maps the pair onto the calls of that lock's own interface, so
 * a guard never depends on how a lock is built. A guard may drop its lock
 * early and take it again; it knows whether it holds the lock and releases
 * it at the end of its scope only then. Guards move (a function may hand
 * its held lock to the caller) but never copy.
 *
 * Code that takes a lock in one function and drops it in another calls the
 * lock's interface directly.
 */
#include <telvo/compiler.h>
#include <telvo/bug.h>
#include <telvo/thread_safety.h>

struct Plain {};
struct Irq {};
struct IrqSave {};
struct Bh {};

// Policies that keep nothing between taking and dropping the lock.
struct NoLockState {};

template <typename Lock, typename Policy> struct LockOps;

template <typename Lock, typename Policy = Plain> class __scoped_capability Guard {
	using Ops = LockOps<Lock, Policy>;

public:
	[[nodiscard]] explicit Guard(Lock *lock) __acquires(lock) __no_thread_safety_analysis : lock_(lock)
	{
		Ops::lock(lock_, state_);
		held_ = true;
	}
	// Sections without a lock object (an RCU reader, no preemption).
	[[nodiscard]] Guard() __no_thread_safety_analysis : lock_(nullptr)
	{
		static_assert(Ops::sectional, "this lock needs its object");
		Ops::lock(lock_, state_);
		held_ = true;
	}
	[[nodiscard]] Guard(Guard &&other) __no_thread_safety_analysis
		: lock_(other.lock_), state_(other.state_), held_(other.held_)
	{
		other.held_ = false;
	}
	Guard(const Guard &) = delete;
	Guard &operator=(const Guard &) = delete;
	Guard &operator=(Guard &&) = delete;

	~Guard() __releases() __no_thread_safety_analysis
	{
		if (held_)
			Ops::unlock(lock_, state_);
	}

	// Drops the lock before the end of the scope.
	void unlock() __releases() __no_thread_safety_analysis
	{
		if (WARN_ONCE(!held_, "guard drops a lock it does not hold\n"))
			return;
		held_ = false;
		Ops::unlock(lock_, state_);
	}

	// Takes the lock again after unlock().
	void lock() __acquires() __no_thread_safety_analysis
	{
		if (WARN_ONCE(held_, "guard takes a lock it already holds\n"))
			return;
		Ops::lock(lock_, state_);
		held_ = true;
	}

	bool held() const { return held_; }

private:
	Lock *lock_;
	[[no_unique_address]] typename Ops::State state_{};
	bool held_ = false;
};
