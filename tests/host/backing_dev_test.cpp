// Backing-device records: the reservation rules of the dirty-limit ratios.
#include "kernel_test.h"
#include <telvo/backing-dev.h>
#include <telvo/errno.h>
#include <telvo/string.h>

namespace {

struct BdiRatios : ::testing::Test {
	struct backing_dev_info *a = bdi_alloc(0);
	struct backing_dev_info *b = bdi_alloc(0);

	void TearDown() override
	{
		// Return every reservation for the next test.
		EXPECT_EQ(bdi_set_min_ratio(a, 0), 0);
		EXPECT_EQ(bdi_set_min_ratio(b, 0), 0);
		bdi_put(a);
		bdi_put(b);
	}
};

TEST_F(BdiRatios, Defaults)
{
	EXPECT_EQ(a->ra_pages, 32UL);
	EXPECT_EQ(a->io_pages, 32UL);
	EXPECT_EQ(a->capabilities, (unsigned)(BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT));
	EXPECT_EQ(a->min_ratio, 0U);
	EXPECT_EQ(a->max_ratio, 100U);
	EXPECT_EQ(a->max_prop_frac, 1024U);
	EXPECT_EQ(noop_backing_dev_info.capabilities, 0U);
	EXPECT_EQ(noop_backing_dev_info.ra_pages, 0UL);
}

TEST_F(BdiRatios, Table)
{
	ASSERT_EQ(bdi_set_min_ratio(b, 60), 0);
	const struct {
		const char *name;
		bool min;
		unsigned int value;
		int want;
		unsigned int min_after, max_after, frac_after;
	} cases[] = {
		{ "min 40 with 60 reserved elsewhere", true, 40, -EINVAL, 0, 100, 1024 },
		{ "min 39 with 60 reserved elsewhere", true, 39, 0, 39, 100, 1024 },
		{ "lowering always succeeds", true, 10, 0, 10, 100, 1024 },
		{ "max 101", false, 101, -EINVAL, 10, 100, 1024 },
		{ "max 50", false, 50, 0, 10, 50, 512 },
		{ "min above max", true, 51, -EINVAL, 10, 50, 512 },
		{ "max below min", false, 9, -EINVAL, 10, 50, 512 },
		{ "max 33", false, 33, 0, 10, 33, 337 },
	};
	for (auto &c : cases) {
		int ret = c.min ? bdi_set_min_ratio(a, c.value) : bdi_set_max_ratio(a, c.value);
		EXPECT_EQ(ret, c.want) << c.name;
		EXPECT_EQ(a->min_ratio, c.min_after) << c.name;
		EXPECT_EQ(a->max_ratio, c.max_after) << c.name;
		EXPECT_EQ(a->max_prop_frac, c.frac_after) << c.name;
	}
}

TEST_F(BdiRatios, NamesAndUnregistration)
{
	EXPECT_STREQ(bdi_dev_name(nullptr), "(unknown)");
	EXPECT_STREQ(bdi_dev_name(a), "(unknown)");
	char name[71];
	memset(name, 'x', 70);
	name[70] = 0;
	ASSERT_EQ(bdi_register(a, "%s", name), 0);
	EXPECT_EQ(strlen(bdi_dev_name(a)), 63U);
	// Registered already: nothing changes.
	ASSERT_EQ(bdi_register(a, "other"), 0);
	EXPECT_EQ(strlen(bdi_dev_name(a)), 63U);

	// Unregistration gives the reservation back.
	ASSERT_EQ(bdi_set_min_ratio(a, 50), 0);
	EXPECT_EQ(bdi_set_min_ratio(b, 50), -EINVAL);
	bdi_unregister(a);
	EXPECT_EQ(a->min_ratio, 0U);
	EXPECT_EQ(bdi_set_min_ratio(b, 50), 0);
	EXPECT_STREQ(bdi_dev_name(a), "(unknown)");
}

} // namespace
