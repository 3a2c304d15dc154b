// Backing-device records registered and unregistered in the image, with the
// attribute files of their class devices.
#include "ktest.h"
#include <telvo/backing-dev.h>
#include <telvo/device.h>
#include <telvo/sysfs.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/gfp.h>

KTEST(backing_dev, register_and_unregister)
{
	struct backing_dev_info *bdi = bdi_alloc(0);
	KASSERT_TRUE(bdi);
	KEXPECT_STREQ(bdi_dev_name(nullptr), "(unknown)");
	KEXPECT_STREQ(bdi_dev_name(bdi), "(unknown)");
	KEXPECT_FALSE(test_bit(WB_registered, &bdi->wb.state));
	KEXPECT_EQ(bdi->wb.write_bandwidth, 25600UL);

	// 70 characters: the name keeps 63, so does the device.
	KASSERT_EQ(bdi_register(bdi, "%s", "ktest-0123456789012345678901234567890123456789012345678901234567890123"), 0);
	KEXPECT_EQ(strlen(bdi_dev_name(bdi)), 63U);
	KEXPECT_EQ(strncmp(bdi_dev_name(bdi), "ktest-0123", 10), 0);
	KASSERT_TRUE(bdi->dev);
	KEXPECT_STREQ(dev_name(bdi->dev), bdi_dev_name(bdi));
	KEXPECT_TRUE(bdi->dev->class_ == bdi_class);
	KEXPECT_TRUE(test_bit(WB_registered, &bdi->wb.state));
	KEXPECT_TRUE(list_first_entry(&bdi->wb_list, struct bdi_writeback, bdi_node) == &bdi->wb);

	// A second registration changes nothing.
	struct device *dev = bdi->dev;
	u64 id = bdi->id;
	KEXPECT_EQ(bdi_register(bdi, "other"), 0);
	KEXPECT_TRUE(bdi->dev == dev);
	KEXPECT_EQ(bdi->id, id);

	struct backing_dev_info *found = bdi_get_by_id(id);
	KEXPECT_TRUE(found == bdi);
	if (found)
		bdi_put(found);

	bdi_unregister(bdi);
	KEXPECT_STREQ(bdi_dev_name(bdi), "(unknown)");
	KEXPECT_FALSE(test_bit(WB_registered, &bdi->wb.state));
	KEXPECT_TRUE(list_empty(&bdi->wb_list));
	KEXPECT_TRUE(bdi_get_by_id(id) == nullptr);
	bdi_put(bdi);
}

KTEST(backing_dev, ids_grow_and_are_found)
{
	struct backing_dev_info *a = bdi_alloc(0), *b = bdi_alloc(0);
	KASSERT_TRUE(a && b);
	KASSERT_EQ(bdi_register(a, "ktest-a"), 0);
	KASSERT_EQ(bdi_register(b, "ktest-b"), 0);
	KEXPECT_GT(b->id, a->id);
	struct backing_dev_info *fa = bdi_get_by_id(a->id), *fb = bdi_get_by_id(b->id);
	KEXPECT_TRUE(fa == a);
	KEXPECT_TRUE(fb == b);
	if (fa)
		bdi_put(fa);
	if (fb)
		bdi_put(fb);
	bdi_unregister(a);
	bdi_unregister(b);
	bdi_put(a);
	bdi_put(b);
}

static struct device_attribute *bdi_attr(const char *name)
{
	for (struct attribute **attr = bdi_class->dev_groups[0]->attrs; *attr; attr++)
		if (!strcmp((*attr)->name, name))
			return container_of(*attr, struct device_attribute, attr);
	return nullptr;
}

KTEST(backing_dev, attribute_files)
{
	struct backing_dev_info *bdi = bdi_alloc(0);
	KASSERT_TRUE(bdi);
	KASSERT_EQ(bdi_register(bdi, "ktest-attr"), 0);

	static const char *const order[] = { "read_ahead_kb", "min_ratio", "max_ratio", "stable_pages_required" };
	for (unsigned int i = 0; i < 4; i++)
		KEXPECT_STREQ(bdi_class->dev_groups[0]->attrs[i]->name, order[i]);

	static const struct {
		const char *file, *write;
		ssize_t ret;
		const char *read;
	} cases[] = {
		{ "read_ahead_kb", "7", 1, "4\n" },
		{ "read_ahead_kb", "0", 1, "0\n" },
		{ "read_ahead_kb", "x", -EINVAL, "0\n" },
		{ "max_ratio", "101", -EINVAL, "100\n" },
		{ "max_ratio", "50", 2, "50\n" },
		{ "min_ratio", "51", -EINVAL, "0\n" },
		{ "min_ratio", "20", 2, "20\n" },
		{ "max_ratio", "19", -EINVAL, "50\n" },
		{ "min_ratio", "0", 1, "0\n" },
	};
	// sysfs_emit wants a page of its own.
	char *buf = (char *)__get_free_page(GFP_KERNEL);
	KASSERT_TRUE(buf);
	for (auto &c : cases) {
		struct device_attribute *attr = bdi_attr(c.file);
		KASSERT_TRUE(attr);
		KEXPECT_EQ(attr->store(bdi->dev, attr, c.write, strlen(c.write)), c.ret);
		KEXPECT_GT(attr->show(bdi->dev, attr, buf), 0);
		KEXPECT_STREQ(buf, c.read);
	}
	KEXPECT_EQ(bdi->max_prop_frac, 512U);
	KEXPECT_EQ(bdi->ra_pages, 0UL);

	struct device_attribute *stable = bdi_attr("stable_pages_required");
	KASSERT_TRUE(stable);
	KEXPECT_FALSE(stable->store);
	KEXPECT_EQ(stable->show(bdi->dev, stable, buf), 2);
	KEXPECT_STREQ(buf, "0\n");

	free_page((unsigned long)buf);
	bdi_unregister(bdi);
	bdi_put(bdi);
}

KTEST(backing_dev, noop_device_is_never_registered)
{
	KEXPECT_STREQ(bdi_dev_name(&noop_backing_dev_info), "(unknown)");
	KEXPECT_EQ(noop_backing_dev_info.capabilities, 0U);
	KEXPECT_EQ(noop_backing_dev_info.ra_pages, 0UL);
	KEXPECT_TRUE(wb_get_create(&noop_backing_dev_info, nullptr, GFP_KERNEL) == &noop_backing_dev_info.wb);
	KEXPECT_TRUE(noop_backing_dev_info.wb.bdi == &noop_backing_dev_info);
}
