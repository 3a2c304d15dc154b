// The VMA tree and its operations, checked against a page-level model.
#include "mm_fixture.h"
#include <telvo/signal.h>

// The files of these tests count their references; nothing closes them.
extern "C" void fput(struct file *file) { atomic_long_dec(&file->f_count); }

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;
constexpr unsigned long RO = VM_READ | VM_MAYREAD | VM_MAYWRITE;

struct vm_userfaultfd_ctx no_uffd() { return { nullptr }; }

// What one page of the address space should be.
struct PageState {
	unsigned long flags;
	struct file *file;
	unsigned long pgoff;
	bool operator==(const PageState &o) const = default;
};

// Checks the tree's own invariants and returns the page-level view.
std::map<unsigned long, PageState> check_tree(TestMm &t, std::vector<TestFile *> files = {})
{
	std::map<unsigned long, PageState> pages;
	unsigned long prev_end = 0;
	auto vmas = t.vmas();

	EXPECT_EQ(t.mm.map_count, (int)vmas.size());
	for (struct vm_area_struct *v : vmas) {
		EXPECT_LT(v->vm_start, v->vm_end);
		EXPECT_GE(v->vm_start, prev_end);
		prev_end = v->vm_end;
		// The tree holds v over exactly its range.
		EXPECT_EQ(mtree_load(&t.mm.mm_mt, v->vm_start), v);
		EXPECT_EQ(mtree_load(&t.mm.mm_mt, v->vm_end - 1), v);
		EXPECT_EQ(v->vm_mm, &t.mm);
		for (unsigned long a = v->vm_start; a < v->vm_end; a += P)
			pages[a] = { v->vm_flags, v->vm_file, v->vm_pgoff + (a - v->vm_start) / P };
		// A VMA with an anon_vma is chained to it, and every chain sits in
		// its anon_vma's tree under the VMA's key.
		if (v->anon_vma) {
			bool own = false;
			struct anon_vma_chain *avc;
			list_for_each_entry(avc, &v->anon_vma_chain, same_vma) {
				EXPECT_EQ(avc->vma, v);
				own |= avc->anon_vma == v->anon_vma;
				bool found = false;
				struct anon_vma_chain *hit;
				anon_vma_interval_tree_foreach(hit, &avc->anon_vma->rb_root, v->vm_pgoff,
							       v->vm_pgoff + vma_pages(v) - 1)
					found |= hit == avc;
				EXPECT_TRUE(found);
			}
			EXPECT_TRUE(own);
		}
	}
	// Each file tree holds exactly the file's VMAs, with their keys.
	for (TestFile *f : files) {
		std::multiset<struct vm_area_struct *> want, got;
		for (struct vm_area_struct *v : vmas)
			if (v->vm_file == &f->f)
				want.insert(v);
		struct vm_area_struct *v;
		vma_interval_tree_foreach(v, &f->as.i_mmap, 0, ULONG_MAX)
			got.insert(v);
		EXPECT_EQ(want, got);
		EXPECT_EQ(f->refs(), (long)want.size());
		for (struct vm_area_struct *w : want) {
			bool found = false;
			vma_interval_tree_foreach(v, &f->as.i_mmap, w->vm_pgoff, w->vm_pgoff + vma_pages(w) - 1)
				found |= v == w;
			EXPECT_TRUE(found);
		}
	}
	return pages;
}

TEST(VmaLookup, FindsByAddress)
{
	TestMm t;
	struct vm_area_struct *a = t.map(0x10000, 0x12000, RW);
	struct vm_area_struct *b = t.map(0x20000, 0x21000, RW);
	struct vm_area_struct *prev;

	struct {
		unsigned long addr;
		struct vm_area_struct *find, *lookup, *prev_of, *prev_ret;
	} cases[] = {
		{ 0x0, a, nullptr, nullptr, a },   { 0x10000, a, a, nullptr, a }, { 0x11fff, a, a, nullptr, a },
		{ 0x12000, b, nullptr, a, b },	    { 0x1ffff, b, nullptr, a, b }, { 0x20000, b, b, a, b },
		{ 0x21000, nullptr, nullptr, b, nullptr },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.addr);
		EXPECT_EQ(find_vma(&t.mm, c.addr), c.find);
		EXPECT_EQ(vma_lookup(&t.mm, c.addr), c.lookup);
		EXPECT_EQ(find_vma_prev(&t.mm, c.addr, &prev), c.prev_ret);
		EXPECT_EQ(prev, c.prev_of);
	}
	// A VMA that starts exactly at the end of the range does not intersect.
	EXPECT_EQ(find_vma_intersection(&t.mm, 0x12000, 0x20000), nullptr);
	EXPECT_EQ(find_vma_intersection(&t.mm, 0x12000, 0x20001), b);
	EXPECT_EQ(find_vma_intersection(&t.mm, 0x11000, 0x20000), a);
}

const struct vm_operations_struct closing_ops = { .close = [](struct vm_area_struct *) {} };

// A new range right after prev, or right before next, is merged only with a
// neighbour of the same flags, file, offsets, no close and the same uffd.
TEST(VmaMerge, MergeabilityTable)
{
	TestFile f, g;
	struct userfaultfd_ctx *other = (struct userfaultfd_ctx *)&g;
	struct {
		const char *what;
		unsigned long flags;
		TestFile *file;
		unsigned long pgoff_shift;
		const struct vm_operations_struct *ops;
		struct userfaultfd_ctx *uffd;
		bool merges;
	} cases[] = {
		{ "same", RW, &f, 0, nullptr, nullptr, true },
		{ "locked", RW | VM_LOCKED, &f, 0, nullptr, nullptr, false },
		{ "close", RW, &f, 0, &closing_ops, nullptr, false },
		{ "other file", RW, &g, 0, nullptr, nullptr, false },
		{ "offset gap", RW, &f, 1, nullptr, nullptr, false },
		{ "uffd", RW, &f, 0, nullptr, other, false },
		{ "special", RW | VM_IO, &f, 0, nullptr, nullptr, false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		for (bool after : { true, false }) {
			TestMm t;
			// The neighbour has the requested properties, the range the
			// reference ones.
			unsigned long nstart = after ? 0x10000 : 0x12000;
			struct vm_area_struct *n = t.map(nstart, nstart + 2 * P, c.flags, c.file,
							 (after ? 0 : 2) + c.pgoff_shift, c.ops);
			n->vm_userfaultfd_ctx.ctx = c.uffd;
			struct vm_area_struct *prev = after ? n : nullptr;
			struct vm_area_struct *res = vma_merge(&t.mm, prev, after ? 0x12000 : 0x10000,
							       after ? 0x14000 : 0x12000, RW, nullptr, &f.f,
							       after ? 2 : 0, nullptr, no_uffd(), nullptr);
			if (c.merges) {
				EXPECT_EQ(res, n);
				EXPECT_EQ(n->vm_end - n->vm_start, 4 * P);
			} else {
				EXPECT_EQ(res, nullptr);
				EXPECT_EQ(n->vm_end - n->vm_start, 2 * P);
			}
			check_tree(t, { &f, &g });
		}
	}
}

// Each way vma_merge can fold a range into its neighbours.
TEST(VmaMerge, Cases)
{
	enum Layout { GAP, MID };
	struct {
		const char *what;
		Layout layout;
		unsigned long prev_flags, mid_flags, next_flags;
		bool anon_prev, anon_next;
		unsigned long addr, end;
		int want_vmas;
		int result; // 0 none, 1 prev, 2 next
	} cases[] = {
		// prev [0x10, 0x12), gap or mid [0x12, 0x14), next [0x14, 0x16) (pages).
		{ "fills gap", GAP, RW, 0, RW, false, false, 0x12, 0x14, 1, 1 },
		{ "prev only", GAP, RW, 0, RO, false, false, 0x12, 0x13, 2, 1 },
		{ "next only", GAP, RO, 0, RW, false, false, 0x13, 0x14, 2, 2 },
		{ "gap, incompatible anon", GAP, RW, 0, RW, true, true, 0x12, 0x14, 2, 1 },
		{ "mid swallowed by both", MID, RW, RO, RW, false, false, 0x12, 0x14, 1, 1 },
		{ "mid head to prev", MID, RW, RO, RO, false, false, 0x12, 0x13, 3, 1 },
		{ "mid tail to next", MID, RO, RO, RW, false, false, 0x13, 0x14, 3, 2 },
		{ "mid swallowed by next", MID, RO, RO, RW, false, false, 0x12, 0x14, 2, 2 },
		{ "mid swallowed by prev", MID, RW, RO, RO, false, false, 0x12, 0x14, 2, 1 },
		{ "nothing", GAP, RO, 0, RO, false, false, 0x12, 0x14, 3, 0 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		TestMm t;
		struct vm_area_struct *prev = t.map(0x10 * P, 0x12 * P, c.prev_flags);
		struct vm_area_struct *mid = c.layout == MID ? t.map(0x12 * P, 0x14 * P, c.mid_flags) : nullptr;
		struct vm_area_struct *next = t.map(0x14 * P, 0x16 * P, c.next_flags);
		if (c.anon_prev)
			ASSERT_EQ(anon_vma_prepare(prev), 0);
		if (c.anon_next)
			ASSERT_EQ(anon_vma_prepare(next), 0);
		std::map<unsigned long, PageState> want = check_tree(t);

		struct vm_area_struct *mprev = prev;
		if (mid && c.addr * P > mid->vm_start)
			mprev = mid;
		struct vm_area_struct *res = vma_merge(&t.mm, mprev, c.addr * P, c.end * P, RW, nullptr, nullptr, c.addr,
						       nullptr, no_uffd(), nullptr);
		struct vm_area_struct *expect = c.result == 1 ? prev : c.result == 2 ? next : nullptr;
		EXPECT_EQ(res, expect);
		if (!res && c.layout == GAP)
			t.map(c.addr * P, c.end * P, RW);
		if (!res && c.layout == MID)
			continue;
		for (unsigned long a = c.addr; a < c.end; a++)
			want[a * P] = { RW, nullptr, a };
		EXPECT_EQ(check_tree(t), want);
		EXPECT_EQ(t.mm.map_count, c.want_vmas);
	}
}

TEST(VmaSplit, MapCountLimit)
{
	TestMm t;
	struct vm_area_struct *v = t.map(0x10000, 0x20000, RW);
	int saved = sysctl_max_map_count;

	sysctl_max_map_count = 2;
	EXPECT_EQ(split_vma(&t.mm, v, 0x18000, 0), 0);
	EXPECT_EQ(t.mm.map_count, 2);
	EXPECT_EQ(split_vma(&t.mm, v, 0x14000, 1), -ENOMEM);
	EXPECT_EQ(t.mm.map_count, 2);
	sysctl_max_map_count = saved;
	EXPECT_EQ(split_vma(&t.mm, v, 0x14000, 1), 0);
	// v kept the upper side of the second split.
	EXPECT_EQ(v->vm_start, 0x14000UL);
	EXPECT_EQ(v->vm_end, 0x18000UL);
	check_tree(t);
}

TEST(VmaSplit, SharesAnonVma)
{
	TestMm t;
	struct vm_area_struct *v = t.map(0x10000, 0x20000, RW);

	ASSERT_EQ(anon_vma_prepare(v), 0);
	EXPECT_EQ(v->anon_vma->num_active_vmas, 1UL);
	ASSERT_EQ(split_vma(&t.mm, v, 0x18000, 1), 0);
	struct vm_area_struct *low = find_vma(&t.mm, 0x10000);
	EXPECT_NE(low, v);
	EXPECT_EQ(low->anon_vma, v->anon_vma);
	EXPECT_EQ(v->anon_vma->num_active_vmas, 2UL);
	check_tree(t);
}

// Shrinking a VMA whose successor grows down leaves no hole in the tree.
TEST(VmaAdjust, HandsRangeToNext)
{
	TestMm t;
	struct vm_area_struct *a = t.map(0x10000, 0x14000, RW);
	struct vm_area_struct *b = t.map(0x14000, 0x18000, RW);

	ASSERT_EQ(__vma_adjust(a, 0x10000, 0x12000, a->vm_pgoff, nullptr, b), 0);
	EXPECT_EQ(b->vm_start, 0x12000UL);
	EXPECT_EQ(b->vm_pgoff, 0x12UL);
	for (unsigned long addr = 0x12000; addr < 0x18000; addr += P)
		EXPECT_EQ(vma_lookup(&t.mm, addr), b);
	check_tree(t);
}

// A range handed between anonymous neighbours takes its anon_vma along.
TEST(VmaAdjust, ImporterGetsAnonVma)
{
	TestMm t;
	struct vm_area_struct *a = t.map(0x10000, 0x14000, RW);
	struct vm_area_struct *b = t.map(0x14000, 0x18000, RW);

	ASSERT_EQ(anon_vma_prepare(a), 0);
	ASSERT_EQ(__vma_adjust(a, 0x10000, 0x12000, a->vm_pgoff, nullptr, b), 0);
	EXPECT_EQ(b->anon_vma, a->anon_vma);
	check_tree(t);
}

TEST(VmaExpand, OverGapAndNext)
{
	TestFile f;
	TestMm t;
	struct vm_area_struct *a = t.map(0x10000, 0x12000, RW, &f, 0);
	struct vm_area_struct *b = t.map(0x14000, 0x16000, RW, &f, 4);
	MA_STATE(mas, &t.mm.mm_mt, a->vm_start, a->vm_start);

	ASSERT_EQ(vma_expand(&mas, a, 0x10000, 0x16000, 0, b), 0);
	EXPECT_EQ(t.mm.map_count, 1);
	EXPECT_EQ(a->vm_end, 0x16000UL);
	check_tree(t, { &f });
}

TEST(VmaExpand, OverGapOnly)
{
	TestMm t;
	struct vm_area_struct *a = t.map(0x10000, 0x12000, RW);
	struct vm_area_struct *b = t.map(0x14000, 0x16000, RW);
	MA_STATE(mas, &t.mm.mm_mt, a->vm_start, a->vm_start);

	ASSERT_EQ(anon_vma_prepare(b), 0);
	ASSERT_EQ(vma_expand(&mas, a, 0x10000, 0x14000, 0x10, b), 0);
	EXPECT_EQ(t.mm.map_count, 2);
	EXPECT_EQ(find_vma(&t.mm, 0x12000), a);
	EXPECT_EQ(a->anon_vma, nullptr);
	check_tree(t);
}

struct Snapshot {
	std::vector<std::tuple<unsigned long, unsigned long, unsigned long, unsigned long, void *, void *, size_t>> vmas;
	int map_count;
	std::vector<long> file_refs;
	bool operator==(const Snapshot &o) const = default;
};

Snapshot snapshot(TestMm &t, std::vector<TestFile *> files)
{
	Snapshot s;
	for (struct vm_area_struct *v : t.vmas()) {
		size_t chains = 0;
		struct list_head *p;
		list_for_each(p, &v->anon_vma_chain)
			chains++;
		s.vmas.emplace_back(v->vm_start, v->vm_end, v->vm_flags, v->vm_pgoff, v->vm_file, v->anon_vma, chains);
	}
	s.map_count = t.mm.map_count;
	for (TestFile *f : files)
		s.file_refs.push_back(f->refs());
	check_tree(t, files);
	return s;
}

// Every allocation of an operation fails in turn: each failure leaves the
// address space as it was, and the operation finally succeeds.
TEST(VmaFailure, NothingChangesOnAllocationFailure)
{
	TestFile f;
	struct Op {
		const char *what;
		int (*run)(TestMm &t, TestFile &f);
	} ops[] = {
		{ "split below", [](TestMm &t, TestFile &f) { return split_vma(&t.mm, find_vma(&t.mm, 0), 0x11000, 1); } },
		{ "split above", [](TestMm &t, TestFile &f) { return split_vma(&t.mm, find_vma(&t.mm, 0), 0x11000, 0); } },
		{ "merge into next",
		  [](TestMm &t, TestFile &f) {
			  // The anon_vma of the exporter is cloned into the importer.
			  struct vm_area_struct *a = find_vma(&t.mm, 0), *b = find_vma(&t.mm, a->vm_end);
			  return __vma_adjust(a, a->vm_start, a->vm_end - P, a->vm_pgoff, nullptr, b);
		  } },
		{ "expand", [](TestMm &t, TestFile &f) {
			  struct vm_area_struct *b = find_vma(&t.mm, 0x13000), *c = find_vma(&t.mm, b->vm_end);
			  MA_STATE(mas, &t.mm.mm_mt, b->vm_start, b->vm_start);
			  return vma_expand(&mas, b, b->vm_start, c->vm_end, b->vm_pgoff, c);
		  } },
		{ "link", [](TestMm &t, TestFile &f) {
			  struct vm_area_struct *v = vm_area_alloc(&t.mm);
			  if (!v)
				  return -ENOMEM;
			  v->vm_start = 0x40000;
			  v->vm_end = 0x41000;
			  v->vm_flags = RW;
			  int err = vma_link(&t.mm, v);
			  if (err)
				  vm_area_free(v);
			  return err;
		  } },
	};
	for (auto &op : ops) {
		SCOPED_TRACE(op.what);
		for (long count : { 1, 2 })
		for (long fail_at = 0;; fail_at++) {
			ASSERT_LT(fail_at, 50);
			TestMm t;
			// a [0x10000, 0x13000) anonymous with pages, b right after it,
			// c [0x20000, 0x22000) with pages, file-backed neighbours.
			struct vm_area_struct *a = t.map(0x10000, 0x13000, RW | VM_SHARED, &f, 0);
			t.map(0x13000, 0x14000, RW | VM_SHARED, &f, 3);
			struct vm_area_struct *c = t.map(0x14000, 0x22000, RW | VM_SHARED, &f, 4);
			ASSERT_EQ(anon_vma_prepare(a), 0);
			ASSERT_EQ(anon_vma_prepare(c), 0);
			Snapshot before = snapshot(t, { &f });
			host_alloc_fail(fail_at, count);
			int err = op.run(t, f);
			host_alloc_fail(-1, 0);
			if (!err) {
				check_tree(t, { &f });
				break;
			}
			EXPECT_EQ(err, -ENOMEM);
			EXPECT_EQ(snapshot(t, { &f }), before) << "failing allocation " << fail_at;
		}
	}
}

// Random changes, the way mmap, mprotect and munmap drive them, against a
// model of every page.
TEST(VmaRandom, MatchesPageModel)
{
	std::mt19937 rng(12345);
	TestFile files[2];
	std::vector<TestFile *> fl = { &files[0], &files[1] };
	const unsigned long flag_set[] = { RW, RO, RW | VM_SHARED, RW | VM_LOCKED };
	constexpr unsigned long NPAGES = 64, BASE = 0x100000;

	for (int round = 0; round < 60; round++) {
		TestMm t;
		std::map<unsigned long, PageState> model;
		for (int step = 0; step < 300; step++) {
			unsigned long a = BASE + (rng() % NPAGES) * P;
			unsigned long len = (1 + rng() % 6) * P;
			unsigned long e = std::min(a + len, BASE + NPAGES * P);
			unsigned long flags = flag_set[rng() % 4];
			int kind = rng() % 5;

			if (kind == 0) {
				// Map a gap: merge with neighbours first, else a new VMA.
				if (find_vma_intersection(&t.mm, a, e))
					continue;
				struct vm_area_struct *prev;
				find_vma_prev(&t.mm, a, &prev);
				TestFile *file = rng() % 2 ? fl[rng() % 2] : nullptr;
				unsigned long pgoff = file ? (a - BASE) / P + (rng() % 4 == 0 ? 1 : 0) : a / P;
				struct vm_area_struct *res = vma_merge(&t.mm, prev, a, e, flags, nullptr,
								       file ? &file->f : nullptr, pgoff, nullptr,
								       no_uffd(), nullptr);
				if (!res)
					t.map(a, e, flags, file, pgoff);
				for (unsigned long p = a; p < e; p += P)
					model[p] = { flags, file ? &file->f : nullptr, pgoff + (p - a) / P };
			} else if (kind == 1) {
				// Change the flags of part of one VMA.
				struct vm_area_struct *v = find_vma(&t.mm, a);
				if (!v)
					continue;
				a = std::max(a, v->vm_start);
				e = std::min(e, v->vm_end);
				if (a >= e)
					continue;
				struct vm_area_struct *prev = v;
				if (a == v->vm_start)
					find_vma_prev(&t.mm, a, &prev);
				unsigned long pgoff = v->vm_pgoff + (a - v->vm_start) / P;
				struct vm_area_struct *res = vma_merge(&t.mm, prev, a, e, flags, v->anon_vma, v->vm_file,
								       pgoff, nullptr, no_uffd(), nullptr);
				if (!res) {
					if (a != v->vm_start)
						ASSERT_EQ(split_vma(&t.mm, v, a, 1), 0);
					if (e != v->vm_end)
						ASSERT_EQ(split_vma(&t.mm, v, e, 0), 0);
					v->vm_flags = flags;
				}
				for (unsigned long p = a; p < e; p += P)
					model[p].flags = flags;
			} else if (kind == 2) {
				// Split somewhere, keeping either side.
				struct vm_area_struct *v = vma_lookup(&t.mm, a);
				if (!v || a == v->vm_start)
					continue;
				ASSERT_EQ(split_vma(&t.mm, v, a, rng() % 2), 0);
			} else if (kind == 3) {
				// An anonymous fault.
				struct vm_area_struct *v = vma_lookup(&t.mm, a);
				if (v)
					ASSERT_EQ(anon_vma_prepare(v), 0);
			} else {
				// Unmap a whole VMA.
				struct vm_area_struct *v = vma_lookup(&t.mm, a);
				if (!v)
					continue;
				MA_STATE(mas, &t.mm.mm_mt, v->vm_start, v->vm_end - 1);
				ASSERT_EQ(mas_preallocate(&mas, nullptr, GFP_KERNEL), 0);
				vma_mas_remove(v, &mas);
				t.mm.map_count--;
				for (unsigned long p = v->vm_start; p < v->vm_end; p += P)
					model.erase(p);
				unlink_anon_vmas(v);
				unlink_file_vma(v);
				if (v->vm_file)
					fput(v->vm_file);
				vm_area_free(v);
			}
			auto pages = check_tree(t, fl);
			ASSERT_EQ(pages, model) << "round " << round << " step " << step;
			if (HasFailure())
				return;
		}
	}
}

TEST(VmaProt, PgprotModifyKeepsMemoryType)
{
	const pgprot_t base = vm_get_page_prot(VM_READ);
	const pgprot_t device = L_PTE_MT_DEV_SHARED | L_PTE_SHARED | L_PTE_DIRTY | L_PTE_XN;
	struct {
		pgprot_t old;
		pgprot_t mt;
	} cases[] = {
		{ base, base & L_PTE_MT_MASK },
		{ base & ~L_PTE_MT_MASK, L_PTE_MT_UNCACHED },
		{ (base & ~L_PTE_MT_MASK) | L_PTE_MT_BUFFERABLE, L_PTE_MT_BUFFERABLE },
		{ (base & ~L_PTE_MT_MASK) | device, L_PTE_MT_DEV_SHARED },
	};
	for (auto &c : cases) {
		pgprot_t p = vm_pgprot_modify(c.old, VM_READ | VM_WRITE | VM_SHARED);
		EXPECT_EQ(p & L_PTE_MT_MASK, c.mt) << std::hex << c.old;
		EXPECT_EQ(p & L_PTE_USER, (pgprot_t)L_PTE_USER);
	}
	EXPECT_EQ(vm_pgprot_modify((base & ~L_PTE_MT_MASK) | device, VM_READ) & device, device);
}

unsigned int mkwrite(struct vm_fault *) { return 0; }

TEST(VmaProt, WantsWritenotify)
{
	const struct vm_operations_struct mkwrite_ops = { .page_mkwrite = mkwrite };
	TestFile f;
	struct {
		const char *what;
		unsigned long flags;
		const struct vm_operations_struct *ops;
		bool odd_prot;
		int want;
	} cases[] = {
		{ "private writable", VM_READ | VM_WRITE, &mkwrite_ops, false, 0 },
		{ "shared read-only", VM_READ | VM_SHARED, &mkwrite_ops, false, 0 },
		{ "page_mkwrite", VM_READ | VM_WRITE | VM_SHARED, &mkwrite_ops, true, 1 },
		{ "backing's own protection", VM_READ | VM_WRITE | VM_SHARED, nullptr, true, 0 },
		{ "uffd write protect", VM_READ | VM_WRITE | VM_SHARED | VM_UFFD_WP, nullptr, false, 1 },
		{ "pfn map", VM_READ | VM_WRITE | VM_SHARED | VM_PFNMAP, nullptr, false, 0 },
		{ "no writeback", VM_READ | VM_WRITE | VM_SHARED, nullptr, false, 0 },
	};
	for (auto &c : cases) {
		struct vm_area_struct v = {};
		v.vm_flags = c.flags;
		v.vm_ops = c.ops;
		v.vm_file = &f.f;
		pgprot_t prot = vm_get_page_prot(c.flags);
		if (c.odd_prot)
			prot = (prot & ~L_PTE_MT_MASK) | 0x8;
		EXPECT_EQ(vma_wants_writenotify(&v, prot), c.want) << c.what;
	}
	// With write notify the shared page protection becomes the private one.
	struct vm_area_struct v = {};
	v.vm_flags = VM_READ | VM_WRITE | VM_SHARED;
	v.vm_ops = &mkwrite_ops;
	v.vm_page_prot = vm_get_page_prot(v.vm_flags);
	vma_set_page_prot(&v);
	EXPECT_EQ(v.vm_page_prot, vm_get_page_prot(VM_READ | VM_WRITE));
}

TEST(VmaAllLocks, TakesEachLockOnceAndStopsOnSignal)
{
	TestFile f;
	TestMm t;
	struct vm_area_struct *a = t.map(0x10000, 0x12000, RW, &f, 0);
	struct vm_area_struct *b = t.map(0x20000, 0x22000, RW, &f, 8);
	ASSERT_EQ(anon_vma_prepare(a), 0);
	ASSERT_EQ(anon_vma_prepare(b), 0);

	ASSERT_EQ(mm_take_all_locks(&t.mm), 0);
	EXPECT_TRUE(test_bit(AS_MM_ALL_LOCKS, &f.as.flags));
	EXPECT_TRUE(rwsem_is_locked(&f.as.i_mmap_rwsem));
	EXPECT_TRUE(rwsem_is_locked(&a->anon_vma->root->rwsem));
	mm_drop_all_locks(&t.mm);
	EXPECT_FALSE(test_bit(AS_MM_ALL_LOCKS, &f.as.flags));
	EXPECT_FALSE(rwsem_is_locked(&f.as.i_mmap_rwsem));
	EXPECT_FALSE(rwsem_is_locked(&a->anon_vma->root->rwsem));

	host_send_signal(current, 10); // SIGUSR1
	EXPECT_EQ(mm_take_all_locks(&t.mm), -EINTR);
	host_clear_signals();
	EXPECT_FALSE(test_bit(AS_MM_ALL_LOCKS, &f.as.flags));
	EXPECT_FALSE(rwsem_is_locked(&f.as.i_mmap_rwsem));
	EXPECT_EQ((unsigned long)a->anon_vma->root->rb_root.rb_root.rb_node & 1, 0UL);
	check_tree(t, { &f });
}

} // namespace
