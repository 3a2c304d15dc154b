// Pointer conversions, pointer hashing, SipHash and bitmaps with this
// machine's data model: 32-bit words, pointers and physical addresses, the
// assembler bit searches, and 64-bit arithmetic through the helpers.
#include "ktest.h"
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/siphash.h>
#include <telvo/bitmap.h>
#include <telvo/cpumask.h>
#include <telvo/preempt.h>
#include <telvo/sched.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/time64.h>
#include <telvo/string.h>

static_assert(sizeof(long) == 4 && sizeof(void *) == 4 && sizeof(phys_addr_t) == 4);

extern "C" {
extern siphash_key_t ptr_key;
extern bool filled_random_ptr_key;
}

namespace {
char buf[160];

const char *fmt(const char *f, ...) __printf(1, 2);
const char *fmt(const char *f, ...)
{
	va_list ap;
	va_start(ap, f);
	vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

const char *hex8(char *out, u32 v)
{
	snprintf(out, 9, "%08x", v);
	return out;
}

// The hashing state is put back afterwards: other suites may check the
// phase before the key.
struct HashState {
	siphash_key_t key = ptr_key;
	bool filled = filled_random_ptr_key;
	int restrict_ = kptr_restrict;
	~HashState()
	{
		ptr_key = key;
		filled_random_ptr_key = filled;
		kptr_restrict = restrict_;
	}
};
} // namespace

KTEST(pointer, plain_pointers_are_hashed_in_eight_columns)
{
	HashState saved;
	static int object;
	char want[9];
	unsigned long h;

	filled_random_ptr_key = false;
	KEXPECT_STREQ(fmt("[%p][%20p]", &object, &object), "[(ptrval)][(ptrval)]");
	KEXPECT_EQ(ptr_to_hashval(&object, &h), -EBUSY);
	KEXPECT_STREQ(fmt("%p|%p", nullptr, ERR_PTR(-22)), "00000000|ffffffea");

	KASSERT_EQ(vsprintf_init_hashval(), 0);
	KASSERT_TRUE(filled_random_ptr_key);
	// SipHash-2-4 of the 32-bit pointer under the key, cut to 32 bits.
	u32 hash = (u32)siphash_1u32((u32)(unsigned long)&object, &ptr_key);
	KEXPECT_STREQ(fmt("%p", &object), hex8(want, hash));
	KEXPECT_EQ(ptr_to_hashval(&object, &h), 0);
	KEXPECT_EQ(h, (unsigned long)hash);
	KEXPECT_STREQ(fmt("%px", &object), hex8(want, (u32)(unsigned long)&object));
	for (unsigned long a = 0xc0008000; a < 0xc0009000; a += 4)
		KEXPECT_TRUE(strcmp(fmt("%p", (void *)a), hex8(want, (u32)a)) != 0);
	KEXPECT_STREQ(fmt("%p", nullptr), "00000000");
}

KTEST(pointer, kptr_restrict_and_interrupt_context)
{
	HashState saved;
	static int object;
	char want[9];

	kptr_restrict = 2;
	KEXPECT_STREQ(fmt("%pK", &object), "00000000");
	kptr_restrict = 1;
	KEXPECT_STREQ(fmt("%pK", &object), hex8(want, (u32)(unsigned long)&object));
	preempt_count_add(HARDIRQ_OFFSET);
	const char *in_irq = fmt("%pK", &object);
	preempt_count_sub(HARDIRQ_OFFSET);
	KEXPECT_STREQ(in_irq, "pK-error");
	// Serving softirqs is the task's count on this kernel.
	current->softirq_disable_cnt += SOFTIRQ_OFFSET;
	in_irq = fmt("[%12pK]", &object);
	current->softirq_disable_cnt -= SOFTIRQ_OFFSET;
	KEXPECT_STREQ(in_irq, "[    pK-error]");
}

KTEST(pointer, symbols_addresses_and_errors)
{
	// No symbol table yet: code addresses print as hexadecimal numbers.
	void *fn = (void *)&vsnprintf;
	char want[16];
	snprintf(want, sizeof(want), "0x%lx", (unsigned long)fn);
	KEXPECT_STREQ(fmt("%pS", fn), want);
	KEXPECT_STREQ(fmt("%ps", fn), want);
	KEXPECT_STREQ(fmt("%pB", fn), want);
	KEXPECT_STREQ(fmt("%pSR", fn), want);

	phys_addr_t pa = 0x80001000;
	dma_addr_t da = 0xfffff000;
	KEXPECT_STREQ(fmt("%pa|%pad", &pa, &da), "0x80001000|0x00000000fffff000");
	KEXPECT_STREQ(fmt("%pe|%pe", ERR_PTR(-ENOENT), ERR_PTR(-4095)), "-ENOENT|-4095");
	KEXPECT_STREQ(fmt("%pr|%pd", (void *)4095, (void *)-1), "(efault)|(efault)");

	const u8 ip[4] = { 127, 0, 0, 1 };
	KEXPECT_STREQ(fmt("%pI4|%pI4h|%pI4l", ip, ip, ip), "127.0.0.1|1.0.0.127|1.0.0.127");

	time64_t times[] = { 0, -1, 951782400, 4102444800LL, 253402300799LL, -62135596800LL };
	const char *texts[] = { "1970-01-01T00:00:00", "1969-12-31T23:59:59", "2000-02-29T00:00:00",
				"2100-01-01T00:00:00", "9999-12-31T23:59:59", "0001-01-01T00:00:00" };
	for (unsigned i = 0; i < ARRAY_SIZE(times); i++)
		KEXPECT_STREQ(fmt("%ptT", &times[i]), texts[i]);
}

KTEST(pointer, bitmaps_in_32_bit_words)
{
	unsigned long m[3] = { 0x27, 0xffffff00, 0x3f };
	KEXPECT_STREQ(fmt("%*pb", 72, m), "3f,ffffff00,00000027");
	KEXPECT_STREQ(fmt("%*pbl", 72, m), "0-2,5,40-69");

	unsigned long p[2];
	KEXPECT_EQ(bitmap_parse("ff,00000001", 11, p, 64), 0);
	KEXPECT_EQ(p[0], 1ul);
	KEXPECT_EQ(p[1], 0xfful);
	KEXPECT_EQ(bitmap_parselist("0-2,32-35,63", p, 64), 0);
	KEXPECT_EQ(p[0], 7ul);
	KEXPECT_EQ(p[1], 0x8000000ful);
	KEXPECT_EQ(bitmap_parselist("0-7:1/2N", p, 64), -EINVAL);

	// 64-bit values split into even (low) and odd (high) words.
	u64 v[2] = { 0x1122334455667788ULL, 0xffffffffffffffffULL };
	unsigned long w[4] = { 0, 0, 0, 0xabc };
	bitmap_from_arr64(w, v, 80);
	KEXPECT_EQ(w[0], 0x55667788ul);
	KEXPECT_EQ(w[1], 0x11223344ul);
	KEXPECT_EQ(w[2], 0xfffful);
	KEXPECT_EQ(w[3], 0xabcul);
	u64 back[2] = { 0, 0 };
	bitmap_to_arr64(back, w, 72);
	KEXPECT_EQ(back[0], 0x1122334455667788ULL);
	KEXPECT_EQ(back[1], 0xffULL);

	// The assembler searches and the generic ones agree.
	unsigned long a[4] = { 0x00010000, 0, 0x80000001, 0x10 };
	unsigned long b[4] = { 0xffffffff, 0, 0x00000001, 0 };
	KEXPECT_EQ(find_first_bit(a, 128), 16ul);
	KEXPECT_EQ(find_next_bit(a, 128, 17), 64ul);
	KEXPECT_EQ(find_next_and_bit(a, b, 128, 17), 64ul);
	KEXPECT_EQ(find_next_andnot_bit(a, b, 128, 17), 95ul);
	KEXPECT_EQ(find_last_bit(a, 128), 100ul);
	KEXPECT_EQ(find_last_bit(a, 100), 95ul);
	KEXPECT_EQ(find_nth_bit(a, 128, 2), 95ul);
	KEXPECT_EQ(find_nth_bit(a, 128, 4), 128ul);
	KEXPECT_EQ(bitmap_weight(a, 128), 4u);
	KEXPECT_EQ(bitmap_weight(a, 100), 3u);
	KEXPECT_EQ(__sw_hweight32(0xf0f0f0f1), 17u);
	KEXPECT_EQ(__sw_hweight64(0xffffffff00000003ULL), 34ul);
	KEXPECT_EQ(memweight((const char *)a + 1, 9), 2u);
	unsigned long clump;
	KEXPECT_EQ(find_next_clump8(&clump, a, 128, 17), 64ul);
	KEXPECT_EQ(clump, 1ul);

	KEXPECT_EQ(cpumask_local_spread(num_online_cpus(), NUMA_NO_NODE), cpumask_first(cpu_online_mask));
}

KTEST(pointer, siphash_with_32_bit_words)
{
	const siphash_key_t key = { { 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL } };
	u8 msg[64];
	for (int i = 0; i < 64; i++)
		msg[i] = (u8)i;
	KEXPECT_EQ(siphash(msg, 0, &key), 0x726fdb47dd0e0e31ULL);
	KEXPECT_EQ(siphash(msg, 15, &key), 0xa129ca6149be45e5ULL);
	KEXPECT_EQ(siphash(msg + 0, 63, &key), 0x958a324ceb064572ULL);
	// Unaligned data and the unrolled forms.
	u8 shifted[17];
	memcpy(shifted + 1, msg, 16);
	KEXPECT_EQ(siphash(shifted + 1, 16, &key), siphash(msg, 16, &key));
	KEXPECT_EQ(siphash_3u32(0x03020100, 0x07060504, 0x0b0a0908, &key), siphash(msg, 12, &key));
	KEXPECT_EQ(siphash_1u64(0x0706050403020100ULL, &key), siphash(msg, 8, &key));

	const hsiphash_key_t hkey = { { 0x03020100UL, 0x07060504UL } };
	KEXPECT_EQ(hsiphash_2u32(0x03020100, 0x07060504, &hkey), hsiphash(msg, 8, &hkey));
	KEXPECT_EQ(hsiphash_4u32(0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c, &hkey),
		   hsiphash(shifted + 1, 16, &hkey));
	KEXPECT_NE(hsiphash(msg, 0, &hkey), 0u);
}
