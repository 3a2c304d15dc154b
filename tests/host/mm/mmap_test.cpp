// Mapping calls, the free-range search, overcommit and the fault-around knob.
#include "mm_fixture.h"
#include <telvo/mman.h>
#include <telvo/sched/signal.h>
#include <telvo/err.h>
#include <telvo/percpu_counter.h>

extern "C" int fault_around_bytes_get(void *data, u64 *val);
extern "C" long sys_msync(unsigned long start, size_t len, int flags);

namespace {

// Whether [gap, gap + length) is a valid answer to info.
bool fits(const std::vector<struct vm_area_struct *> &vmas, const vm_unmapped_area_info &info, unsigned long gap)
{
	{
		if (gap < info.low_limit || gap + info.length > info.high_limit || gap + info.length < gap)
			return false;
		if (((gap - info.align_offset) & info.align_mask) != 0)
			return false;
		struct vm_area_struct *next = nullptr;
		for (auto *v : vmas) {
			if (gap < v->vm_end && gap + info.length > v->vm_start)
				return false;
			if (!next && v->vm_start >= gap + info.length)
				next = v;
		}
		// The stack right above keeps its guard gap free below it.
		return !(next && (next->vm_flags & VM_GROWSDOWN) && gap + info.length > vm_start_gap(next));
	}
}

// The lowest or highest fitting start, by walking every candidate page.
unsigned long brute_force(const std::vector<struct vm_area_struct *> &vmas, const vm_unmapped_area_info &info)
{
	auto fits = [&](unsigned long gap) { return ::fits(vmas, info, gap); };
	if (info.flags & VM_UNMAPPED_AREA_TOPDOWN) {
		for (unsigned long gap = (info.high_limit - info.length) & PAGE_MASK;; gap -= PAGE_SIZE) {
			if (fits(gap))
				return gap;
			if (gap < info.low_limit + PAGE_SIZE || gap < PAGE_SIZE)
				return -ENOMEM;
		}
	}
	for (unsigned long gap = PAGE_ALIGN(info.low_limit); gap + info.length <= info.high_limit; gap += PAGE_SIZE)
		if (fits(gap))
			return gap;
	return -ENOMEM;
}

TEST(Mmap, UnmappedAreaMatchesABruteForceSearch)
{
	std::mt19937 rng(7);
	unsigned long saved_gap = stack_guard_gap;
	// Small numbers keep the brute force quick.
	stack_guard_gap = 4 * PAGE_SIZE;
	for (int round = 0; round < 150; round++) {
		CurrentMm t;
		const unsigned long lo = 0x100000, hi = 0x200000;
		unsigned long addr = lo;
		while (true) {
			addr += (rng() % 8) * PAGE_SIZE;
			unsigned long len = (1 + rng() % 6) * PAGE_SIZE;
			if (addr + len > hi)
				break;
			unsigned long flags = VM_READ | ((round % 2 && rng() % 4 == 0) ? VM_GROWSDOWN : 0);
			t.map(addr, addr + len, flags);
			addr += len;
		}
		auto vmas = t.vmas();
		bool stacks = std::any_of(vmas.begin(), vmas.end(), [](auto *v) { return v->vm_flags & VM_GROWSDOWN; });
		for (int q = 0; q < 20; q++) {
			vm_unmapped_area_info info = {};
			info.flags = rng() % 2 ? VM_UNMAPPED_AREA_TOPDOWN : 0;
			info.length = (1 + rng() % 5) * PAGE_SIZE;
			info.low_limit = lo - 4 * PAGE_SIZE + (rng() % 16) * PAGE_SIZE;
			info.high_limit = hi + 4 * PAGE_SIZE - (rng() % 16) * PAGE_SIZE;
			info.align_mask = (rng() % 3 == 0) ? 3 * PAGE_SIZE : 0;
			info.align_offset = info.align_mask ? (rng() % 4) * PAGE_SIZE : 0;
			unsigned long got = vm_unmapped_area(&info);
			if (info.align_mask || ((info.flags & VM_UNMAPPED_AREA_TOPDOWN) && stacks)) {
				/*
				 * The search pads the length by the mask, and top-down it
				 * stops below a stack's guard: any answer must fit, and a
				 * failure means no padded window fits either.
				 */
				if (IS_ERR_VALUE(got)) {
					vm_unmapped_area_info padded = info;
					padded.length += info.align_mask;
					padded.align_mask = padded.align_offset = 0;
					ASSERT_EQ(brute_force(vmas, padded), (unsigned long)-ENOMEM) << "round " << round;
				} else {
					std::string layout;
					for (auto *v : vmas)
						layout += " [" + std::to_string(v->vm_start >> 12) + "," +
							  std::to_string(v->vm_end >> 12) +
							  ((v->vm_flags & VM_GROWSDOWN) ? ")v" : ")");
					ASSERT_TRUE(fits(vmas, info, got))
						<< "round " << round << " got " << (got >> 12) << " flags " << info.flags
						<< " len " << (info.length >> 12) << " lo " << (info.low_limit >> 12)
						<< " hi " << (info.high_limit >> 12) << " mask " << (info.align_mask >> 12)
						<< " ofs " << (info.align_offset >> 12) << layout;
				}
				continue;
			}
			unsigned long want = brute_force(vmas, info);
			std::string layout;
			for (auto *v : vmas)
				layout += " [" + std::to_string(v->vm_start >> 12) + "," + std::to_string(v->vm_end >> 12) +
					  ((v->vm_flags & VM_GROWSDOWN) ? ")v" : ")");
			ASSERT_EQ(got, want) << "round " << round << " query " << q << " flags " << info.flags << " len "
					     << (info.length >> 12) << " lo " << (info.low_limit >> 12) << " hi "
					     << (info.high_limit >> 12) << layout;
		}
	}
	stack_guard_gap = saved_gap;
}

TEST(Mmap, DoMmapChecksInOrder)
{
	CurrentMm t;
	unsigned long populate = 1;
	const unsigned long A = MAP_PRIVATE | MAP_ANONYMOUS;
	struct {
		unsigned long addr, len, prot, flags, pgoff;
		long want;
	} cases[] = {
		{ 0, 0, PROT_READ, A, 0, -EINVAL },
		// Rounding overflows before the offset is looked at.
		{ 0, -PAGE_SIZE + 1, PROT_READ, A, ~0UL, -ENOMEM },
		{ 0, PAGE_SIZE, PROT_READ, A, ~0UL, -EOVERFLOW },
		{ 0x1000, PAGE_SIZE, PROT_READ, A | MAP_FIXED, 0, -EINVAL },
		{ 0, TASK_SIZE + PAGE_SIZE, PROT_READ, A, 0, -ENOMEM },
		{ 0, PAGE_SIZE, PROT_READ, MAP_SHARED_CHECKED | MAP_ANONYMOUS, 0, -EINVAL },
		{ 0, PAGE_SIZE, PROT_READ, 0x04 | MAP_ANONYMOUS, 0, -EINVAL },
		{ 0, PAGE_SIZE, PROT_READ, MAP_SHARED | MAP_ANONYMOUS | MAP_GROWSDOWN, 0, -EINVAL },
	};
	for (auto &c : cases) {
		long got = (long)do_mmap(nullptr, c.addr, c.len, c.prot, c.flags, c.pgoff, &populate, nullptr);
		EXPECT_EQ(got, c.want) << "len " << c.len << " flags " << c.flags;
		EXPECT_EQ(populate, 0u);
	}

	unsigned long a = do_mmap(nullptr, 0x30000000, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, A | MAP_FIXED, 0,
				  &populate, nullptr);
	EXPECT_EQ(a, 0x30000000ul);
	EXPECT_EQ((long)do_mmap(nullptr, a + PAGE_SIZE, PAGE_SIZE, PROT_READ, A | MAP_FIXED_NOCLOBBER, 0, &populate,
				nullptr),
		  -EEXIST);
	// A hint below the lowest address is raised.
	unsigned long low = do_mmap(nullptr, 0x1000, PAGE_SIZE, PROT_READ, A, 0, &populate, nullptr);
	EXPECT_EQ(low, PAGE_ALIGN(mmap_min_addr));
	// The map-count limit: equal is still allowed, above is not.
	int saved = sysctl_max_map_count;
	sysctl_max_map_count = t.mm.map_count - 1;
	EXPECT_EQ((long)do_mmap(nullptr, 0, PAGE_SIZE, PROT_READ, A, 0, &populate, nullptr), -ENOMEM);
	sysctl_max_map_count = saved;
	EXPECT_EQ(do_mmap(nullptr, 0x50000000, PAGE_SIZE, PROT_READ, A | MAP_FIXED | MAP_POPULATE, 0, &populate,
			  nullptr),
		  0x50000000ul);
	EXPECT_EQ(populate, PAGE_SIZE);
	// Private writable memory is charged, and given back by munmap.
	EXPECT_TRUE(find_vma(&t.mm, a)->vm_flags & VM_ACCOUNT);
	EXPECT_FALSE(find_vma(&t.mm, low)->vm_flags & VM_ACCOUNT);
	s64 before = percpu_counter_sum(&vm_committed_as);
	EXPECT_EQ(do_munmap(&t.mm, a, 2 * PAGE_SIZE, nullptr), 0);
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), before - 2);
}

TEST(Mmap, MunmapSplitsAndLimits)
{
	CurrentMm t;
	unsigned long populate;
	unsigned long a = do_mmap(nullptr, 0x30000000, 4 * PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
				  0, &populate, nullptr);
	ASSERT_EQ(a, 0x30000000ul);
	EXPECT_EQ(do_munmap(&t.mm, a + 1, PAGE_SIZE, nullptr), -EINVAL);
	EXPECT_EQ(do_munmap(&t.mm, a, 0, nullptr), -EINVAL);
	EXPECT_EQ(do_munmap(&t.mm, 0x60000000, PAGE_SIZE, nullptr), 0);
	EXPECT_EQ(do_munmap(&t.mm, a + PAGE_SIZE, PAGE_SIZE, nullptr), 0);
	auto v = t.vmas();
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0]->vm_end, a + PAGE_SIZE);
	EXPECT_EQ(v[1]->vm_start, a + 2 * PAGE_SIZE);
	EXPECT_EQ(t.mm.map_count, 2);
	EXPECT_EQ(t.mm.total_vm, 3u);
	// Across both pieces and the hole between.
	EXPECT_EQ(do_munmap(&t.mm, a, 4 * PAGE_SIZE, nullptr), 0);
	EXPECT_TRUE(t.vmas().empty());
	EXPECT_EQ(t.mm.map_count, 0);
}

TEST(Mmap, FaultAroundKnob)
{
	unsigned long saved = fault_around_bytes;
	struct {
		u64 in;
		int err;
		unsigned long stored;
	} cases[] = {
		{ 0, 0, 4096 },	     { 4096, 0, 4096 },	      { 100, 0, 4096 },	     { 100000, 0, 65536 },
		{ 2097152, 0, 2097152 }, { 2101247, 0, 2097152 }, { 2101248, -EINVAL, 2097152 },
	};
	for (auto &c : cases) {
		EXPECT_EQ(fault_around_bytes_set(nullptr, c.in), c.err) << c.in;
		u64 v = 0;
		EXPECT_EQ(fault_around_bytes_get(nullptr, &v), 0);
		EXPECT_EQ(v, c.stored) << c.in;
	}
	fault_around_bytes = saved;
}

TEST(Mmap, OvercommitPolicies)
{
	CurrentMm t;
	int policy = sysctl_overcommit_memory, ratio = sysctl_overcommit_ratio;
	unsigned long kbytes = sysctl_overcommit_kbytes;
	unsigned long ram = totalram_pages();
	ASSERT_GT(ram, 64u);
	s64 base = percpu_counter_sum(&vm_committed_as);

	EXPECT_EQ(overcommit_policy_set(3), -EINVAL);
	EXPECT_EQ(sysctl_overcommit_memory, policy);
	EXPECT_EQ(overcommit_policy_set(OVERCOMMIT_ALWAYS), 0);
	EXPECT_EQ(__vm_enough_memory(&t.mm, (long)ram * 4, 1), 0);
	vm_unacct_memory((long)ram * 4);
	EXPECT_EQ(overcommit_policy_set(OVERCOMMIT_GUESS), 0);
	EXPECT_EQ(__vm_enough_memory(&t.mm, (long)ram + 1, 1), -ENOMEM);
	EXPECT_EQ(__vm_enough_memory(&t.mm, (long)ram, 1), 0);
	vm_unacct_memory((long)ram);
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), base);

	// Ratio and kbytes reset each other.
	EXPECT_EQ(overcommit_kbytes_set(4096), 0);
	EXPECT_EQ(sysctl_overcommit_ratio, 0);
	EXPECT_EQ(vm_commit_limit(), 1024u);
	EXPECT_EQ(overcommit_ratio_set(50), 0);
	EXPECT_EQ(sysctl_overcommit_kbytes, 0u);
	EXPECT_EQ(vm_commit_limit(), ram / 2);

	EXPECT_EQ(overcommit_policy_set(OVERCOMMIT_NEVER), 0);
	s64 before = percpu_counter_sum(&vm_committed_as);
	EXPECT_EQ(__vm_enough_memory(&t.mm, (long)(ram / 2) + 1, 1), -ENOMEM);
	EXPECT_EQ(percpu_counter_sum(&vm_committed_as), before);
	// Without the administrator's reserve the same small request may fail; with it, it fits.
	EXPECT_EQ(__vm_enough_memory(&t.mm, 1, 1), (s64)vm_memory_committed() < (s64)(ram / 2) ? 0 : -ENOMEM);
	vm_unacct_memory(1);

	sysctl_overcommit_memory = policy;
	sysctl_overcommit_ratio = ratio;
	sysctl_overcommit_kbytes = kbytes;
}

TEST(Mmap, MsyncArgumentsAndHoles)
{
	CurrentMm t;
	t.map(0x30000000, 0x30002000, VM_READ);
	t.map(0x30003000, 0x30004000, VM_READ | VM_LOCKED);
	EXPECT_EQ(sys_msync(0x30000000, PAGE_SIZE, MS_ASYNC | MS_SYNC), -EINVAL);
	EXPECT_EQ(sys_msync(0x30000001, PAGE_SIZE, MS_ASYNC), -EINVAL);
	EXPECT_EQ(sys_msync(0x30000000, PAGE_SIZE, 8), -EINVAL);
	EXPECT_EQ(sys_msync(0x30000000, 0, MS_SYNC), 0);
	EXPECT_EQ(sys_msync(0xfffff000, 2 * PAGE_SIZE, MS_SYNC), -ENOMEM);
	EXPECT_EQ(sys_msync(0x30000000, 2 * PAGE_SIZE, MS_ASYNC), 0);
	// The hole: the rest is still done, then reported.
	EXPECT_EQ(sys_msync(0x30000000, 3 * PAGE_SIZE + 10, MS_SYNC), -ENOMEM);
	EXPECT_EQ(sys_msync(0x30000000, 3 * PAGE_SIZE + 10, MS_ASYNC), -ENOMEM);
	EXPECT_EQ(sys_msync(0x30003000, PAGE_SIZE, MS_INVALIDATE), -EBUSY);
	EXPECT_EQ(sys_msync(0x40000000, PAGE_SIZE, MS_SYNC), -ENOMEM);
}

TEST(Mmap, LayoutChoices)
{
	CurrentMm t;
	unsigned int saved_flags = current->flags;
	current->flags &= ~TASKF_RANDOMIZE;
	struct rlimit inf = { RLIM_INFINITY, RLIM_INFINITY };
	arch_pick_mmap_layout(&t.mm, &inf);
	EXPECT_EQ(t.mm.mmap_base, 0x40000000ul);
	EXPECT_EQ(t.mm.get_unmapped_area, arch_get_unmapped_area);

	struct rlimit eight = { 8UL << 20, RLIM_INFINITY };
	arch_pick_mmap_layout(&t.mm, &eight);
	EXPECT_EQ(t.mm.get_unmapped_area, arch_get_unmapped_area_topdown);
	// The gap is clamped up to 128 MiB.
	EXPECT_EQ(t.mm.mmap_base, TASK_SIZE - (128UL << 20));
	struct rlimit huge = { 0xb0000000UL, RLIM_INFINITY };
	arch_pick_mmap_layout(&t.mm, &huge);
	EXPECT_EQ(t.mm.mmap_base, PAGE_ALIGN(TASK_SIZE - TASK_SIZE / 6 * 5));

	current->flags |= TASKF_RANDOMIZE;
	for (int i = 0; i < 20; i++) {
		arch_pick_mmap_layout(&t.mm, &inf);
		EXPECT_GE(t.mm.mmap_base, 0x40000000ul);
		EXPECT_LT(t.mm.mmap_base, 0x40000000ul + (256UL << PAGE_SHIFT));
	}
	current->flags = saved_flags;
	// Top-down placement just below the base.
	arch_pick_mmap_layout(&t.mm, &eight);
	unsigned long populate;
	unsigned long a = do_mmap(nullptr, 0, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, 0, &populate, nullptr);
	EXPECT_LT(a, t.mm.mmap_base);
	EXPECT_GE(a, t.mm.mmap_base - (256UL << PAGE_SHIFT));
}

} // namespace
