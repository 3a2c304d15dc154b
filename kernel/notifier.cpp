/*
 * Notifier chains. Writers publish with release stores and leave a removed
 * block's next pointer intact, so lock-free walkers always see a
 * well-formed list.
 */
#include <telvo/notifier.h>
#include <telvo/kdebug.h>
#include <telvo/rcupdate.h>
#include <telvo/atomic.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <telvo/guard.h>
#include <telvo/system_state.h>

namespace {
int notifier_chain_register(struct notifier_block **nl, struct notifier_block *n, bool unique_priority)
{
	while (*nl) {
		if (unlikely(*nl == n)) {
			WARN(1, "notifier callback %ps already registered", (void *)n->notifier_call);
			return -EEXIST;
		}
		if (n->priority > (*nl)->priority)
			break;
		if (n->priority == (*nl)->priority && unique_priority)
			return -EBUSY;
		nl = &(*nl)->next;
	}
	n->next = *nl;
	smp_store_release(nl, n);
	return 0;
}

int notifier_chain_unregister(struct notifier_block **nl, struct notifier_block *n)
{
	while (*nl) {
		if (*nl == n) {
			smp_store_release(nl, n->next);
			return 0;
		}
		nl = &(*nl)->next;
	}
	return -ENOENT;
}

// nr_to_call < 0: no limit. *nr_calls, when given, counts the calls made.
int notifier_call_chain(struct notifier_block **nl, unsigned long val, void *v, int nr_to_call, int *nr_calls)
{
	int ret = NOTIFY_DONE;
	struct notifier_block *nb = rcu_dereference_raw(*nl);

	while (nb && nr_to_call) {
		// Read first: the callback may unregister its own block.
		struct notifier_block *next_nb = rcu_dereference_raw(nb->next);
		ret = nb->notifier_call(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

// The refusing callback is not told to undo: only those before it are.
int notifier_call_chain_robust(struct notifier_block **nl, unsigned long val_up, unsigned long val_down, void *v)
{
	int ret, nr = 0;

	ret = notifier_call_chain(nl, val_up, v, -1, &nr);
	if (ret & NOTIFY_STOP_MASK)
		notifier_call_chain(nl, val_down, v, nr - 1, nullptr);
	return ret;
}

// Before the scheduler runs other tasks, no one can race the list.
bool chain_lock_needed(void) { return system_state != SYSTEM_BOOTING; }
} // namespace

extern "C" {

int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	Guard<spinlock_t> guard(&nh->lock);
	return notifier_chain_register(&nh->head, n, false);
}

int atomic_notifier_chain_register_unique_prio(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	Guard<spinlock_t> guard(&nh->lock);
	return notifier_chain_register(&nh->head, n, true);
}

int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	int ret;
	{
		Guard<spinlock_t> guard(&nh->lock);
		ret = notifier_chain_unregister(&nh->head, n);
	}
	// No walker may still stand on the block when the caller frees it.
	synchronize_rcu();
	return ret;
}

int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v)
{
	rcu_read_lock();
	int ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	rcu_read_unlock();
	return ret;
}

bool atomic_notifier_call_chain_is_empty(struct atomic_notifier_head *nh)
{
	return !rcu_access_pointer(nh->head);
}

int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_register(&nh->head, n, false);
}

int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_unregister(&nh->head, n);
}

int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up, unsigned long val_down,
				   void *v)
{
	return notifier_call_chain_robust(&nh->head, val_up, val_down, v);
}

} // extern "C"

namespace {
int blocking_register(struct blocking_notifier_head *nh, struct notifier_block *n, bool unique)
	__no_thread_safety_analysis
{
	if (!chain_lock_needed())
		return notifier_chain_register(&nh->head, n, unique);
	down_write(&nh->rwsem);
	int ret = notifier_chain_register(&nh->head, n, unique);
	up_write(&nh->rwsem);
	return ret;
}
} // namespace

extern "C" {

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	return blocking_register(nh, n, false);
}

int blocking_notifier_chain_register_unique_prio(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	return blocking_register(nh, n, true);
}

int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *n)
	__no_thread_safety_analysis
{
	if (!chain_lock_needed())
		return notifier_chain_unregister(&nh->head, n);
	down_write(&nh->rwsem);
	int ret = notifier_chain_unregister(&nh->head, n);
	up_write(&nh->rwsem);
	return ret;
}

int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	int ret = NOTIFY_DONE;

	// An empty chain takes no lock: the common case of a chain nobody joined.
	if (rcu_access_pointer(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
		up_read(&nh->rwsem);
	}
	return ret;
}

int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
					unsigned long val_down, void *v)
{
	int ret = NOTIFY_DONE;

	if (rcu_access_pointer(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain_robust(&nh->head, val_up, val_down, v);
		up_read(&nh->rwsem);
	}
	return ret;
}

void srcu_init_notifier_head(struct srcu_notifier_head *nh)
{
	mutex_init(&nh->mutex);
	if (init_srcu_struct(&nh->srcu) < 0)
		BUG();
	nh->head = nullptr;
}

int srcu_notifier_chain_register(struct srcu_notifier_head *nh, struct notifier_block *n)
	__no_thread_safety_analysis
{
	if (!chain_lock_needed())
		return notifier_chain_register(&nh->head, n, false);
	mutex_lock(&nh->mutex);
	int ret = notifier_chain_register(&nh->head, n, false);
	mutex_unlock(&nh->mutex);
	return ret;
}

int srcu_notifier_chain_unregister(struct srcu_notifier_head *nh, struct notifier_block *n)
	__no_thread_safety_analysis
{
	if (!chain_lock_needed())
		return notifier_chain_unregister(&nh->head, n);
	mutex_lock(&nh->mutex);
	int ret = notifier_chain_unregister(&nh->head, n);
	mutex_unlock(&nh->mutex);
	synchronize_srcu(&nh->srcu);
	return ret;
}

int srcu_notifier_call_chain(struct srcu_notifier_head *nh, unsigned long val, void *v)
{
	int idx = srcu_read_lock(&nh->srcu);
	WARN_ON_ONCE(idx & ~0x1);
	int ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	srcu_read_unlock(&nh->srcu, idx);
	return ret;
}

} // extern "C"

namespace {
constinit struct atomic_notifier_head die_chain = ATOMIC_NOTIFIER_INIT(die_chain);
} // namespace

extern "C" int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig)
{
	struct die_args args = { regs, str, err, trap, sig };
	return atomic_notifier_call_chain(&die_chain, val, &args);
}

extern "C" int register_die_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&die_chain, nb);
}

extern "C" int unregister_die_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&die_chain, nb);
}
