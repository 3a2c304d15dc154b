#pragma once
/*
 * Bottom halves (softirq processing) off for a section. On this kernel the
 * count belongs to the task and leaves the preemption count alone: a
 * section with bottom halves off stays preemptible.
 * TODO: the per-CPU softirq lock and the RCU read-side section of the
 * outermost disable, and running pending softirqs on the last enable, come
 * with softirqs.
 */
#include <telvo/compiler.h>
#include <telvo/preempt.h>

#if defined(__arm__)
// Out of line: the task record needs the lock types, which need this.
extern "C" {
void __local_bh_disable_ip(unsigned long ip, unsigned int cnt);
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
unsigned long softirq_count(void);
}
#else
// The host build counts per thread.
inline thread_local unsigned int host_softirq_disable_cnt;
static inline void __local_bh_disable_ip(unsigned long ip, unsigned int cnt) { host_softirq_disable_cnt += cnt; }
static inline void __local_bh_enable_ip(unsigned long ip, unsigned int cnt) { host_softirq_disable_cnt -= cnt; }
static inline unsigned long softirq_count(void) { return host_softirq_disable_cnt & SOFTIRQ_MASK; }
#endif

static inline void local_bh_disable(void) { __local_bh_disable_ip(_THIS_IP_, SOFTIRQ_DISABLE_OFFSET); }
static inline void local_bh_enable(void) { __local_bh_enable_ip(_THIS_IP_, SOFTIRQ_DISABLE_OFFSET); }
