#pragma once
/*
 * Lock-less singly linked stacks: any number of producers push with
 * llist_add/llist_add_batch; one consumer at a time takes the first entry,
 * while llist_del_all may run alongside producers.
 */
#include <telvo/types.h>
#include <telvo/kernel.h>
#include <telvo/atomic.h>

struct llist_head {
	struct llist_node *first;
};

struct llist_node {
	struct llist_node *next;
};

#define LLIST_HEAD_INIT(name) { nullptr }
#define LLIST_HEAD(name) struct llist_head name = LLIST_HEAD_INIT(name)

static inline void init_llist_head(struct llist_head *list) { list->first = nullptr; }

#define llist_entry(ptr, type, member) container_of(ptr, type, member)
#define llist_for_each(pos, node) for ((pos) = (node); pos; (pos) = (pos)->next)
#define llist_for_each_safe(pos, n, node) for ((pos) = (node); (pos) && ((n) = (pos)->next, true); (pos) = (n))
// Entry walks; the _safe form lets the body free pos.
#define llist_for_each_entry(pos, node, member)                                                  \
	for (struct llist_node *__ln = (node);                                                    \
	     __ln && ((pos) = llist_entry(__ln, __typeof__(*(pos)), member), true);                \
	     __ln = (pos)->member.next)
#define llist_for_each_entry_safe(pos, n, node, member)                                          \
	for (struct llist_node *__ln = (node), *__lnext;                                          \
	     __ln && (__lnext = __ln->next, (pos) = llist_entry(__ln, __typeof__(*(pos)), member), \
		      (n) = __lnext ? llist_entry(__lnext, __typeof__(*(pos)), member) : nullptr, true); \
	     __ln = __lnext)

static inline bool llist_empty(const struct llist_head *head) { return READ_ONCE(head->first) == nullptr; }
static inline struct llist_node *llist_next(struct llist_node *node) { return node->next; }

extern "C" {
bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last, struct llist_head *head);
struct llist_node *llist_del_first(struct llist_head *head);
struct llist_node *llist_reverse_order(struct llist_node *head);
}

// True when the list was empty before.
static inline bool llist_add(struct llist_node *n, struct llist_head *head) { return llist_add_batch(n, n, head); }

static inline struct llist_node *llist_del_all(struct llist_head *head)
{
	return xchg(&head->first, (struct llist_node *)nullptr);
}
