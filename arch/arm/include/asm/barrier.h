#pragma once
// Barriers that order device accesses and instruction streams.

static inline void isb(void)
{
	__asm__ volatile("isb" ::: "memory");
}

// Earlier stores reach the inner-shareable domain before later stores.
static inline void dmb_ishst(void)
{
	__asm__ volatile("dmb ishst" ::: "memory");
}
