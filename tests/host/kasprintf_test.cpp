// Allocated formatting: exact sizes, arrays of numbered names, and their
// cleanup on every failure (LeakSanitizer checks that nothing is left).
#include "kernel_test.h"
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/device.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

TEST(Kasprintf, AllocatesExactlyTheTextAndItsNul)
{
	char *p = kasprintf(GFP_KERNEL, "%d%c", 12, 'x');
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p, "12x");
	EXPECT_EQ(ksize(p), 4u);
	kfree(p);
	host_alloc_fail(0, 1);
	EXPECT_EQ(kasprintf(GFP_KERNEL, "%s", "gone"), nullptr);
	host_alloc_fail(-1, 0);
}

TEST(Kasprintf, StringArrays)
{
	char **names = kasprintf_strarray(GFP_KERNEL, "gpio", 3);
	ASSERT_NE(names, nullptr);
	EXPECT_STREQ(names[0], "gpio-0");
	EXPECT_STREQ(names[2], "gpio-2");
	EXPECT_EQ(names[3], nullptr);
	kfree_strarray(names, 3);
	kfree_strarray(nullptr, 3);

	names = kasprintf_strarray(GFP_KERNEL, "none", 0);
	ASSERT_NE(names, nullptr);
	EXPECT_EQ(names[0], nullptr);
	kfree_strarray(names, 0);

	// Each allocation in turn fails: nothing is returned and nothing leaks.
	for (long k = 0; k <= 3; k++) {
		host_alloc_fail(k, 1);
		EXPECT_EQ(kasprintf_strarray(GFP_KERNEL, "x", 3), nullptr) << k;
		host_alloc_fail(-1, 0);
	}
}

TEST(Kasprintf, DeviceManagedStringArray)
{
	// Initialised as the device core makes it: the managed records hang on its list.
	struct device dev = {};
	device_initialize(&dev);
	char **names = devm_kasprintf_strarray(&dev, "port", 2);
	ASSERT_FALSE(IS_ERR(names));
	EXPECT_STREQ(names[1], "port-1");
	EXPECT_EQ(names[2], nullptr);
	// The driver detaches: the array goes with the device's resources.
	EXPECT_EQ(devres_release_all(&dev), 1);

	for (long k = 0; k <= 3; k++) {
		host_alloc_fail(k, 1);
		EXPECT_EQ(devm_kasprintf_strarray(&dev, "x", 2), ERR_PTR(-ENOMEM)) << k;
		host_alloc_fail(-1, 0);
	}
	EXPECT_EQ(devres_release_all(&dev), 0);
}

const char *vconst(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const char *p = kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return p;
}

TEST(Kasprintf, ConstantStringsAreCopiedOutsideReadOnlyData)
{
	// The host has no image sections: every such string is a copy.
	char fmt[] = "plain";
	const char *p = vconst(fmt);
	EXPECT_STREQ(p, "plain");
	EXPECT_NE(p, fmt);
	kfree_const(p);
	char arg[] = "argument";
	p = vconst("%s", arg);
	EXPECT_STREQ(p, "argument");
	EXPECT_NE(p, arg);
	kfree_const(p);
	p = vconst("%s-%d", arg, 2);
	EXPECT_STREQ(p, "argument-2");
	kfree_const(p);
}

} // namespace
