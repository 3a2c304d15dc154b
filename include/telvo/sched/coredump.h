#pragma once
// Dumpability of an address space: the low two bits of its flags.
#include <telvo/mm_types.h>
#include <telvo/bug.h>

#define SUID_DUMP_DISABLE 0
#define SUID_DUMP_USER 1
#define SUID_DUMP_ROOT 2
#define MMF_DUMPABLE_BITS 2
#define MMF_DUMPABLE_MASK ((1UL << MMF_DUMPABLE_BITS) - 1)

static inline void set_dumpable(struct mm_struct *mm, int value)
{
	if (WARN_ON((unsigned int)value > SUID_DUMP_ROOT))
		return;
	unsigned long old = __atomic_load_n(&mm->flags, __ATOMIC_RELAXED), next;

	do {
		next = (old & ~MMF_DUMPABLE_MASK) | (unsigned long)value;
	} while (!__atomic_compare_exchange_n(&mm->flags, &old, next, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
}

static inline int get_dumpable(struct mm_struct *mm)
{
	return (int)(__atomic_load_n(&mm->flags, __ATOMIC_RELAXED) & MMF_DUMPABLE_MASK);
}

struct kernel_siginfo;
extern "C" {
// Writes a core file for the fatal signal in info, where one is wanted.
void do_coredump(const struct kernel_siginfo *info);
}
