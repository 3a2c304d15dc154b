// Reference-counted lists whose walkers survive concurrent deletion.
#include <telvo/klist.h>
#include <telvo/sched.h>
#include <telvo/wait.h>
#include <telvo/kthread.h>
#include <telvo/bug.h>

// Bit 0 of n_klist marks a dead node, so lists must be at least 2-aligned.
static_assert(alignof(struct klist) >= 2, "klist pointers carry the dead mark in bit 0");

struct klist_waiter {
	struct list_head list;
	struct klist_node *node;
	struct task_struct *process;
	int woken;
};

extern "C" {
DEFINE_SPINLOCK(klist_remove_lock);
LIST_HEAD(klist_remove_waiters);
}

namespace {

constexpr uintptr_t KNODE_DEAD = 1;

struct klist *knode_klist(const struct klist_node *knode)
{
	return (struct klist *)((uintptr_t)READ_ONCE(knode->n_klist) & ~KNODE_DEAD);
}

bool knode_dead(const struct klist_node *knode)
{
	return (uintptr_t)READ_ONCE(knode->n_klist) & KNODE_DEAD;
}

void knode_set_klist(struct klist_node *knode, struct klist *klist)
{
	WRITE_ONCE(knode->n_klist, (void *)klist);
	// A list pointer with the dead mark set would make the node dead.
	WARN_ON(knode_dead(knode));
}

void knode_kill(struct klist_node *knode)
{
	WRITE_ONCE(knode->n_klist, (void *)((uintptr_t)knode->n_klist | KNODE_DEAD));
}

void klist_node_init(struct klist *k, struct klist_node *n)
{
	INIT_LIST_HEAD(&n->n_node);
	kref_init(&n->n_ref);
	knode_set_klist(n, k);
	if (k->get)
		k->get(n);
}

struct klist_node *to_klist_node(struct list_head *n)
{
	return container_of(n, struct klist_node, n_node);
}

// The last reference is gone (k_lock held): unlink the node.
void klist_release(struct kref *kref)
{
	struct klist_node *n = container_of(kref, struct klist_node, n_ref);

	WARN_ON(!knode_dead(n));
	list_del(&n->n_node);
	knode_set_klist(n, nullptr);
}

bool klist_dec_and_del(struct klist_node *n)
{
	return kref_put(&n->n_ref, klist_release);
}

/*
 * Wakes whoever waits in klist_remove for a node that was unlinked. Runs
 * after the list's put callback, and reads nothing of the node or of a
 * waiter once that waiter is marked woken: either may be freed right then.
 */
void klist_wake_waiters(const struct klist_node *n)
{
	struct klist_waiter *waiter, *tmp;
	Guard<spinlock_t> guard(&klist_remove_lock);

	list_for_each_entry_safe(waiter, tmp, &klist_remove_waiters, list) {
		if (waiter->node != n)
			continue;
		struct task_struct *p = waiter->process;

		list_del(&waiter->list);
		smp_store_release(&waiter->woken, 1);
		smp_mb();
		wake_up_process(p);
	}
}

void klist_put(struct klist_node *n, bool kill)
{
	struct klist *k = knode_klist(n);
	void (*put)(struct klist_node *);
	bool released;

	if (WARN_ON(!k))
		return; // no longer on any list
	put = k->put;
	Guard<spinlock_t> guard(&k->k_lock);
	if (kill) {
		// A node dies once; a second delete has no reference left to drop.
		if (WARN_ON(knode_dead(n)))
			return;
		knode_kill(n);
	}
	released = klist_dec_and_del(n);
	guard.unlock();
	if (released) {
		if (put)
			put(n);
		klist_wake_waiters(n);
	}
}

} // namespace

extern "C" {

void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *))
{
	INIT_LIST_HEAD(&k->k_list);
	spin_lock_init(&k->k_lock);
	k->get = get;
	k->put = put;
}

void klist_add_head(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	Guard<spinlock_t> guard(&k->k_lock);
	list_add(&n->n_node, &k->k_list);
}

void klist_add_tail(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	Guard<spinlock_t> guard(&k->k_lock);
	list_add_tail(&n->n_node, &k->k_list);
}

void klist_add_behind(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	Guard<spinlock_t> guard(&k->k_lock);
	list_add(&n->n_node, &pos->n_node);
}

void klist_add_before(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);

	klist_node_init(k, n);
	Guard<spinlock_t> guard(&k->k_lock);
	list_add_tail(&n->n_node, &pos->n_node);
}

void klist_del(struct klist_node *n)
{
	klist_put(n, true);
}

// Deletes the node and sleeps until no walker stands on it any more.
void klist_remove(struct klist_node *n)
{
	struct klist_waiter waiter;

	waiter.node = n;
	waiter.process = current;
	waiter.woken = 0;
	{
		Guard<spinlock_t> guard(&klist_remove_lock);
		list_add(&waiter.list, &klist_remove_waiters);
	}

	klist_del(n);

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(&waiter.woken, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

int klist_node_attached(struct klist_node *n)
{
	return READ_ONCE(n->n_klist) != nullptr;
}

void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n)
{
	i->i_klist = k;
	i->i_cur = nullptr;
	if (n && kref_get_unless_zero(&n->n_ref))
		i->i_cur = n;
}

void klist_iter_init(struct klist *k, struct klist_iter *i)
{
	klist_iter_init_node(k, i, nullptr);
}

void klist_iter_exit(struct klist_iter *i)
{
	if (i->i_cur) {
		klist_put(i->i_cur, false);
		i->i_cur = nullptr;
	}
}

// One step of an iterator, forwards or backwards, over the nodes still alive.
static struct klist_node *klist_step(struct klist_iter *i, bool forward)
{
	void (*put)(struct klist_node *) = i->i_klist->put;
	struct klist_node *last = i->i_cur;
	struct list_head *head = &i->i_klist->k_list;
	auto along = [forward](struct list_head *h) { return forward ? h->next : h->prev; };
	struct klist_node *n;
	bool released = false;
	Guard<spinlock_t> guard(&i->i_klist->k_lock);

	if (last) {
		n = to_klist_node(along(&last->n_node));
		released = klist_dec_and_del(last);
	} else {
		n = to_klist_node(along(head));
	}

	i->i_cur = nullptr;
	while (n != to_klist_node(head)) {
		if (likely(!knode_dead(n))) {
			kref_get(&n->n_ref);
			i->i_cur = n;
			break;
		}
		n = to_klist_node(along(&n->n_node));
	}
	guard.unlock();


	if (released) {
		if (put)
			put(last);
		klist_wake_waiters(last);
	}
	return i->i_cur;
}

struct klist_node *klist_next(struct klist_iter *i)
{
	return klist_step(i, true);
}

struct klist_node *klist_prev(struct klist_iter *i)
{
	return klist_step(i, false);
}

} // extern "C"
