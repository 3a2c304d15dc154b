// User-memory copies, clears and single-value accesses against a user
// mapping built by hand with page tables, with pages left out to fault.
#include "ktest.h"
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <asm/memory.h>
#include <asm/pgtable.h>
#include <asm/uaccess.h>
#include <asm/cacheflush.h>
#include "../../arch/arm/mm/mm.h"
#include "ktest_user.h"

namespace {

u8 kbuf[2 * PAGE_SIZE], back[2 * PAGE_SIZE];

void fill(u8 *p, size_t n, u8 seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (u8)(seed + i * 7 + (i >> 8));
}

} // namespace

KTEST(uaccess, copies_match_memcpy_at_every_alignment)
{
	user_pages up;
	KASSERT_TRUE(up.map(0xf));
	const unsigned long u = user_pages::base + PAGE_SIZE;
	u8 *ua = up.alias(u);

	for (unsigned int uoff = 0; uoff < 4; uoff++)
		for (unsigned int koff = 0; koff < 4; koff++)
			for (unsigned int len = 0; len <= 300; len++) {
				fill(kbuf, 400, (u8)(len + uoff));
				memset(ua, 0xa5, 400);
				unsigned long left =
					raw_copy_to_user((void __user *)(u + uoff), kbuf + koff, len);
				if (left || memcmp(ua + uoff, kbuf + koff, len) ||
				    (uoff && ua[uoff - 1] != 0xa5) || ua[uoff + len] != 0xa5) {
					KEXPECT_EQ(left, 0ul);
					KEXPECT_EQ(memcmp(ua + uoff, kbuf + koff, len), 0);
					KEXPECT_EQ(ua[uoff + len], 0xa5);
					ktest_fail(test, __FILE__, __LINE__, "to user: uoff %u koff %u len %u", uoff,
						   koff, len);
					return;
				}
				memset(back, 0x5a, 400);
				left = raw_copy_from_user(back + koff, (const void __user *)(u + uoff), len);
				if (left || memcmp(back + koff, kbuf + koff, len) || back[koff + len] != 0x5a) {
					KEXPECT_EQ(left, 0ul);
					ktest_fail(test, __FILE__, __LINE__, "from user: uoff %u koff %u len %u",
						   uoff, koff, len);
					return;
				}
			}
}

KTEST(uaccess, faults_report_bytes_not_copied)
{
	user_pages up;
	KASSERT_TRUE(up.map(0x1)); // page 1 unmapped
	const unsigned long edge = user_pages::base + PAGE_SIZE;

	// An aligned copy whose fifth block crosses into the hole: 96 stored.
	fill(kbuf, 400, 3);
	KEXPECT_EQ(raw_copy_to_user((void __user *)(edge - 100), kbuf, 300), 300ul - 96);
	KEXPECT_EQ(memcmp(up.alias(edge - 100), kbuf, 96), 0);

	// Every start before the hole: the bytes reported copied are there, and
	// no more than those before the hole.
	for (unsigned int k = 0; k <= 70; k++)
		for (unsigned int koff = 0; koff < 4; koff++) {
			const unsigned long n = 200;
			memset(up.alias(edge - 72), 0, 72);
			unsigned long left = raw_copy_to_user((void __user *)(edge - k), kbuf + koff, n);
			unsigned long done = n - left;
			if (done > k || memcmp(up.alias(edge - k), kbuf + koff, done)) {
				ktest_fail(test, __FILE__, __LINE__, "to user k %u koff %u: %lu left", k, koff, left);
				return;
			}
			fill(up.alias(edge - 72), 72, (u8)k);
			memset(back, 0, sizeof(back));
			left = raw_copy_from_user(back + koff, (const void __user *)(edge - k), n);
			done = n - left;
			if (done > k || memcmp(back + koff, up.alias(edge - k), done)) {
				ktest_fail(test, __FILE__, __LINE__, "from user k %u koff %u: %lu left", k, koff,
					   left);
				return;
			}
		}

	// Ranges that leave user space are not touched at all.
	KEXPECT_EQ(raw_copy_from_user(back, (const void __user *)(TASK_SIZE - 4), 8), 8ul);
	KEXPECT_EQ(raw_copy_from_user(back, (const void __user *)kbuf, 8), 8ul);
	KEXPECT_EQ(raw_copy_to_user((void __user *)kbuf, back, 8), 8ul);
	KEXPECT_EQ(raw_copy_to_user((void __user *)(TASK_SIZE - 1), back, 0), 0ul);
}

KTEST(uaccess, clear_user_returns_the_remainder)
{
	user_pages up;
	KASSERT_TRUE(up.map(0x1));
	const unsigned long edge = user_pages::base + PAGE_SIZE;
	struct {
		unsigned long start;
		unsigned long n, left;
	} cases[] = {
		{ edge - 40, 100, 60 },	 // word pairs up to the hole
		{ edge - 3, 10, 7 },	 // alignment bytes, then the hole
		{ edge - 64, 64, 0 },	 // ends at the hole
		{ edge - 100, 0, 0 },
		{ edge - 7, 3, 0 },
		{ edge, 5, 5 },
	};
	for (const auto &c : cases) {
		memset(up.alias(edge - 128), 0xee, 128);
		KEXPECT_EQ(__clear_user((void __user *)c.start, c.n), c.left);
		unsigned long cleared = c.n - c.left;
		for (unsigned long i = 0; i < cleared; i++)
			if (*up.alias(c.start + i) != 0) {
				ktest_fail(test, __FILE__, __LINE__, "byte %lu of %lx not cleared", i, c.start);
				break;
			}
		if (c.start > edge - 128 && c.start <= edge && c.start != edge)
			KEXPECT_EQ(*up.alias(c.start - 1), 0xee);
	}
}

KTEST(uaccess, single_values_and_the_user_limit)
{
	user_pages up;
	KASSERT_TRUE(up.map(0x1));
	const unsigned long u = user_pages::base;
	u64 v64 = 0x1122334455667788ull;
	u32 v32 = 0;
	u16 v16 = 0;
	u8 v8 = 0;

	KEXPECT_EQ(put_user_value(v64, (u64 __user *)(u + 13)), 0);
	KEXPECT_EQ(memcmp(up.alias(u + 13), &v64, 8), 0);
	v64 = 0;
	KEXPECT_EQ(get_user_value(&v64, (const u64 __user *)(u + 13)), 0);
	KEXPECT_EQ(v64, 0x1122334455667788ull);
	KEXPECT_EQ(get_user_value(&v32, (const u32 __user *)(u + 14)), 0); // unaligned
	KEXPECT_EQ(v32, 0x44556677u);
	KEXPECT_EQ(get_user_value(&v16, (const u16 __user *)(u + 13)), 0);
	KEXPECT_EQ(v16, 0x7788);
	KEXPECT_EQ(put_user_value((u16)0xbeef, (u16 __user *)(u + 21)), 0);
	KEXPECT_EQ(get_user_value(&v8, (const u8 __user *)(u + 21)), 0);
	KEXPECT_EQ(v8, 0xef);

	// The last bytes at 0xbf000000 and beyond fail; a get zeroes the value.
	v64 = ~0ull;
	KEXPECT_EQ(get_user_value(&v64, (const u64 __user *)(TASK_SIZE - 7)), -EFAULT);
	KEXPECT_EQ(v64, 0ull);
	KEXPECT_EQ(put_user_value(0x12345678u, (u32 __user *)(TASK_SIZE - 3)), -EFAULT);
	v32 = ~0u;
	KEXPECT_EQ(get_user_value(&v32, (const u32 __user *)(TASK_SIZE - 4)), -EFAULT); // unmapped
	KEXPECT_EQ(v32, 0u);
	v32 = ~0u;
	KEXPECT_EQ(get_user_value(&v32, (const u32 __user *)0xfffffffe), -EFAULT); // wraps
	KEXPECT_EQ(v32, 0u);
	// The unmapped page faults and resumes at the fix-up.
	v64 = ~0ull;
	KEXPECT_EQ(get_user_value(&v64, (const u64 __user *)(u + PAGE_SIZE - 4)), -EFAULT);
	KEXPECT_EQ(v64, 0ull);
	KEXPECT_EQ(put_user_value((u8)1, (u8 __user *)(u + PAGE_SIZE)), -EFAULT);
}

KTEST(uaccess, software_entries_and_their_hardware_twins)
{
	struct page *pg = alloc_page(GFP_KERNEL | __GFP_ZERO);
	KASSERT_TRUE(pg != nullptr);
	u32 *tbl = (u32 *)lowmem_page_address(pg);
	const u32 frame = 0x40123000;
	const u32 p = L_PTE_PRESENT, y = L_PTE_YOUNG, d = L_PTE_DIRTY, us = L_PTE_USER;
	const u32 sh = L_PTE_SHARED | L_PTE_MT_WRITEALLOC;
	struct {
		unsigned long addr;
		u32 pte, hw;
	} cases[] = {
		// User, writable, dirty, execute-never: not global, AP1, TEX0.
		{ 0x10000, frame | p | y | d | us | L_PTE_XN | sh, frame | 0x400 | 0x800 | 0x2 | 0x10 | 0x20 | 0x40 | 0xc | 0x1 },
		// Clean: read-only until the first write.
		{ 0x10000, frame | p | y | us | sh | L_PTE_XN, frame | 0x400 | 0x800 | 0x2 | 0x10 | 0x20 | 0x40 | 0xc | 0x200 | 0x1 },
		// Old: no hardware entry until the first access.
		{ 0x10000, frame | p | d | us | sh, 0 },
		{ 0x10000, frame | p | y | d | us | sh | L_PTE_NONE, 0 },
		{ 0x10000, frame | y | d | us | sh, 0 },
		// Kernel page: global, no user access.
		{ 0xc0100000, frame | p | y | d | L_PTE_XN | sh, frame | 0x400 | 0x2 | 0x10 | 0x40 | 0xc | 0x1 },
		{ 0xc0100000, frame | p | y | d | L_PTE_RDONLY | sh, frame | 0x400 | 0x2 | 0x10 | 0x40 | 0xc | 0x200 },
	};
	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		set_pte_at(nullptr, cases[i].addr, &tbl[i], cases[i].pte);
		KEXPECT_EQ(tbl[i], cases[i].pte);
		KEXPECT_EQ(tbl[i + 512], cases[i].hw);
	}
	__free_page(pg);
}
