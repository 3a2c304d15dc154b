#pragma once
/*
 * Sleepable RCU domains. TODO: real SRCU with per-domain grace periods;
 * until it comes, a domain's readers and grace periods are classic RCU's.
 */
#include <telvo/rcupdate.h>

struct srcu_struct {
	int initialised;
};

[[nodiscard]] static inline int init_srcu_struct(struct srcu_struct *ssp)
{
	ssp->initialised = 1;
	return 0;
}
static inline int srcu_read_lock(struct srcu_struct *ssp)
{
	(void)ssp;
	rcu_read_lock();
	return 0;
}
static inline void srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	(void)ssp;
	(void)idx;
	rcu_read_unlock();
}
static inline void synchronize_srcu(struct srcu_struct *ssp)
{
	(void)ssp;
	synchronize_rcu();
}
