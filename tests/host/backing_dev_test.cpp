// Backing-device records: the reservation rules of the dirty-limit ratios.
#include "kernel_test.h"
#include "kobject_fixture.h"
#include <telvo/backing-dev.h>
#include <telvo/device.h>
#include <telvo/errno.h>
#include <telvo/string.h>

namespace {

// The driver core and the "bdi" class, as start-up leaves them.
void bdi_core_up()
{
	driver_core_up();
	if (!bdi_class)
		ASSERT_EQ(0, bdi_class_init());
	if (!bdi_wq)
		ASSERT_EQ(0, default_bdi_init());
}

struct BdiRatios : ::testing::Test {
	void SetUp() override { bdi_core_up(); }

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
	EXPECT_EQ(a->dev, nullptr);
	EXPECT_FALSE(test_bit(WB_registered, &a->wb.state));
}

TEST_F(BdiRatios, WritebackContextStartsAtItsInitialBandwidth)
{
	struct bdi_writeback *wb = &a->wb;
	EXPECT_EQ(wb->bdi, a);
	EXPECT_EQ(wb->write_bandwidth, 25600UL);
	EXPECT_EQ(wb->avg_write_bandwidth, 25600UL);
	EXPECT_EQ(wb->dirty_ratelimit, 25600UL);
	EXPECT_EQ(wb->balanced_dirty_ratelimit, 25600UL);
	EXPECT_TRUE(list_empty(&wb->b_dirty));
	for (int i = 0; i < NR_WB_STAT_ITEMS; i++)
		EXPECT_EQ(wb_stat(wb, (enum wb_stat_item)i), 0);
	// Memory cgroups are off: every cgroup gets the root context.
	EXPECT_EQ(wb_get_create(a, nullptr, GFP_KERNEL), wb);

	// Registration puts the root context first on the list and lets it
	// take work; a delayed wakeup queues the flusher, unregistration
	// runs it at once.
	ASSERT_EQ(bdi_register(a, "host-wb"), 0);
	EXPECT_TRUE(test_bit(WB_registered, &wb->state));
	EXPECT_EQ(list_first_entry(&a->wb_list, struct bdi_writeback, bdi_node), wb);
	wb_wakeup_delayed(wb);
	EXPECT_TRUE(delayed_work_pending(&wb->dwork));
	bdi_unregister(a);
	EXPECT_FALSE(delayed_work_pending(&wb->dwork));
	EXPECT_TRUE(list_empty(&a->wb_list));
	// Shut down: no more work is queued.
	wb_wakeup_delayed(wb);
	EXPECT_FALSE(delayed_work_pending(&wb->dwork));
}

} // namespace
