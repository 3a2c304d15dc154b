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

namespace {
int notifier_chain_register(struct notifier_block **nl, struct notifier_block *n)
{
	while (*nl) {
		if (unlikely(*nl == n)) {
			WARN(1, "notifier callback %ps already registered", (void *)n->notifier_call);
			return -EEXIST;
		}
		if (n->priority > (*nl)->priority)
			break;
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

int notifier_call_chain(struct notifier_block **nl, unsigned long val, void *v, int nr_to_call)
{
	int ret = NOTIFY_DONE;
	struct notifier_block *nb = rcu_dereference_raw(*nl);

	while (nb && nr_to_call) {
		// Read first: the callback may unregister its own block.
		struct notifier_block *next_nb = rcu_dereference_raw(nb->next);
		ret = nb->notifier_call(nb, val, v);
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}
} // namespace

extern "C" int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	Guard<spinlock_t> guard(&nh->lock);
	return notifier_chain_register(&nh->head, n);
}

extern "C" int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *n)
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

extern "C" int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v)
{
	rcu_read_lock();
	int ret = notifier_call_chain(&nh->head, val, v, -1);
	rcu_read_unlock();
	return ret;
}

extern "C" bool atomic_notifier_call_chain_is_empty(struct atomic_notifier_head *nh)
{
	return !rcu_access_pointer(nh->head);
}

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
