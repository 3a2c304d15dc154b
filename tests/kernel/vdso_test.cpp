// The vDSO built into the image: its ELF shape, the start-up state, the
// symbol hiding, and its time functions run in user mode against the
// kernel's clocks.
#include "ktest.h"
#include "ktest_user.h"
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/elf.h>
#include <telvo/errno.h>
#include <telvo/of.h>
#include <telvo/time64.h>
#include <telvo/timekeeping.h>
#include <telvo/vdso_datapage.h>
#include <asm/vdso.h>

namespace {

constexpr u16 EM_ARM_MACHINE = 40;
constexpr u32 SHT_NOTE_TYPE = 7, SHT_GNU_VERDEF = 0x6ffffffd;

struct verdef {
	u16 vd_version, vd_flags, vd_ndx, vd_cnt;
	u32 vd_hash, vd_aux, vd_next;
};
struct verdaux {
	u32 vda_name, vda_next;
};

// The sections the checks read, by name.
struct vdso_view {
	Elf32_Ehdr *ehdr;
	Elf32_Shdr *sh;
	const char *shstr;

	explicit vdso_view(void *image)
		: ehdr((Elf32_Ehdr *)image), sh((Elf32_Shdr *)((char *)image + ehdr->e_shoff)),
		  shstr((const char *)image + sh[ehdr->e_shstrndx].sh_offset)
	{
	}
	Elf32_Shdr *section(const char *name) const
	{
		for (unsigned int i = 1; i < ehdr->e_shnum; i++)
			if (!strcmp(shstr + sh[i].sh_name, name))
				return &sh[i];
		return nullptr;
	}
	char *data(const Elf32_Shdr *s) const { return (char *)ehdr + s->sh_offset; }

	// The value of a named dynamic symbol and its version index; false
	// when no symbol has the name.
	bool symbol(const char *name, u32 *value, u16 *version) const
	{
		Elf32_Shdr *dynsym = section(".dynsym"), *dynstr = section(".dynstr"), *versym = section(".gnu.version");
		if (!dynsym || !dynstr || !versym)
			return false;
		auto *syms = (Elf32_Sym *)data(dynsym);
		for (unsigned int i = 0; i < dynsym->sh_size / sizeof(Elf32_Sym); i++) {
			if (syms[i].st_name && !strcmp(data(dynstr) + syms[i].st_name, name)) {
				*value = syms[i].st_value;
				*version = ((u16 *)data(versym))[i];
				return true;
			}
		}
		return false;
	}
};

const char *const entry_points[] = { "__vdso_clock_gettime", "__vdso_clock_gettime64", "__vdso_gettimeofday",
				     "__vdso_clock_getres" };

bool has_arch_timer()
{
	return of_find_compatible_node(nullptr, nullptr, "arm,armv7-timer") ||
	       of_find_compatible_node(nullptr, nullptr, "arm,armv8-timer");
}

} // namespace

KTEST(vdso, image_is_a_relocation_free_shared_object)
{
	vdso_view v(vdso_start);
	KASSERT_EQ(memcmp(v.ehdr->e_ident, ELFMAG, SELFMAG), 0);
	KEXPECT_EQ(v.ehdr->e_type, ET_DYN);
	KEXPECT_EQ(v.ehdr->e_machine, EM_ARM_MACHINE);
	KEXPECT_EQ(v.ehdr->e_flags & 0xff000000u, 0x05000000u);
	KEXPECT_EQ((unsigned long)(vdso_end - vdso_start) % PAGE_SIZE, 0ul);
	KEXPECT_EQ((unsigned long)vdso_start % PAGE_SIZE, 0ul);
	for (unsigned int i = 1; i < v.ehdr->e_shnum; i++) {
		KEXPECT_NE(v.sh[i].sh_type, (u32)SHT_REL);
		KEXPECT_NE(v.sh[i].sh_type, (u32)SHT_RELA);
	}
	for (const char *s : { ".hash", ".dynsym", ".dynstr", ".gnu.version", ".gnu.version_d", ".note", ".dynamic",
			       ".text" })
		KEXPECT_TRUE(v.section(s) != nullptr);

	// One version besides the base, named after the kernel.
	Elf32_Shdr *vd = v.section(".gnu.version_d");
	KASSERT_TRUE(vd && vd->sh_type == SHT_GNU_VERDEF);
	const char *dynstr = v.data(v.section(".dynstr"));
	auto *base = (verdef *)v.data(vd);
	KEXPECT_EQ(base->vd_ndx, 1);
	KEXPECT_STREQ(dynstr + ((verdaux *)((char *)base + base->vd_aux))->vda_name, "telvo-vdso.so.1");
	auto *ver = (verdef *)((char *)base + base->vd_next);
	KEXPECT_EQ(ver->vd_ndx, 2);
	KEXPECT_STREQ(dynstr + ((verdaux *)((char *)ver + ver->vd_aux))->vda_name, "TELVO_2.6");
	KEXPECT_EQ(ver->vd_next, 0u);

	// The four entry points, at that version, inside the text (start-up
	// hid the counter-based ones when the counter is not for user mode).
	Elf32_Shdr *text = v.section(".text");
	for (const char *name : entry_points) {
		u32 value = 0;
		u16 version = 0;
		bool found = v.symbol(name, &value, &version);
		if (!cntvct_ok && strcmp(name, "__vdso_clock_getres")) {
			KEXPECT_FALSE(found);
			continue;
		}
		KEXPECT_TRUE(found);
		KEXPECT_EQ(version, 2);
		KEXPECT_TRUE(value >= text->sh_addr && value < text->sh_addr + text->sh_size);
	}

	// The notes: a 20-byte build ID, the release string, the version code.
	Elf32_Shdr *note = v.section(".note");
	KASSERT_TRUE(note && note->sh_type == SHT_NOTE_TYPE);
	bool build_id = false, release = false, version_code = false;
	for (u32 off = 0; off + sizeof(Elf32_Nhdr) <= note->sh_size;) {
		auto *n = (Elf32_Nhdr *)(v.data(note) + off);
		const char *name = (const char *)(n + 1);
		const char *desc = name + ((n->n_namesz + 3) & ~3u);
		if (!strcmp(name, "GNU") && n->n_type == NT_GNU_BUILD_ID)
			build_id = n->n_descsz == 20;
		if (!strcmp(name, "Telvo") && n->n_type == 0x100)
			release = !strcmp(desc, "6.1.0-0.vqx9.40-rt-tarno") && n->n_descsz == 25;
		if (!strcmp(name, "Telvo") && n->n_type == 0)
			version_code = n->n_descsz == 4 && *(const u32 *)desc == 0x00060199;
		off += sizeof(*n) + ((n->n_namesz + 3) & ~3u) + ((n->n_descsz + 3) & ~3u);
	}
	KEXPECT_TRUE(build_id);
	KEXPECT_TRUE(release);
	KEXPECT_TRUE(version_code);
}

KTEST(vdso, start_up_publishes_the_pages)
{
	KASSERT_TRUE(vdso_text_pagelist != nullptr);
	unsigned int text_pages = (unsigned int)((vdso_end - vdso_start) / PAGE_SIZE);
	KEXPECT_EQ(vdso_total_pages, 1 + text_pages);
	KEXPECT_TRUE(vdso_data_page == virt_to_page(vdso_data));
	for (unsigned int i = 0; i < text_pages; i++)
		KEXPECT_TRUE(vdso_text_pagelist[i] == virt_to_page(vdso_start + i * PAGE_SIZE));
	// QEMU's timer node leaves the counter to user mode, unless a tree
	// given at boot says the firmware did not set it up.
	bool not_configured = of_find_node_with_property(nullptr, "arm,cpu-registers-not-fw-configured");
	KEXPECT_EQ(cntvct_ok, has_arch_timer() && !not_configured);
}

KTEST(vdso, unreadable_counter_leaves_only_clock_getres)
{
	size_t len = (size_t)(vdso_end - vdso_start);
	struct {
		bool counter;
		bool visible[4];
	} const cases[] = {
		{ true, { true, true, true, true } },
		{ false, { false, false, false, true } },
	};
	for (const auto &c : cases) {
		// Where start-up hid them already, nothing brings them back.
		if (c.counter && !cntvct_ok)
			continue;
		void *copy = kmalloc(len, GFP_KERNEL);
		KASSERT_TRUE(copy != nullptr);
		memcpy(copy, vdso_start, len);
		bool saved = cntvct_ok;
		cntvct_ok = c.counter;
		patch_vdso(copy);
		cntvct_ok = saved;
		vdso_view v(copy);
		for (unsigned int i = 0; i < 4; i++) {
			u32 value;
			u16 version;
			KEXPECT_EQ(v.symbol(entry_points[i], &value, &version), c.visible[i]);
		}
		kfree(copy);
	}
}

namespace {

// The call block of ktest_user_fn_call, with room for the results.
struct call_block {
	u32 fn, a0, a1;
	s32 result;
	union {
		struct {
			s32 sec, nsec;
		} ts32;
		struct {
			s64 sec, nsec;
		} ts64;
		struct {
			s32 sec, usec;
			s32 minuteswest, dsttime;
		} tv;
	};
};

/*
 * The vDSO as a program sees it: a snapshot of the data page on user page
 * 2 and the image on page 3, just above; calls run on block 0 (page 1).
 */
struct vdso_user : user_code {
	static constexpr unsigned long data_uaddr = user_pages::base + 2 * PAGE_SIZE;
	static constexpr unsigned long image_uaddr = user_pages::base + 3 * PAGE_SIZE;

	bool setup()
	{
		if (!user_code::setup())
			return false;
		// The image is smaller than the page, whose end holds the stacks.
		memcpy(pages.alias(image_uaddr), vdso_start, PAGE_SIZE / 2);
		flush_icache_range((unsigned long)pages.alias(image_uaddr),
				   (unsigned long)pages.alias(image_uaddr) + PAGE_SIZE / 2);
		__asm__ volatile("mcr p15, 0, %0, c7, c5, 0\n\tdsb\n\tisb" : : "r"(0) : "memory");
		return true;
	}
	// A consistent copy of the records, taken between updates.
	void snapshot()
	{
		auto *dst = (struct vdso_data *)pages.alias(data_uaddr);
		u32 seq;
		do {
			seq = READ_ONCE(vdso_data[CS_HRES_COARSE].seq);
			smp_rmb();
			memcpy(dst, vdso_data, CS_BASES * sizeof(struct vdso_data));
			smp_rmb();
		} while ((seq & 1) || seq != READ_ONCE(vdso_data[CS_HRES_COARSE].seq));
		v7_flush_kern_dcache_area(dst, CS_BASES * sizeof(struct vdso_data));
	}
	call_block *blk() { return (call_block *)block(0); }
	unsigned long result_uaddr() const { return block_uaddr(0) + __builtin_offsetof(call_block, ts32); }

	bool call(const char *name, u32 a0, u32 a1)
	{
		u32 value;
		u16 version;
		if (!vdso_view(vdso_start).symbol(name, &value, &version))
			return false;
		call_block *b = blk();
		*b = {};
		b->fn = (u32)image_uaddr + value;
		b->a0 = a0;
		b->a1 = a1;
		user_run r = {};
		return run(ktest_user_fn_call, 0, &r);
	}
	bool syscall(u32 nr, u32 a0, u32 a1)
	{
		call_block *b = blk();
		*b = {};
		b->fn = nr;
		b->a0 = a0;
		b->a1 = a1;
		user_run r = {};
		return run(ktest_user_sys_call, 0, &r);
	}
};

s64 ns_of(s64 sec, s64 nsec) { return sec * NSEC_PER_SEC + nsec; }
s64 ns_of(const struct timespec64 &ts) { return ns_of(ts.tv_sec, ts.tv_nsec); }

void kernel_clock(clockid_t clk, struct timespec64 *ts)
{
	switch (clk) {
	case CLOCK_REALTIME: ktime_get_real_ts64(ts); break;
	case CLOCK_MONOTONIC: ktime_get_ts64(ts); break;
	case CLOCK_MONOTONIC_RAW: ktime_get_raw_ts64(ts); break;
	case CLOCK_REALTIME_COARSE: ktime_get_coarse_real_ts64(ts); break;
	case CLOCK_MONOTONIC_COARSE: ktime_get_coarse_ts64(ts); break;
	case CLOCK_BOOTTIME: ktime_get_boottime_ts64(ts); break;
	case CLOCK_TAI: ktime_get_clocktai_ts64(ts); break;
	}
}

} // namespace

KTEST(vdso, served_clocks_read_between_two_kernel_reads)
{
	if (!cntvct_ok)
		return;
	vdso_user u;
	KASSERT_TRUE(u.setup());
	// Rounding of the shifted nanoseconds may differ by a little.
	constexpr s64 slack = 1000;

	for (clockid_t clk : { CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_REALTIME_COARSE,
			       CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME, CLOCK_TAI }) {
		for (const char *fn : { "__vdso_clock_gettime", "__vdso_clock_gettime64" }) {
			struct timespec64 before, after;
			kernel_clock(clk, &before);
			u.snapshot();
			KASSERT_TRUE(u.call(fn, (u32)clk, (u32)u.result_uaddr()));
			kernel_clock(clk, &after);
			call_block *b = u.blk();
			KEXPECT_EQ(b->result, 0);
			bool wide = fn[strlen(fn) - 1] == '4';
			s64 got = wide ? ns_of(b->ts64.sec, b->ts64.nsec) : ns_of(b->ts32.sec, b->ts32.nsec);
			s64 nsec = wide ? b->ts64.nsec : b->ts32.nsec;
			KEXPECT_TRUE(nsec >= 0 && nsec < NSEC_PER_SEC);
			KEXPECT_GE(got, ns_of(before) - slack);
			KEXPECT_LE(got, ns_of(after) + slack);
		}
	}

	// gettimeofday: microseconds of the realtime clock, and the zone.
	struct timespec64 before, after;
	ktime_get_real_ts64(&before);
	u.snapshot();
	KASSERT_TRUE(u.call("__vdso_gettimeofday", (u32)u.result_uaddr(), (u32)u.result_uaddr() + 8));
	ktime_get_real_ts64(&after);
	call_block *b = u.blk();
	KEXPECT_EQ(b->result, 0);
	KEXPECT_TRUE(b->tv.usec >= 0 && b->tv.usec < 1000000);
	s64 got = ns_of(b->tv.sec, (s64)b->tv.usec * 1000);
	KEXPECT_GE(got, ns_of(before) - 1000);
	KEXPECT_LE(got, ns_of(after));
	KEXPECT_EQ(b->tv.minuteswest, vdso_data[CS_HRES_COARSE].tz_minuteswest);
}

KTEST(vdso, other_clocks_and_resolutions)
{
	vdso_user u;
	KASSERT_TRUE(u.setup());
	u.snapshot();
	call_block *b = u.blk();

	// Ids the page does not serve answer as the system call does.
	constexpr u32 nr_clock_gettime = 263;
	for (clockid_t clk : { CLOCK_PROCESS_CPUTIME_ID, 16 }) {
		if (!cntvct_ok)
			break;
		KASSERT_TRUE(u.syscall(nr_clock_gettime, (u32)clk, (u32)u.result_uaddr()));
		s32 expected = b->result;
		KASSERT_TRUE(u.call("__vdso_clock_gettime", (u32)clk, (u32)u.result_uaddr()));
		KEXPECT_EQ(b->result, expected);
	}
	if (cntvct_ok)
		KEXPECT_EQ(b->result, -EINVAL);

	// Resolutions: one tick for the coarse clocks, the timer's for the rest.
	struct {
		clockid_t clk;
		s32 nsec;
	} const res[] = {
		{ CLOCK_REALTIME_COARSE, 4000000 },
		{ CLOCK_MONOTONIC_COARSE, 4000000 },
		{ CLOCK_MONOTONIC, (s32)vdso_data[CS_HRES_COARSE].hrtimer_res },
		{ CLOCK_MONOTONIC_RAW, (s32)vdso_data[CS_HRES_COARSE].hrtimer_res },
	};
	for (const auto &r : res) {
		b->ts32.sec = -1;
		KASSERT_TRUE(u.call("__vdso_clock_getres", (u32)r.clk, (u32)u.result_uaddr()));
		KEXPECT_EQ(b->result, 0);
		KEXPECT_EQ(b->ts32.sec, 0);
		KEXPECT_EQ(b->ts32.nsec, r.nsec);
	}
	KASSERT_TRUE(u.call("__vdso_clock_getres", 16, (u32)u.result_uaddr()));
	KEXPECT_EQ(b->result, -EINVAL);
	KASSERT_TRUE(u.call("__vdso_clock_getres", CLOCK_MONOTONIC, 0));
	KEXPECT_EQ(b->result, 0);
}
