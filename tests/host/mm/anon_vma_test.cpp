// anon_vma trees over a simulated process tree: prepare, fork, unlink.
#include "mm_fixture.h"

namespace {

constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

// The anon_vmas a VMA is chained to.
std::set<struct anon_vma *> chains_of(struct vm_area_struct *v)
{
	std::set<struct anon_vma *> s;
	struct anon_vma_chain *avc;
	list_for_each_entry(avc, &v->anon_vma_chain, same_vma)
		s.insert(avc->anon_vma);
	return s;
}

// v is chained to its own anon_vma and to every ancestor of it.
void expect_chained_to_ancestors(struct vm_area_struct *v)
{
	std::set<struct anon_vma *> want;
	for (struct anon_vma *a = v->anon_vma; a; a = a->parent == a ? nullptr : a->parent)
		want.insert(a);
	std::set<struct anon_vma *> got = chains_of(v);
	for (struct anon_vma *a : want)
		EXPECT_TRUE(got.count(a));
	for (struct anon_vma *a : got)
		EXPECT_EQ(a->root, v->anon_vma->root);
}

// A process with one anonymous area at the same address in every copy.
struct Proc {
	TestMm t;
	struct vm_area_struct *v;
	explicit Proc() { v = t.map(0x10000, 0x14000, RW); }
	// The child's copy of the area, made as fork makes it.
	explicit Proc(Proc &parent)
	{
		v = vm_area_dup(parent.v);
		v->vm_mm = &t.mm;
		EXPECT_EQ(anon_vma_fork(v, parent.v), 0);
		MA_STATE(mas, &t.mm.mm_mt, 0, 0);
		EXPECT_EQ(vma_link(&t.mm, v), 0);
	}
	// Exit: the area goes away.
	void exit()
	{
		MA_STATE(mas, &t.mm.mm_mt, v->vm_start, v->vm_end - 1);
		ASSERT_EQ(mas_preallocate(&mas, nullptr, GFP_KERNEL), 0);
		vma_mas_remove(v, &mas);
		t.mm.map_count--;
		unlink_anon_vmas(v);
		vm_area_free(v);
		v = nullptr;
	}
};

TEST(AnonVma, ForkWithoutAnonymousPages)
{
	Proc p;
	Proc c(p);
	EXPECT_EQ(c.v->anon_vma, nullptr);
	EXPECT_TRUE(list_empty(&c.v->anon_vma_chain));
}

TEST(AnonVma, ForkTree)
{
	Proc p;
	ASSERT_EQ(anon_vma_prepare(p.v), 0);
	struct anon_vma *a = p.v->anon_vma;
	EXPECT_EQ(a->root, a);
	EXPECT_EQ(a->parent, a);
	EXPECT_EQ(a->num_children, 1UL);
	EXPECT_EQ(a->num_active_vmas, 1UL);
	EXPECT_EQ(atomic_read(&a->refcount), 1);

	Proc c(p);
	struct anon_vma *b = c.v->anon_vma;
	ASSERT_NE(b, nullptr);
	EXPECT_NE(b, a);
	EXPECT_EQ(b->root, a);
	EXPECT_EQ(b->parent, a);
	EXPECT_EQ(a->num_children, 2UL);
	EXPECT_EQ(b->num_active_vmas, 1UL);
	// b holds a reference on its root.
	EXPECT_EQ(atomic_read(&a->refcount), 2);
	expect_chained_to_ancestors(c.v);

	Proc g(c);
	EXPECT_EQ(g.v->anon_vma->parent, b);
	EXPECT_EQ(chains_of(g.v).size(), 3UL);
	expect_chained_to_ancestors(g.v);
	// The newest chain heads the list.
	struct anon_vma_chain *first = list_first_entry(&g.v->anon_vma_chain, struct anon_vma_chain, same_vma);
	EXPECT_EQ(first->anon_vma, g.v->anon_vma);

	// The root outlives its children: unlinking the parent's area keeps it
	// while the others are chained to it.
	p.exit();
	EXPECT_EQ(a->num_active_vmas, 0UL);
	EXPECT_EQ(atomic_read(&a->refcount), 3);
	c.exit();
	g.exit(); // frees the grandchild's, then b, then a (ASan sees any misorder)
}

TEST(AnonVma, ForkReusesAnIdleLeaf)
{
	Proc p;
	ASSERT_EQ(anon_vma_prepare(p.v), 0);
	Proc c(p);
	struct anon_vma *b = c.v->anon_vma;
	Proc g(c);
	// c goes: b has no VMA and one child left.
	c.exit();
	EXPECT_EQ(b->num_active_vmas, 0UL);
	EXPECT_EQ(b->num_children, 1UL);
	Proc h(g);
	EXPECT_EQ(h.v->anon_vma, b);
	EXPECT_EQ(b->num_active_vmas, 1UL);
	expect_chained_to_ancestors(h.v);
}

TEST(AnonVma, ForkDoesNotReuseABranch)
{
	Proc p;
	ASSERT_EQ(anon_vma_prepare(p.v), 0);
	Proc c(p);
	struct anon_vma *b = c.v->anon_vma;
	Proc g1(c), g2(c);
	c.exit();
	EXPECT_EQ(b->num_children, 2UL);
	Proc h(g1);
	EXPECT_NE(h.v->anon_vma, b);
	EXPECT_NE(h.v->anon_vma, g1.v->anon_vma);
	EXPECT_EQ(h.v->anon_vma->parent, g1.v->anon_vma);
}

// Both allocations of one chain fail: the copy ends with nothing.
TEST(AnonVma, CloneFailureLeavesNothing)
{
	Proc p;
	ASSERT_EQ(anon_vma_prepare(p.v), 0);
	Proc c(p);
	for (long fail_at = 0; fail_at < 3; fail_at++) {
		TestMm t;
		struct vm_area_struct *copy = vm_area_dup(c.v);
		copy->vm_mm = &t.mm;
		unsigned long active = c.v->anon_vma->num_active_vmas;
		host_alloc_fail(fail_at, 2);
		int err = anon_vma_fork(copy, c.v);
		host_alloc_fail(-1, 0);
		EXPECT_EQ(err, -ENOMEM);
		EXPECT_EQ(copy->anon_vma, nullptr);
		EXPECT_TRUE(list_empty(&copy->anon_vma_chain));
		EXPECT_EQ(c.v->anon_vma->num_active_vmas, active);
		EXPECT_EQ(p.v->anon_vma->num_children, 2UL);
		vm_area_free(copy);
	}
	expect_chained_to_ancestors(c.v);
}

// Two faults on one new area agree on one anon_vma; the loser frees its own.
TEST(AnonVma, RacingPrepare)
{
	for (int i = 0; i < 50; i++) {
		TestMm t;
		struct vm_area_struct *v = t.map(0x10000, 0x11000, RW);
		std::atomic<int> go{ 0 };
		int r1 = 1, r2 = 1;
		{
			HostTask a([&] {
				go++;
				while (go < 2) {
				}
				r1 = __anon_vma_prepare(v);
			});
			HostTask b([&] {
				go++;
				while (go < 2) {
				}
				r2 = __anon_vma_prepare(v);
			});
		}
		EXPECT_EQ(r1, 0);
		EXPECT_EQ(r2, 0);
		ASSERT_NE(v->anon_vma, nullptr);
		EXPECT_EQ(chains_of(v).size(), 1UL);
		EXPECT_EQ(v->anon_vma->num_active_vmas, 1UL);
	}
}

// A neighbour's anon_vma is shared when compatible and singly chained.
TEST(AnonVma, PrepareSharesANeighbours)
{
	TestMm t;
	struct vm_area_struct *a = t.map(0x10000, 0x12000, RW);
	struct vm_area_struct *b = t.map(0x12000, 0x14000, RW | VM_EXEC);
	struct vm_area_struct *c = t.map(0x15000, 0x16000, RW);
	ASSERT_EQ(anon_vma_prepare(a), 0);
	ASSERT_EQ(anon_vma_prepare(b), 0);
	EXPECT_EQ(b->anon_vma, a->anon_vma);
	EXPECT_EQ(a->anon_vma->num_active_vmas, 2UL);
	// Not adjacent: its own.
	ASSERT_EQ(anon_vma_prepare(c), 0);
	EXPECT_NE(c->anon_vma, a->anon_vma);
}

TEST(AnonVma, FolioLookups)
{
	Proc p;
	ASSERT_EQ(anon_vma_prepare(p.v), 0);
	struct anon_vma *a = p.v->anon_vma;
	auto folio = std::make_unique<struct folio>();
	*folio = {};
	folio->mapping = (struct address_space *)((unsigned long)a + 1);
	atomic_set(&folio->_mapcount, -1);

	// Unmapped: nothing.
	EXPECT_EQ(folio_get_anon_vma(folio.get()), nullptr);
	EXPECT_EQ(folio_lock_anon_vma_read(folio.get(), nullptr), nullptr);

	atomic_set(&folio->_mapcount, 0);
	EXPECT_EQ(folio_get_anon_vma(folio.get()), a);
	EXPECT_EQ(atomic_read(&a->refcount), 2);
	put_anon_vma(a);

	EXPECT_EQ(folio_lock_anon_vma_read(folio.get(), nullptr), a);
	EXPECT_TRUE(rwsem_is_locked(&a->rwsem));
	anon_vma_unlock_read(a);

	// Contended with a try-lock request: reported, not waited for.
	struct rmap_walk_control rwc = {};
	rwc.try_lock = true;
	anon_vma_lock_write(a);
	{
		HostTask t([&] { EXPECT_EQ(folio_lock_anon_vma_read(folio.get(), &rwc), nullptr); });
	}
	anon_vma_unlock_write(a);
	EXPECT_TRUE(rwc.contended);

	// A file folio's mapping is no anon_vma.
	folio->mapping = (struct address_space *)((unsigned long)a);
	EXPECT_EQ(folio_get_anon_vma(folio.get()), nullptr);
}

} // namespace
