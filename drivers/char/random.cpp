/*
 * The kernel's random numbers.
 *
 * TODO: the entropy pool and its cryptographic generator. Until then a
 * 64-bit mixing generator: distinct, unpredictable-looking values for hash
 * seeds, but no secrecy.
 */
#include <telvo/random.h>
#include <telvo/atomic.h>

static u64 random_state = 0x9e3779b97f4a7c15ULL;

static u64 next_u64(void)
{
	u64 z = __atomic_add_fetch(&random_state, 0x9e3779b97f4a7c15ULL, __ATOMIC_RELAXED);
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return z ^ (z >> 31);
}

extern "C" u32 get_random_u32(void) { return (u32)(next_u64() >> 32); }

/*
 * Scales a random word into [0, ceil) by a 32x32->64 multiplication and
 * rejects the few low products that would make some results likelier.
 */
extern "C" u32 __get_random_u32_below(u32 ceil)
{
	if (!ceil)
		return 0;

	u64 mult = (u64)ceil * get_random_u32();
	if ((u32)mult < ceil) {
		u32 bound = -ceil % ceil;
		while ((u32)mult < bound)
			mult = (u64)ceil * get_random_u32();
	}
	return (u32)(mult >> 32);
}

extern "C" void get_random_bytes(void *buf, size_t len)
{
	u8 *p = (u8 *)buf;

	while (len) {
		u64 v = next_u64();
		for (int i = 0; i < 8 && len; i++, len--, v >>= 8)
			*p++ = (u8)v;
	}
}

// TODO: mix into the input pool and credit the entropy when the boot loader
// is trusted; until then the bytes only perturb the mixing generator's state.
extern "C" void add_bootloader_randomness(const void *buf, size_t len)
{
	const u8 *p = (const u8 *)buf;
	u64 mix = 0;

	for (size_t i = 0; i < len; i++)
		mix = (mix << 8 | mix >> 56) ^ p[i];
	__atomic_fetch_xor(&random_state, mix * 0xff51afd7ed558ccdULL, __ATOMIC_RELAXED);
}

// TODO: true once the input pool has been credited with enough entropy.
// The stand-in generator has no seeding phase to wait for.
extern "C" bool rng_is_initialized(void) { return true; }

// TODO: the per-CPU fast pool fed with the cycle counter and the interrupted
// address; until then the interrupt number only perturbs the state.
extern "C" void add_interrupt_randomness(int irq)
{
	__atomic_fetch_xor(&random_state, (u64)(unsigned int)irq * 0xc4ceb9fe1a85ec53ULL, __ATOMIC_RELAXED);
}
