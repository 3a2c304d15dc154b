// The files of built-in parameters under /sys/module: which parameters get
// one and in which directory, their modes, and reading and writing them.
#include "kernel_test.h"
#include "kobject_fixture.h"
#include <telvo/moduleparam.h>
#include <telvo/module.h>
#include <telvo/kobject.h>
#include <telvo/kernfs.h>
#include <telvo/panic.h>
#include <telvo/errno.h>
#include <telvo/completion.h>
#include <string>

namespace {
int sysfs_rw = 7;
int sysfs_ro = 3;
int sysfs_hidden;
int sysfs_third = 1;
int sysfs_unsafe;
unsigned int sysfs_hex = 0x1f;
} // namespace

// Four files in one module: the attribute records move as they grow.
__module_param_call("paramtest.", sysfs_rw, &param_ops_int, &sysfs_rw, 0644, -1, 0);
__module_param_call("paramtest.", sysfs_ro, &param_ops_int, &sysfs_ro, 0444, -1, 0);
__module_param_call("paramtest.", sysfs_hidden, &param_ops_int, &sysfs_hidden, 0, -1, 0);
__module_param_call("paramtest.", sysfs_third, &param_ops_int, &sysfs_third, 0600, -1, 0);
__module_param_call("paramtest.", sysfs_unsafe, &param_ops_int, &sysfs_unsafe, 0200, -1, KERNEL_PARAM_FL_UNSAFE);
__module_param_call("", sysfs_hex, &param_ops_hexint, &sysfs_hex, 0644, -1, 0);

namespace {

class ParamSysfs : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		uevent_sockets_up();
		ASSERT_EQ(0, param_sysfs_init());
	}

	// The file's attribute, read and written through the directory's operations.
	struct File {
		struct kobject *kobj;
		struct attribute *attr;
		umode_t mode;
	};

	File open(const char *module, const char *param)
	{
		std::string path = std::string("module/") + module + "/parameters/" + param;
		struct kernfs_node *kn = kernfs_walk_and_get(sysfs_root_kn, path.c_str());
		EXPECT_NE(nullptr, kn) << path;
		if (!kn)
			return { nullptr, nullptr, 0 };
		File f = { kset_find_obj(module_kset, module), static_cast<struct attribute *>(kn->priv), kn->mode };
		kernfs_put(kn);
		return f;
	}

	std::string show(const File &f)
	{
		char buf[4096] = {};
		ssize_t n = module_ktype.sysfs_ops->show(f.kobj, f.attr, buf);
		return n < 0 ? "error " + std::to_string(n) : std::string(buf, (size_t)n);
	}

	ssize_t store(const File &f, const char *text)
	{
		return module_ktype.sysfs_ops->store(f.kobj, f.attr, text, strlen(text));
	}
};

TEST_F(ParamSysfs, FilesOfBuiltInParameters)
{
	// Dotted names go to their module, the others to "kernel"; perm 0 has no file.
	EXPECT_TRUE(sysfs_has("module/paramtest/parameters/sysfs_rw"));
	EXPECT_TRUE(sysfs_has("module/paramtest/uevent"));
	EXPECT_FALSE(sysfs_has("module/paramtest/parameters/sysfs_hidden"));
	EXPECT_TRUE(sysfs_has("module/kernel/parameters/sysfs_hex"));
	EXPECT_TRUE(sysfs_has("module/kernel/parameters/panic_on_warn"));
	EXPECT_FALSE(sysfs_has("module/kernel/parameters/paramtest.sysfs_rw"));

	struct Case {
		const char *module, *param;
		umode_t mode;
		const char *text;
	} cases[] = {
		{ "paramtest", "sysfs_rw", 0644, "7\n" },
		{ "paramtest", "sysfs_ro", 0444, "3\n" },
		{ "paramtest", "sysfs_third", 0600, "1\n" },
		{ "kernel", "sysfs_hex", 0644, "0x00001f\n" },
	};
	for (const Case &c : cases) {
		File f = open(c.module, c.param);
		ASSERT_NE(nullptr, f.kobj) << c.param;
		EXPECT_EQ(c.mode, f.mode & 0777) << c.param;
		EXPECT_EQ(c.text, show(f)) << c.param;
		kobject_put(f.kobj);
	}
}

TEST_F(ParamSysfs, WritesGoThroughTheTypeAndReadOnlyFilesRefuse)
{
	File rw = open("paramtest", "sysfs_rw");
	ASSERT_NE(nullptr, rw.kobj);
	EXPECT_EQ(2, store(rw, "42"));
	EXPECT_EQ(42, sysfs_rw);
	EXPECT_EQ("42\n", show(rw));
	// A bad value is the type's error and leaves the value alone.
	EXPECT_EQ(-EINVAL, store(rw, "x"));
	EXPECT_EQ(42, sysfs_rw);
	kobject_put(rw.kobj);

	// Without a write bit the file has no store at all.
	File ro = open("paramtest", "sysfs_ro");
	ASSERT_NE(nullptr, ro.kobj);
	EXPECT_EQ(-EIO, store(ro, "9"));
	EXPECT_EQ(3, sysfs_ro);
	kobject_put(ro.kobj);

	// A dangerous parameter taints the kernel when written.
	unsigned long saved_taint = tainted_mask;
	host_log_take();
	File unsafe = open("paramtest", "sysfs_unsafe");
	ASSERT_NE(nullptr, unsafe.kobj);
	EXPECT_EQ(1, store(unsafe, "5"));
	EXPECT_EQ(5, sysfs_unsafe);
	EXPECT_TRUE(test_taint(TAINT_USER));
	EXPECT_NE(std::string::npos,
		  host_log_take().find("Setting dangerous option paramtest.sysfs_unsafe - tainting kernel"));
	kobject_put(unsafe.kobj);
	tainted_mask = saved_taint;
}

} // namespace

// The unloader waits on the object's completion until its last reference
// is gone.
TEST(ParamSysfsRelease, LastPutCompletesTheObject)
{
	struct module_kobject mk = {};
	struct completion released;
	init_completion(&released);
	mk.kobj_completion = &released;
	kobject_init(&mk.kobj, &module_ktype);
	kobject_get(&mk.kobj);
	kobject_put(&mk.kobj);
	EXPECT_FALSE(completion_done(&released));
	kobject_put(&mk.kobj);
	EXPECT_TRUE(try_wait_for_completion(&released));
}
