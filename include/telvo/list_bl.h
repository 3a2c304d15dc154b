#pragma once
/*
 * Hash lists whose head carries a lock in bit 0 of its pointer, so a table
 * of them costs one word a bucket. Readers walk them under RCU without the
 * lock; writers hold it with preemption off, for list surgery only.
 */
#include <telvo/list.h>
#include <telvo/preempt.h>
#include <telvo/rcupdate.h>

struct hlist_bl_head {
	struct hlist_bl_node *first;
};

struct hlist_bl_node {
	struct hlist_bl_node *next, **pprev;
};

#define LIST_BL_LOCKMASK 1UL

static inline void INIT_HLIST_BL_HEAD(struct hlist_bl_head *h) { h->first = nullptr; }
static inline void INIT_HLIST_BL_NODE(struct hlist_bl_node *h)
{
	h->next = nullptr;
	h->pprev = nullptr;
}
static inline bool hlist_bl_unhashed(const struct hlist_bl_node *h) { return !h->pprev; }

static inline struct hlist_bl_node *hlist_bl_first(const struct hlist_bl_head *h)
{
	return (struct hlist_bl_node *)((unsigned long)READ_ONCE(h->first) & ~LIST_BL_LOCKMASK);
}
static inline bool hlist_bl_empty(const struct hlist_bl_head *h) { return !hlist_bl_first(h); }

// Keeps the lock bit of the head as it is.
static inline void hlist_bl_set_first(struct hlist_bl_head *h, struct hlist_bl_node *n)
{
	WRITE_ONCE(h->first, (struct hlist_bl_node *)((unsigned long)n | LIST_BL_LOCKMASK));
}
static inline void hlist_bl_set_first_rcu(struct hlist_bl_head *h, struct hlist_bl_node *n)
{
	smp_wmb();
	hlist_bl_set_first(h, n);
}

static inline void hlist_bl_lock(struct hlist_bl_head *b)
{
	unsigned long *word = (unsigned long *)&b->first;

	for (;;) {
		preempt_disable();
		if (!(__atomic_fetch_or(word, LIST_BL_LOCKMASK, __ATOMIC_ACQUIRE) & LIST_BL_LOCKMASK))
			return;
		preempt_enable();
		while (__atomic_load_n(word, __ATOMIC_RELAXED) & LIST_BL_LOCKMASK)
			cpu_relax();
	}
}

static inline void hlist_bl_unlock(struct hlist_bl_head *b)
{
	__atomic_fetch_and((unsigned long *)&b->first, ~LIST_BL_LOCKMASK, __ATOMIC_RELEASE);
	preempt_enable();
}

static inline bool hlist_bl_is_locked(struct hlist_bl_head *b)
{
	return __atomic_load_n((unsigned long *)&b->first, __ATOMIC_RELAXED) & LIST_BL_LOCKMASK;
}

// Adds at the head, published for RCU readers; the bucket lock is held.
static inline void hlist_bl_add_head_rcu(struct hlist_bl_node *n, struct hlist_bl_head *h)
{
	struct hlist_bl_node *first = hlist_bl_first(h);

	n->next = first;
	if (first)
		first->pprev = &n->next;
	n->pprev = &h->first;
	hlist_bl_set_first_rcu(h, n);
}

// Unlinks; the back-link stays, and readers still in the node may go on.
static inline void __hlist_bl_del(struct hlist_bl_node *n)
{
	struct hlist_bl_node *next = n->next;
	struct hlist_bl_node **pprev = n->pprev;

	// The head's pointer carries the lock bit; keep it as it is.
	WRITE_ONCE(*pprev, (struct hlist_bl_node *)((unsigned long)next |
						     ((unsigned long)*pprev & LIST_BL_LOCKMASK)));
	if (next)
		next->pprev = pprev;
}

static inline void hlist_bl_del_rcu(struct hlist_bl_node *n)
{
	__hlist_bl_del(n);
	n->pprev = nullptr;
}

#define hlist_bl_entry(ptr, type, member) container_of(ptr, type, member)

#define hlist_bl_for_each_entry_rcu(tpos, pos, head, member)                             \
	for (pos = (struct hlist_bl_node *)((unsigned long)rcu_dereference((head)->first) & \
					    ~LIST_BL_LOCKMASK);                              \
	     pos && ({ tpos = hlist_bl_entry(pos, __typeof__(*tpos), member); 1; });         \
	     pos = rcu_dereference(pos->next))

#define hlist_bl_for_each_entry(tpos, pos, head, member)                   \
	for (pos = hlist_bl_first(head);                                    \
	     pos && ({ tpos = hlist_bl_entry(pos, __typeof__(*tpos), member); 1; }); \
	     pos = pos->next)
