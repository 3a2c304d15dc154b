#pragma once
// Preemption and interrupt-context tests.
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/irqflags.h>
#include <telvo/guard.h>

#define PREEMPT_OFFSET (1UL << 0)
#define PREEMPT_MASK (0xffUL << 0)
#define HARDIRQ_OFFSET (1UL << 16)
#define NMI_OFFSET (1UL << 20)
#define SOFTIRQ_OFFSET (1UL << 8)
#define HARDIRQ_MASK (0xfUL << 16)
#define NMI_MASK (0xfUL << 20)
#define SOFTIRQ_MASK (0xffUL << 8)
// One bottom-half disable; the count lives apart from the preemption count.
#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET)

#if defined(__arm__)
#include <asm/thread_info.h>

// The count lives in the current thread's information; interrupt and NMI
// entry raise it, and so do preempt_disable and every raw spinlock held.
static __always_inline unsigned long preempt_count(void)
{
	return (unsigned int)READ_ONCE(current_thread_info()->preempt_count);
}
static __always_inline void preempt_count_add(int val)
{
	current_thread_info()->preempt_count += val;
	barrier();
}
static __always_inline void preempt_count_sub(int val)
{
	barrier();
	current_thread_info()->preempt_count -= val;
}
// Drops one level; true when that reaches 0 with a reschedule pending.
static __always_inline bool preempt_count_dec_and_test(void)
{
	struct thread_info *ti = current_thread_info();
	int count = READ_ONCE(ti->preempt_count) - 1;

	// Volatile both: the flags are read after the count is stored, so
	// that a request raised by an interrupt in between is not missed.
	WRITE_ONCE(ti->preempt_count, count);
	return !count && (READ_ONCE(ti->flags) & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY));
}
// A reschedule, immediate or lazy, is pending for the current task.
static __always_inline bool need_resched(void)
{
	return READ_ONCE(current_thread_info()->flags) & (_TIF_NEED_RESCHED | _TIF_NEED_RESCHED_LAZY);
}
#else
// The host build counts per thread: each host thread plays a task. It has
// no scheduler, so no reschedule is ever pending.
inline thread_local unsigned long host_preempt_count;
static inline unsigned long preempt_count(void) { return host_preempt_count; }
static inline void preempt_count_add(int val) { host_preempt_count += (unsigned long)val; }
static inline void preempt_count_sub(int val) { host_preempt_count -= (unsigned long)val; }
static inline bool need_resched(void) { return false; }
static inline bool preempt_count_dec_and_test(void) { return !--host_preempt_count && need_resched(); }
#endif

extern "C" {
// Called when the count drops to 0 with a reschedule pending.
void preempt_schedule(void);
// Nestable: the task stays on its CPU but remains preemptible.
void migrate_disable(void);
void migrate_enable(void);
}

/*
 * Context queries. The softirq part belongs to the task (softirq_count, in
 * <telvo/bottom_half.h>): bottom halves off and softirq serving leave the
 * preemption count alone on this kernel.
 */
#define in_nmi() (preempt_count() & NMI_MASK)
#define in_hardirq() (preempt_count() & HARDIRQ_MASK)
#define in_softirq() (softirq_count())
#define in_serving_softirq() (softirq_count() & SOFTIRQ_OFFSET)
#define in_interrupt() ((preempt_count() & (NMI_MASK | HARDIRQ_MASK)) || softirq_count())
#define in_task() (!(preempt_count() & (NMI_MASK | HARDIRQ_MASK)) && !(softirq_count() & SOFTIRQ_OFFSET))
#define preemptible() (preempt_count() == 0 && !irqs_disabled())

static __always_inline void preempt_disable(void)
{
	preempt_count_add(PREEMPT_OFFSET);
	barrier();
}
// Drops the count without acting on a reschedule that came due.
static __always_inline void preempt_enable_no_resched(void)
{
	barrier();
	preempt_count_sub(PREEMPT_OFFSET);
}
static __always_inline void preempt_enable(void)
{
	barrier();
	if (unlikely(preempt_count_dec_and_test()))
		preempt_schedule();
}

// Guard<NoPreempt>: preemption off for a scope.
struct __capability("preemption") NoPreempt {};
template <> struct LockOps<NoPreempt, Plain> {
	using State = NoLockState;
	static constexpr bool sectional = true;
	static void lock(NoPreempt *, State &) { preempt_disable(); }
	static void unlock(NoPreempt *, State &) { preempt_enable(); }
};

// A processor relax step for busy-wait loops.
static inline void cpu_relax(void)
{
#if defined(__arm__)
	__asm__ volatile("dmb ish\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop" ::: "memory");
#else
	barrier();
#endif
}
