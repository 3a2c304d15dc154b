#pragma once
/*
 * Wake lists: tasks collected under a lock and woken after it is dropped.
 * Each task has one wake_q node, so it is on at most one list at a time;
 * the list holds a reference on every task it carries.
 */
#include <telvo/types.h>

struct task_struct;

struct wake_q_node {
	struct wake_q_node *next;
};

struct wake_q_head {
	struct wake_q_node *first;
	struct wake_q_node **lastp;
};

// Ends a list, and marks a node that is on one.
#define WAKE_Q_TAIL ((struct wake_q_node *)0x01)

#define DEFINE_WAKE_Q(name) struct wake_q_head name = { WAKE_Q_TAIL, &name.first }

static inline void wake_q_init(struct wake_q_head *head)
{
	head->first = WAKE_Q_TAIL;
	head->lastp = &head->first;
}

static inline bool wake_q_empty(const struct wake_q_head *head) { return head->first == WAKE_Q_TAIL; }

extern "C" {
// Queues task with a new reference unless it is on a list already.
void wake_q_add(struct wake_q_head *head, struct task_struct *task);
// Queues task with the caller's reference (dropped if it is queued already).
void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task);
// Wakes every queued task and drops the list's references.
void wake_up_q(struct wake_q_head *head);
}
