// The stack depot: deduplication, handles and their extra bits, slab
// filling, the capacity and disabled states, and the stack-trace text.
// The depot keeps its records for ever, so each test runs in a child
// process with a depot of its own.
#include "kernel_test.h"
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/stackdepot.h>
#include <telvo/stacktrace.h>
#include <telvo/gfp.h>
#include <telvo/sprintf.h>

extern "C" {
extern int depot_index;
extern size_t depot_offset;
extern struct stack_record **stack_table;
extern char __irqentry_text_start[], __softirqentry_text_start[];
}

namespace {

// Runs f in a child process; its failures fail the test.
template <typename F> void in_child(F f)
{
	EXPECT_EXIT(
		{
			f();
			exit(::testing::Test::HasFailure() ? 1 : 0);
		},
		::testing::ExitedWithCode(0), "");
}

std::vector<unsigned long> trace(unsigned long seed, unsigned int n)
{
	std::vector<unsigned long> t;
	for (unsigned int i = 0; i < n; i++)
		t.push_back(0xc0100000UL + seed * 0x1000 + i * 4);
	return t;
}

depot_stack_handle_t save(std::vector<unsigned long> t, unsigned int extra = 0, bool can_alloc = true)
{
	return __stack_depot_save(t.data(), (unsigned)t.size(), extra, GFP_KERNEL, can_alloc);
}

std::vector<unsigned long> fetch(depot_stack_handle_t h)
{
	unsigned long *entries;
	unsigned int n = stack_depot_fetch(h, &entries);
	if (!n)
		return {};
	return std::vector<unsigned long>(entries, entries + n);
}

TEST(StackDepot, SameTraceSameHandleAndRoundTrips)
{
	in_child([] {
		ASSERT_EQ(stack_depot_init(), 0);
		auto a = trace(1, 5), b = trace(2, 5), c = trace(1, 4);
		depot_stack_handle_t ha = save(a);
		ASSERT_NE(ha, 0u);
		EXPECT_EQ(save(a), ha);
		EXPECT_EQ(stack_depot_save(a.data(), 5, GFP_KERNEL), ha);
		// Different entries, or a prefix: other records.
		depot_stack_handle_t hb = save(b), hc = save(c);
		EXPECT_NE(hb, ha);
		EXPECT_NE(hc, ha);
		EXPECT_EQ(fetch(ha), a);
		EXPECT_EQ(fetch(hb), b);
		EXPECT_EQ(fetch(hc), c);

		// Extra bits ride along without changing the stack's identity.
		depot_stack_handle_t h5 = save(a, 5);
		EXPECT_EQ(stack_depot_get_extra_bits(h5), 5u);
		EXPECT_EQ(h5 & ~(31u << 27), ha);
		EXPECT_EQ(fetch(h5), a);
		EXPECT_EQ(stack_depot_get_extra_bits(ha), 0u);

		// Nothing to store: only the extra bits.
		EXPECT_EQ(save({}, 5), 5u << 27);
		unsigned long *entries = (unsigned long *)1;
		EXPECT_EQ(stack_depot_fetch(0, &entries), 0u);
		EXPECT_EQ(entries, nullptr);

		// A known stack is found without allocating.
		EXPECT_EQ(save(a, 0, false), ha);
	});
}

TEST(StackDepot, InterruptEntryCutsTheTrace)
{
	in_child([] {
		ASSERT_EQ(stack_depot_init(), 0);
		// The third entry lies in the interrupt-entry text.
		auto t = trace(3, 6);
		t[2] = (unsigned long)__irqentry_text_start + 4;
		EXPECT_EQ(filter_irq_stacks(t.data(), 6), 3u);
		depot_stack_handle_t h = save(t);
		EXPECT_EQ(fetch(h), std::vector<unsigned long>(t.begin(), t.begin() + 3));
		t[2] = 0;
		t[4] = (unsigned long)__softirqentry_text_start;
		EXPECT_EQ(filter_irq_stacks(t.data(), 6), 5u);
		EXPECT_EQ(filter_irq_stacks(t.data(), 4), 4u);
	});
}

TEST(StackDepot, SlabsFillExactlyThenTheNextOneStarts)
{
	in_child([] {
		ASSERT_EQ(stack_depot_init(), 0);
		// One-entry records take 32 bytes here (16 + 4 on the 32-bit
		// image; 24 + 8 on the host), so 512 fill a 16 KiB slab.
		depot_stack_handle_t first = save(trace(100, 1));
		EXPECT_EQ(depot_index, 0);
		EXPECT_EQ(depot_offset, 32u);
		EXPECT_EQ(first & 0xffff, 0u);
		EXPECT_EQ((first >> 16) & 0x3ff, 0u);
		EXPECT_EQ((first >> 26) & 1, 1u);
		std::vector<depot_stack_handle_t> handles{ first };
		for (unsigned long i = 1; i < 512; i++)
			handles.push_back(save(trace(100 + i, 1)));
		EXPECT_EQ(depot_index, 0);
		EXPECT_EQ(depot_offset, 16384u);
		depot_stack_handle_t next = save(trace(700, 1));
		EXPECT_EQ(depot_index, 1);
		EXPECT_EQ(depot_offset, 32u);
		EXPECT_EQ(next & 0xffff, 1u);
		EXPECT_EQ((next >> 16) & 0x3ff, 0u);
		for (unsigned long i = 0; i < 512; i++)
			ASSERT_EQ(fetch(handles[i]), trace(100 + i, 1));
		EXPECT_EQ(fetch(next), trace(700, 1));

		// A handle of a slab not reached yet.
		unsigned long *entries;
		EXPECT_EQ(stack_depot_fetch((1u << 26) | 5, &entries), 0u);
		EXPECT_EQ(entries, nullptr);
		EXPECT_NE(host_log_take().find("slab index 5 out of bounds (1) for stack id 04000005"),
			  std::string::npos);
	});
}

TEST(StackDepot, SaversThatCannotAllocateNeedAPreparedSlab)
{
	in_child([] {
		ASSERT_EQ(stack_depot_init(), 0);
		// Nothing prepared the first slab yet.
		EXPECT_EQ(save(trace(1, 3), 2, false), 2u << 27);
		// A saver that may allocate prepares it and the next one.
		depot_stack_handle_t h = save(trace(1, 3));
		EXPECT_NE(h, 0u);
		EXPECT_NE(save(trace(2, 3), 0, false), 0u);
	});
}

TEST(StackDepot, DisabledByTheBootOption)
{
	in_child([] {
		char on[] = "on";
		EXPECT_EQ(disable_stack_depot(on), 0);
		EXPECT_NE(host_log_take().find("Stack Depot is disabled\n"), std::string::npos);
		EXPECT_EQ(stack_depot_init(), 0);
		EXPECT_EQ(stack_table, nullptr);
		EXPECT_EQ(save(trace(1, 3), 7), 7u << 27);
		EXPECT_EQ(save(trace(1, 3)), 0u);
	});
	in_child([] {
		// Values that do not say yes leave it enabled.
		char off[] = "off", junk[] = "maybe";
		EXPECT_EQ(disable_stack_depot(off), 0);
		EXPECT_EQ(disable_stack_depot(junk), 0);
		EXPECT_EQ(stack_depot_init(), 0);
		EXPECT_NE(stack_table, nullptr);
		EXPECT_NE(host_log_take().find("Stack Depot allocating hash table of 4096 entries with kvcalloc\n"),
			  std::string::npos);
		EXPECT_NE(save(trace(1, 3)), 0u);
	});
}

TEST(StackDepot, PrintsAndFormatsStacks)
{
	in_child([] {
		ASSERT_EQ(stack_depot_init(), 0);
		auto t = trace(9, 2);
		depot_stack_handle_t h = save(t);
		char expect[256], buf[256];
		int n = snprintf(expect, sizeof(expect), "   %pS\n   %pS\n", (void *)t[0], (void *)t[1]);
		EXPECT_EQ(stack_depot_snprint(h, buf, sizeof(buf), 2), n);
		EXPECT_STREQ(buf, expect);
		EXPECT_EQ(stack_depot_snprint(0, buf, sizeof(buf), 2), 0);

		host_log_take();
		stack_depot_print(h);
		snprintf(expect, sizeof(expect), " %pS\n %pS\n", (void *)t[0], (void *)t[1]);
		EXPECT_EQ(host_log_take(), expect);
	});
}

TEST(StackTrace, SnprintStopsAtTheFirstLineThatDoesNotFit)
{
	unsigned long entries[] = { 0xc0101234UL, 0xc0105678UL };
	char line[64], buf[64];
	int len = snprintf(line, sizeof(line), " %pS\n", (void *)entries[0]);

	// Shorter than the first line: the cut first line, its full length.
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(stack_trace_snprint(buf, 5, entries, 2, 0), len);
	EXPECT_EQ(std::string(buf), std::string(line, 4));

	// Exactly one line and its NUL fit: both lines are counted.
	EXPECT_EQ(stack_trace_snprint(buf, (size_t)len + 1, entries, 2, 0), 2 * len);
	EXPECT_EQ(std::string(buf), line);

	EXPECT_EQ(stack_trace_snprint(buf, 0, entries, 2, 0), 0);
	EXPECT_EQ(stack_trace_snprint(buf, sizeof(buf), entries, 0, 0), 0);
	EXPECT_EQ(stack_trace_snprint(buf, sizeof(buf), nullptr, 2, 0), 0);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
}

} // namespace
