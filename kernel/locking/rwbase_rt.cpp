/*
 * The reader-writer base: readers count themselves in readers without any
 * lock while the reader bias is present; a writer takes the rt_mutex,
 * removes the bias and waits under wait_lock for the readers inside to
 * leave. Readers that find the bias gone queue on the rt_mutex behind the
 * writer, so a stream of readers cannot starve it.
 */
#include "rwbase_rt_common.h"
#include "rtmutex_common.h"
#include <telvo/errno.h>

namespace {

// The counter as the unsigned value the bias arithmetic works on.
unsigned int *readers_of(struct rwbase_rt *rwb) { return reinterpret_cast<unsigned int *>(&rwb->readers.counter); }

template <rwbase_flavour F> int rtmutex_lock_state(struct rt_mutex_base *rtm, unsigned int state)
{
	if constexpr (F == rwbase_flavour::rtlock) {
		rtlock_lock(rtm);
		return 0;
	} else {
		if (likely(rt_mutex_cmpxchg_acquire(rtm, nullptr, current)))
			return 0;
		return rt_mutex_slowlock(rtm, nullptr, state);
	}
}

template <rwbase_flavour F> int rtmutex_trylock(struct rt_mutex_base *rtm)
{
	if constexpr (F == rwbase_flavour::rtlock) {
		return rtlock_trylock(rtm);
	} else {
		if (likely(rt_mutex_cmpxchg_acquire(rtm, nullptr, current)))
			return 1;
		return rt_mutex_slowtrylock(rtm);
	}
}

template <rwbase_flavour F>
int rtmutex_slowlock_locked(struct rt_mutex_base *rtm, unsigned int state) __must_hold(&rtm->wait_lock)
{
	if constexpr (F == rwbase_flavour::rtlock) {
		rtlock_slowlock_locked(rtm);
		return 0;
	} else {
		return __rt_mutex_slowlock_locked(rtm, nullptr, state);
	}
}

// Held: wait_lock. Only here does a writer close the lock to readers.
bool __rwbase_write_trylock(struct rwbase_rt *rwb)
{
	if (__atomic_load_n(readers_of(rwb), __ATOMIC_ACQUIRE))
		return false;
	__atomic_store_n(readers_of(rwb), WRITER_BIAS, __ATOMIC_RELAXED);
	return true;
}

// A writer leaves: bias is WRITER_BIAS to release, one more to downgrade.
void __rwbase_write_unlock(struct rwbase_rt *rwb, unsigned int bias)
{
	struct rt_mutex_base *rtm = &rwb->rtmutex;
	unsigned long flags;

	raw_spin_lock_irqsave(&rtm->wait_lock, flags);
	// Pairs with the acquire of the reader fast path.
	(void)__atomic_add_fetch(readers_of(rwb), bias, __ATOMIC_RELEASE);
	raw_spin_unlock_irqrestore(&rtm->wait_lock, flags);
	rt_mutex_base_unlock(rtm);
}

// The last reader left while a writer waits: wake the writer.
void __rwbase_read_unlock(struct rwbase_rt *rwb, unsigned int state)
{
	struct rt_mutex_base *rtm = &rwb->rtmutex;
	struct task_struct *owner;
	DEFINE_RT_WAKE_Q(wqh);

	raw_spin_lock_irq(&rtm->wait_lock);
	// A writer that already gave up is woken for nothing; harmless.
	owner = rt_mutex_owner(rtm);
	if (owner) {
		if (state == TASK_RTLOCK_WAIT)
			wqh.rtlock_task = get_task_struct(owner);
		else
			wake_q_add(&wqh.head, owner);
	}
	// rt_mutex_wake_up_q enables preemption again after the wake-up.
	preempt_disable();
	raw_spin_unlock_irq(&rtm->wait_lock);
	rt_mutex_wake_up_q(&wqh);
}

} // namespace

template <rwbase_flavour F> int rwbase<F>::read_trylock(struct rwbase_rt *rwb)
{
	unsigned int r = __atomic_load_n(readers_of(rwb), __ATOMIC_RELAXED);

	while (r & READER_BIAS) {
		if (__atomic_compare_exchange_n(readers_of(rwb), &r, r + 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return 1;
	}
	return 0;
}

/*
 * A writer is about: queue on the rt_mutex it holds, from inside wait_lock
 * so the lock cannot change hands between the check and the queueing, and
 * come in when it is handed down.
 */
template <rwbase_flavour F> int rwbase<F>::read_lock(struct rwbase_rt *rwb, unsigned int state)
{
	struct rt_mutex_base *rtm = &rwb->rtmutex;
	int ret;

	if (read_trylock(rwb))
		return 0;

	raw_spin_lock_irq(&rtm->wait_lock);
	trace_contention_begin(rwb, LCB_F_RT | LCB_F_READ);
	ret = rtmutex_slowlock_locked<F>(rtm, state);
	if (!ret)
		(void)__atomic_add_fetch(readers_of(rwb), 1, __ATOMIC_RELAXED);
	raw_spin_unlock_irq(&rtm->wait_lock);
	if (!ret)
		rt_mutex_base_unlock(rtm);
	trace_contention_end(rwb, ret);
	return ret ? -EINTR : 0;
}

template <rwbase_flavour F> void rwbase<F>::read_unlock(struct rwbase_rt *rwb, unsigned int state)
{
	// Full ordering: the section is over before a writer can see 0.
	if (!__atomic_sub_fetch(readers_of(rwb), 1, __ATOMIC_SEQ_CST))
		__rwbase_read_unlock(rwb, state);
}

template <rwbase_flavour F> int rwbase<F>::write_lock(struct rwbase_rt *rwb, unsigned int state)
{
	struct rt_mutex_base *rtm = &rwb->rtmutex;
	unsigned long flags;

	if (rtmutex_lock_state<F>(rtm, state))
		return -EINTR;

	// New readers miss the fast path from here and queue behind us.
	(void)__atomic_sub_fetch(readers_of(rwb), READER_BIAS, __ATOMIC_SEQ_CST);

	raw_spin_lock_irqsave(&rtm->wait_lock, flags);
	if (__rwbase_write_trylock(rwb)) {
		raw_spin_unlock_irqrestore(&rtm->wait_lock, flags);
		return 0;
	}

	if constexpr (F == rwbase_flavour::rtlock)
		current_save_and_set_rtlock_wait_state();
	else
		set_current_state(state);
	trace_contention_begin(rwb, LCB_F_RT | LCB_F_WRITE);
	for (;;) {
		if constexpr (F == rwbase_flavour::rwsem) {
			if (signal_pending_state(state, current)) {
				__set_current_state(TASK_RUNNING);
				// Undo: the readers' fast path opens again.
				(void)__atomic_add_fetch(readers_of(rwb), READER_BIAS, __ATOMIC_RELEASE);
				raw_spin_unlock_irqrestore(&rtm->wait_lock, flags);
				rt_mutex_base_unlock(rtm);
				trace_contention_end(rwb, -EINTR);
				return -EINTR;
			}
		}
		if (__rwbase_write_trylock(rwb))
			break;
		raw_spin_unlock_irqrestore(&rtm->wait_lock, flags);
		if constexpr (F == rwbase_flavour::rtlock)
			schedule_rtlock();
		else
			schedule();
		raw_spin_lock_irqsave(&rtm->wait_lock, flags);
		set_current_state(F == rwbase_flavour::rtlock ? TASK_RTLOCK_WAIT : state);
	}
	if constexpr (F == rwbase_flavour::rtlock)
		current_restore_rtlock_saved_state();
	else
		__set_current_state(TASK_RUNNING);
	trace_contention_end(rwb, 0);
	raw_spin_unlock_irqrestore(&rtm->wait_lock, flags);
	return 0;
}

template <rwbase_flavour F> int rwbase<F>::write_trylock(struct rwbase_rt *rwb)
{
	struct rt_mutex_base *rtm = &rwb->rtmutex;
	unsigned long flags;

	if (!rtmutex_trylock<F>(rtm))
		return 0;

	(void)__atomic_sub_fetch(readers_of(rwb), READER_BIAS, __ATOMIC_SEQ_CST);
	raw_spin_lock_irqsave(&rtm->wait_lock, flags);
	if (__rwbase_write_trylock(rwb)) {
		raw_spin_unlock_irqrestore(&rtm->wait_lock, flags);
		return 1;
	}
	(void)__atomic_add_fetch(readers_of(rwb), READER_BIAS, __ATOMIC_RELEASE);
	raw_spin_unlock_irqrestore(&rtm->wait_lock, flags);
	rt_mutex_base_unlock(rtm);
	return 0;
}

template <rwbase_flavour F> void rwbase<F>::write_unlock(struct rwbase_rt *rwb)
{
	__rwbase_write_unlock(rwb, WRITER_BIAS);
}

template <rwbase_flavour F> void rwbase<F>::write_downgrade(struct rwbase_rt *rwb)
{
	__rwbase_write_unlock(rwb, WRITER_BIAS + 1);
}

template struct rwbase<rwbase_flavour::rwsem>;
template struct rwbase<rwbase_flavour::rtlock>;
