#pragma once
// The ticket lock word of the host build: the image's layout (owner in the
// low half, next in the high half).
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

static_assert(sizeof(arch_spinlock_t) == 4);
static_assert(__builtin_offsetof(struct __raw_tickets, owner) == 0, "owner is the low half");

#define __ARCH_SPIN_LOCK_UNLOCKED { { 0 } }
