#pragma once
// Host stand-ins for the processor barriers: compiler fences.

static inline void isb(void)
{
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
}

static inline void dmb_ishst(void)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
}
