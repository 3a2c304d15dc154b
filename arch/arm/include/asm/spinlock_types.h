#pragma once
/*
 * The ticket lock word: owner (the ticket now served) in the low half, next
 * (the next ticket to hand out) in the high half. Free when they are equal;
 * 0 is the free initial value.
 */
#include <telvo/types.h>

#define TICKET_SHIFT 16

struct __raw_tickets {
	u16 owner;
	u16 next;
};

typedef struct {
	union {
		u32 slock;
		struct __raw_tickets tickets;
	};
} arch_spinlock_t;

static_assert(sizeof(arch_spinlock_t) == 4, "one word, taken by LDREX/STREX");
static_assert(__builtin_offsetof(struct __raw_tickets, owner) == 0, "owner is the low half");

#define __ARCH_SPIN_LOCK_UNLOCKED { { 0 } }
