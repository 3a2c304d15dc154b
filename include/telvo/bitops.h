#pragma once
/*
 * Bits in arrays of unsigned long: bit nr is bit nr % BITS_PER_LONG of word
 * nr / BITS_PER_LONG. Atomic and non-atomic single-bit operations, bit
 * searches and population counts.
 *
 * On ARM the atomic operations and the plain searches are the assembler
 * routines of <asm/bitops.h>; elsewhere (the host build) portable versions
 * stand in for them. Everything else is the same generic code everywhere.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/kernel.h>

#define BITS_PER_BYTE 8
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
#define BIT_ULL_MASK(nr) (1ULL << ((nr) % BITS_PER_LONG_LONG))
#define BIT_ULL_WORD(nr) ((nr) / BITS_PER_LONG_LONG)
#define BITS_TO_LONGS(nr) DIV_ROUND_UP(nr, BITS_PER_BYTE * sizeof(long))
#define BITS_TO_U64(nr) DIV_ROUND_UP(nr, BITS_PER_BYTE * sizeof(u64))
#define BITS_TO_U32(nr) DIV_ROUND_UP(nr, BITS_PER_BYTE * sizeof(u32))
#define BITS_TO_BYTES(nr) DIV_ROUND_UP(nr, BITS_PER_BYTE)
#define GENMASK_ULL(h, l) (((~0ULL) - (1ULL << (l)) + 1) & (~0ULL >> (BITS_PER_LONG_LONG - 1 - (h))))

extern "C" {
// Population counts without a hardware instruction (lib/hweight).
unsigned int __sw_hweight8(unsigned int w);
unsigned int __sw_hweight16(unsigned int w);
unsigned int __sw_hweight32(unsigned int w);
unsigned long __sw_hweight64(u64 w);
}

// The processor has no population-count instruction (and the image no
// compiler support library), so the image counts in software.
static __always_inline unsigned int hweight32(unsigned int w)
{
#if defined(__arm__)
	return __sw_hweight32(w);
#else
	return __builtin_popcount(w);
#endif
}
static __always_inline unsigned int hweight16(unsigned int w) { return hweight32(w & 0xffff); }
static __always_inline unsigned int hweight8(unsigned int w) { return hweight32(w & 0xff); }
static __always_inline unsigned long hweight64(u64 w)
{
#if defined(__arm__)
	return __sw_hweight64(w);
#else
	return __builtin_popcountll(w);
#endif
}
static __always_inline unsigned long hweight_long(unsigned long w)
{
	return sizeof(w) == 4 ? hweight32((unsigned int)w) : hweight64(w);
}

// Lowest / highest set bit of a word that is not 0.
static __always_inline unsigned long __ffs(unsigned long word) { return __builtin_ctzl(word); }
static __always_inline unsigned long __fls(unsigned long word) { return BITS_PER_LONG - 1 - __builtin_clzl(word); }
// Lowest clear bit of a word that is not all ones.
static __always_inline unsigned long ffz(unsigned long word) { return __ffs(~word); }
// 1-based positions, 0 when no bit is set.
static __always_inline int ffs(int x) { return x ? __builtin_ctz((unsigned int)x) + 1 : 0; }
static __always_inline int fls(unsigned int x) { return x ? 32 - __builtin_clz(x) : 0; }
static __always_inline int fls64(u64 x)
{
	u32 h = (u32)(x >> 32);
	return h ? fls(h) + 32 : fls((u32)x);
}
static __always_inline unsigned int fls_long(unsigned long l)
{
	return sizeof(l) == 4 ? fls((unsigned int)l) : fls64(l);
}

#if defined(__arm__)
#include <asm/bitops.h>
#else
// Portable stand-ins for the architecture's atomic bit operations.
static __always_inline void set_bit(long nr, volatile unsigned long *addr)
{
	__atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_RELAXED);
}
static __always_inline void clear_bit(long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_RELAXED);
}
static __always_inline void change_bit(long nr, volatile unsigned long *addr)
{
	__atomic_fetch_xor(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_RELAXED);
}
static __always_inline int test_and_set_bit(long nr, volatile unsigned long *addr)
{
	return !!(__atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr));
}
static __always_inline int test_and_clear_bit(long nr, volatile unsigned long *addr)
{
	return !!(__atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr));
}
static __always_inline int test_and_change_bit(long nr, volatile unsigned long *addr)
{
	return !!(__atomic_fetch_xor(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr));
}

// Portable plain searches (lib/find_bit), built where the architecture has none.
extern "C" {
unsigned long _find_first_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
}
static __always_inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	return _find_first_bit(addr, size);
}
static __always_inline unsigned long find_next_bit(const unsigned long *addr, unsigned long size,
						   unsigned long offset)
{
	return _find_next_bit(addr, size, offset);
}
static __always_inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return _find_first_zero_bit(addr, size);
}
static __always_inline unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size,
							unsigned long offset)
{
	return _find_next_zero_bit(addr, size, offset);
}
#endif

// Non-atomic single-bit operations: the caller serialises.
static __always_inline void __set_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] |= BIT_MASK(nr);
}
static __always_inline void __clear_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] &= ~BIT_MASK(nr);
}
static __always_inline void __change_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] ^= BIT_MASK(nr);
}
static __always_inline bool __test_and_set_bit(unsigned long nr, unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old | BIT_MASK(nr);
	return old & BIT_MASK(nr);
}
static __always_inline bool __test_and_clear_bit(unsigned long nr, unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old & ~BIT_MASK(nr);
	return old & BIT_MASK(nr);
}
static __always_inline bool test_bit(unsigned long nr, const volatile unsigned long *addr)
{
	return 1UL & (addr[BIT_WORD(nr)] >> (nr % BITS_PER_LONG));
}
static __always_inline void assign_bit(unsigned long nr, unsigned long *addr, bool value)
{
	if (value)
		__set_bit(nr, addr);
	else
		__clear_bit(nr, addr);
}

// Searches beyond the plain ones (lib/find_bit); each returns the size
// argument when nothing matches.
extern "C" {
unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size);
unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
				 unsigned long start);
unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
				    unsigned long start);
unsigned long _find_last_bit(const unsigned long *addr, unsigned long size);
unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n);
unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				 unsigned long n);
unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				    unsigned long n);
unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset);
}

static __always_inline unsigned long find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2,
							unsigned long size)
{
	return _find_first_and_bit(addr1, addr2, size);
}
static __always_inline unsigned long find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
						       unsigned long size, unsigned long offset)
{
	return _find_next_and_bit(addr1, addr2, size, offset);
}
static __always_inline unsigned long find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
							  unsigned long size, unsigned long offset)
{
	return _find_next_andnot_bit(addr1, addr2, size, offset);
}
static __always_inline unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	return _find_last_bit(addr, size);
}
// The n-th set bit, counting from 0.
static __always_inline unsigned long find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return __find_nth_bit(addr, size, n);
}
static __always_inline unsigned long find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2,
						      unsigned long size, unsigned long n)
{
	return __find_nth_and_bit(addr1, addr2, size, n);
}
static __always_inline unsigned long find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
							 unsigned long size, unsigned long n)
{
	return __find_nth_andnot_bit(addr1, addr2, size, n);
}
static __always_inline unsigned long find_first_clump8(unsigned long *clump, const unsigned long *addr,
						       unsigned long size)
{
	return find_next_clump8(clump, addr, size, 0);
}

#define for_each_set_bit(bit, addr, size)                                                          \
	for ((bit) = find_first_bit((addr), (size)); (bit) < (size); (bit) = find_next_bit((addr), (size), (bit) + 1))
#define for_each_clear_bit(bit, addr, size)                                                        \
	for ((bit) = find_first_zero_bit((addr), (size)); (bit) < (size);                           \
	     (bit) = find_next_zero_bit((addr), (size), (bit) + 1))
// Runs of set bits: [start, end) for each maximal run.
#define for_each_set_bitrange(start, end, addr, size)                                              \
	for ((start) = find_next_bit((addr), (size), 0), (end) = find_next_zero_bit((addr), (size), (start) + 1); \
	     (start) < (size);                                                                       \
	     (start) = find_next_bit((addr), (size), (end) + 1),                                   \
	    (end) = find_next_zero_bit((addr), (size), (start) + 1))
#define for_each_set_clump8(start, clump, bits, size)                                              \
	for ((start) = find_first_clump8(&(clump), (bits), (size)); (start) < (size);               \
	     (start) = find_next_clump8(&(clump), (bits), (size), (start) + 8))
