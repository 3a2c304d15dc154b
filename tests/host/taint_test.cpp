// The taint string, the panic_on_taint option and the two settings that
// turn taints and warnings into a panic.
#include "kernel_test.h"
#include <telvo/panic.h>
#include <telvo/init.h>
#include <telvo/atomic.h>
#include <telvo/sprintf.h>
#include <string>

namespace {

// Keeps the global taint and panic settings of one test to that test.
class TaintTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_mask_ = tainted_mask;
		saved_on_taint_ = panic_on_taint;
		saved_nousertaint_ = panic_on_taint_nousertaint;
		saved_limit_ = warn_limit;
		saved_count_ = atomic_read(&warn_count);
		host_log_take();
	}
	void TearDown() override
	{
		tainted_mask = saved_mask_;
		panic_on_taint = saved_on_taint_;
		panic_on_taint_nousertaint = saved_nousertaint_;
		warn_limit = saved_limit_;
		atomic_set(&warn_count, saved_count_);
	}
	unsigned long saved_mask_, saved_on_taint_;
	bool saved_nousertaint_;
	unsigned int saved_limit_;
	int saved_count_;
};

TEST_F(TaintTest, PrintTaintedShowsOneLetterPerFlag)
{
	struct Case {
		unsigned long mask;
		const char *text;
	} cases[] = {
		{ 0, "Not tainted" },
		{ 1UL << 0, "Tainted: P                  " },
		{ 1UL << 9, "Tainted: G        W         " },
		{ (1UL << 7) | (1UL << 9), "Tainted: G      D W         " },
		{ (1UL << 19) - 1, "Tainted: PFSRMBUDAWCIOELKXTN" },
		{ 1UL << 18, "Tainted: G                 N" },
	};
	for (const Case &c : cases) {
		tainted_mask = c.mask;
		EXPECT_STREQ(c.text, print_tainted()) << std::hex << c.mask;
	}
}

TEST_F(TaintTest, AddTaintSetsBitsThatStay)
{
	tainted_mask = 0;
	panic_on_taint = 0;
	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_STILL_OK);
	EXPECT_TRUE(test_taint(TAINT_USER));
	EXPECT_TRUE(test_taint(TAINT_BAD_PAGE));
	EXPECT_FALSE(test_taint(TAINT_WARN));
	EXPECT_EQ((1UL << TAINT_USER) | (1UL << TAINT_BAD_PAGE), get_taint());
}

TEST_F(TaintTest, PanicOnTaintOption)
{
	struct Case {
		const char *line;
		unsigned long mask;
		bool nousertaint;
		const char *log;
	} cases[] = {
		{ "panic_on_taint=0x200", 0x200, false, "panic_on_taint: bitmask=0x200 nousertaint_mode=disabled\n" },
		{ "panic_on_taint=0x200,nousertaint", 0x200, true,
		  "panic_on_taint: bitmask=0x200 nousertaint_mode=enabled\n" },
		// Bits above the 19 flags are dropped; nothing left is an error.
		{ "panic_on_taint=0xfff80001", 0x1, false, "panic_on_taint: bitmask=0x1 nousertaint_mode=disabled\n" },
		{ "panic_on_taint=0x80000", 0, false, "Malformed early option 'panic_on_taint'\n" },
		{ "panic_on_taint=zz", 0, false, "Malformed early option 'panic_on_taint'\n" },
		{ "panic_on_taint", 0, false, "Malformed early option 'panic_on_taint'\n" },
	};
	for (const Case &c : cases) {
		panic_on_taint = 0;
		panic_on_taint_nousertaint = false;
		host_log_take();
		char line[64];
		snprintf(line, sizeof(line), "%s", c.line);
		parse_early_options(line);
		EXPECT_EQ(c.mask, panic_on_taint) << c.line;
		EXPECT_EQ(c.nousertaint, panic_on_taint_nousertaint) << c.line;
		EXPECT_NE(std::string::npos, host_log_take().find(c.log)) << c.line;
	}
}

TEST_F(TaintTest, TaintInThePanicMaskPanics)
{
	tainted_mask = 0;
	panic_on_taint = 1UL << TAINT_WARN;
	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	EXPECT_EQ(1UL << TAINT_WARN, panic_on_taint);
	EXPECT_DEATH(add_taint(TAINT_WARN, LOCKDEP_STILL_OK), "panic_on_taint set \\.\\.\\.");
}

TEST_F(TaintTest, WarnLimitPanicsAtTheLimit)
{
	int saved_on_warn = panic_on_warn;
	panic_on_warn = 0;
	atomic_set(&warn_count, 0);
	warn_limit = 0;
	// No limit: warnings are only counted.
	for (int i = 0; i < 5; i++)
		check_panic_on_warn("kernel");
	EXPECT_EQ(5, atomic_read(&warn_count));

	atomic_set(&warn_count, 0);
	warn_limit = 3;
	check_panic_on_warn("kernel");
	check_panic_on_warn("kernel");
	EXPECT_EQ(2, atomic_read(&warn_count));
	EXPECT_DEATH(check_panic_on_warn("kernel"), "kernel: system warned too often \\(kernel\\.warn_limit is 3\\)");

	panic_on_warn = 1;
	EXPECT_DEATH(check_panic_on_warn("kernel"), "kernel: panic_on_warn set \\.\\.\\.");
	panic_on_warn = saved_on_warn;
}

} // namespace
