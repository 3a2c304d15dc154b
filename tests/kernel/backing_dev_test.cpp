// Backing-device records registered and unregistered in the image.
#include "ktest.h"
#include <telvo/backing-dev.h>
#include <telvo/string.h>

KTEST(backing_dev, register_and_unregister)
{
	struct backing_dev_info *bdi = bdi_alloc(0);
	KASSERT_TRUE(bdi);
	KEXPECT_STREQ(bdi_dev_name(nullptr), "(unknown)");
	KEXPECT_STREQ(bdi_dev_name(bdi), "(unknown)");

	// 70 characters: the name keeps 63.
	KASSERT_EQ(bdi_register(bdi, "%s", "ktest-0123456789012345678901234567890123456789012345678901234567890123"), 0);
	KEXPECT_EQ(strlen(bdi_dev_name(bdi)), 63U);
	KEXPECT_EQ(strncmp(bdi_dev_name(bdi), "ktest-0123", 10), 0);
	bdi_unregister(bdi);
	KEXPECT_STREQ(bdi_dev_name(bdi), "(unknown)");
	bdi_put(bdi);
}
