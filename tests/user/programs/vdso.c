/*
 * The time functions of the vDSO found through AT_SYSINFO_EHDR: each clock
 * they serve reads between two system-call reads, the clocks they do not
 * serve answer as the system call does, and the coarse resolution is one
 * tick.
 */
#include <stdint.h>
#include <string.h>
#include "telvo.h"

struct ts32 {
	int32_t sec, nsec;
};
struct ts64 {
	int64_t sec;
	int32_t nsec, pad;
};

typedef long (*clock_fn)(long id, struct ts32 *ts);
typedef long (*clock64_fn)(long id, struct ts64 *ts);

/* ELF structures of the vDSO, as a 32-bit program sees them. */
struct ehdr {
	unsigned char ident[16];
	uint16_t type, machine;
	uint32_t version, entry, phoff, shoff, flags;
	uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct phdr {
	uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
struct dyn {
	int32_t tag;
	uint32_t val;
};
struct sym {
	uint32_t name, value, size;
	unsigned char info, other;
	uint16_t shndx;
};

static uintptr_t lookup(const char *want)
{
	uintptr_t base = telvo_getauxval(AT_SYSINFO_EHDR, 0);
	if (!base)
		return 0;
	const struct ehdr *eh = (const struct ehdr *)base;
	const struct phdr *ph = (const struct phdr *)(base + eh->phoff);
	uintptr_t bias = 0, dynamic = 0;
	int have_load = 0;
	for (int i = 0; i < eh->phnum; i++) {
		if (ph[i].type == 1 && !have_load) {
			bias = base + ph[i].offset - ph[i].vaddr;
			have_load = 1;
		} else if (ph[i].type == 2) {
			dynamic = ph[i].vaddr;
		}
	}
	if (!have_load || !dynamic)
		return 0;
	const uint32_t *hash = 0;
	const struct sym *syms = 0;
	const char *strs = 0;
	for (const struct dyn *d = (const struct dyn *)(bias + dynamic); d->tag; d++) {
		if (d->tag == 4)
			hash = (const uint32_t *)(bias + d->val);
		else if (d->tag == 5)
			strs = (const char *)(bias + d->val);
		else if (d->tag == 6)
			syms = (const struct sym *)(bias + d->val);
	}
	if (!hash || !syms || !strs)
		return 0;
	for (uint32_t i = 0; i < hash[1]; i++)
		if (syms[i].shndx && !strcmp(strs + syms[i].name, want))
			return bias + syms[i].value;
	return 0;
}

static int64_t ns(struct ts32 t) { return (int64_t)t.sec * 1000000000 + t.nsec; }
static int64_t ns64(struct ts64 t) { return t.sec * 1000000000 + t.nsec; }

int main(void)
{
	clock_fn gettime = (clock_fn)lookup("__vdso_clock_gettime");
	clock64_fn gettime64 = (clock64_fn)lookup("__vdso_clock_gettime64");
	clock_fn getres = (clock_fn)lookup("__vdso_clock_getres");
	CHECK(gettime != 0, "__vdso_clock_gettime is exported");
	CHECK(gettime64 != 0, "__vdso_clock_gettime64 is exported");
	CHECK(getres != 0, "__vdso_clock_getres is exported");
	if (!gettime || !gettime64 || !getres)
		return telvo_failures();

	/* Realtime, monotonic, raw, both coarse, boot time and TAI. */
	static const long served[] = { 0, 1, 4, 5, 6, 7, 11 };
	for (unsigned i = 0; i < sizeof(served) / sizeof(served[0]); i++) {
		long id = served[i];
		struct ts32 a, b, c;
		long ra = sys2(clock_gettime32, id, &a);
		long rb = gettime(id, &b);
		long rc = sys2(clock_gettime32, id, &c);
		CHECK(ra == 0 && rb == 0 && rc == 0, "clock %ld reads through both (%ld %ld %ld)", id, ra, rb, rc);
		CHECK(ns(a) <= ns(b) && ns(b) <= ns(c), "clock %ld: the vDSO's read lies between two calls' reads", id);
		CHECK(b.nsec >= 0 && b.nsec < 1000000000, "clock %ld: nanoseconds in range", id);
		struct ts64 a64, b64, c64;
		ra = sys2(clock_gettime, id, &a64);
		rb = gettime64(id, &b64);
		rc = sys2(clock_gettime, id, &c64);
		CHECK(ra == 0 && rb == 0 && rc == 0 && ns64(a64) <= ns64(b64) && ns64(b64) <= ns64(c64),
		      "clock %ld: the 64-bit read lies between two 64-bit calls' reads", id);
	}

	/* The process's CPU clock goes to the call; an unknown id fails alike. */
	struct ts32 t = { 0, 0 };
	CHECK_EQ(gettime(2, &t), sys2(clock_gettime32, 2, &t), "clock 2 answers as the call does");
	CHECK_EQ(gettime(16, &t), -EINVAL, "clock 16 fails with EINVAL");
	CHECK_EQ(sys2(clock_gettime32, 16, &t), -EINVAL, "as the call does");

	struct ts32 res = { -1, -1 };
	CHECK_EQ(getres(5, &res), 0, "resolution of the coarse realtime clock");
	CHECK(res.sec == 0 && res.nsec == 4000000, "is one tick, 4000000 ns (%ld s %ld ns)", (long)res.sec,
	      (long)res.nsec);
	res.nsec = -1;
	CHECK_EQ(getres(1, &res), 0, "resolution of the monotonic clock");
	CHECK(res.sec == 0 && res.nsec == 1, "is 1 ns (%ld ns)", (long)res.nsec);
	return telvo_failures();
}
