// The seeded pseudo-random generator (LFSR113 of L'Ecuyer).
#include <telvo/prandom.h>
#include <telvo/random.h>

#define TAUSWORTHE(s, a, b, c, d) ((((s) & (c)) << (d)) ^ ((((s) << (a)) ^ (s)) >> (b)))

extern "C" u32 prandom_u32_state(struct rnd_state *state)
{
	state->s1 = TAUSWORTHE(state->s1, 6U, 13U, 0xFFFFFFFEU, 18U);
	state->s2 = TAUSWORTHE(state->s2, 2U, 27U, 0xFFFFFFF8U, 2U);
	state->s3 = TAUSWORTHE(state->s3, 13U, 21U, 0xFFFFFFF0U, 7U);
	state->s4 = TAUSWORTHE(state->s4, 3U, 12U, 0xFFFFFF80U, 13U);

	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

// Whole outputs least significant byte first; a short tail from one more output.
extern "C" void prandom_bytes_state(struct rnd_state *state, void *buf, size_t bytes)
{
	u8 *ptr = (u8 *)buf;

	while (bytes >= sizeof(u32)) {
		u32 v = prandom_u32_state(state);
		for (int i = 0; i < 4; i++, v >>= 8)
			*ptr++ = (u8)v;
		bytes -= sizeof(u32);
	}

	if (bytes > 0) {
		u32 rem = prandom_u32_state(state);
		do {
			*ptr++ = (u8)rem;
			bytes--;
			rem >>= 8;
		} while (bytes > 0);
	}
}

static void prandom_warmup(struct rnd_state *state)
{
	for (int i = 0; i < 10; i++)
		(void)prandom_u32_state(state);
}

extern "C" void prandom_seed_full_state(percpu<struct rnd_state> *pcpu_state)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct rnd_state *state = per_cpu_ptr(pcpu_state, cpu);
		u32 seeds[4];

		get_random_bytes(&seeds, sizeof(seeds));
		state->s1 = __seed(seeds[0], 2U);
		state->s2 = __seed(seeds[1], 8U);
		state->s3 = __seed(seeds[2], 16U);
		state->s4 = __seed(seeds[3], 128U);

		prandom_warmup(state);
	}
}
