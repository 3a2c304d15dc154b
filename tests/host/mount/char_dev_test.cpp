// The character-device registry: range reservation, dynamic majors, the
// /proc/devices lines and the binding of character inodes on open.
#include "mount_fixture.h"
#include <memory>
#include <vector>
#include <telvo/cdev.h>
#include <telvo/seq_file.h>

namespace {

class CharDev : public ::testing::Test {
protected:
	std::vector<std::pair<dev_t, unsigned>> held;

	static void SetUpTestSuite()
	{
		static bool started;
		if (!started)
			chrdev_init();
		started = true;
	}
	void SetUp() override { host_log_take(); }
	void TearDown() override
	{
		for (auto [dev, n] : held)
			unregister_chrdev_region(dev, n);
	}
	int reserve(dev_t dev, unsigned n, const char *name = "test")
	{
		int err = register_chrdev_region(dev, n, name);
		if (!err)
			held.push_back({ dev, n });
		return err;
	}
	int dynamic(unsigned n = 1)
	{
		dev_t dev = 0;
		int err = alloc_chrdev_region(&dev, 0, n, "dyn");
		if (err)
			return err;
		held.push_back({ dev, n });
		return MAJOR(dev);
	}
};

TEST_F(CharDev, RangesStayWithinOneMajor)
{
	EXPECT_EQ(reserve(MKDEV(200, 0), 0x100000), 0);
	EXPECT_EQ(host_log_take(), "");

	// Plain reservations are cut at major boundaries; a single range
	// request with its cdev is not.
	EXPECT_EQ(__register_chrdev(201, 0, 0x100001, "big", &def_chr_fops), -EINVAL);
	EXPECT_NE(host_log_take().find("CHRDEV \"big\" minor range requested (0-1048576) is out of range of "
				       "maximum range (0-1048575) for a single major"),
		  std::string::npos);
	EXPECT_EQ(__register_chrdev(201, 1, 0x100000, "off", &def_chr_fops), -EINVAL);
	EXPECT_NE(host_log_take().find("CHRDEV \"off\" minor range requested (1-1048576)"), std::string::npos);

	EXPECT_EQ(__register_chrdev(512, 0, 1, "huge", &def_chr_fops), -EINVAL);
	EXPECT_NE(host_log_take().find("CHRDEV \"huge\" major requested (512) is greater than the maximum (511)"),
		  std::string::npos);
}

TEST_F(CharDev, OverlapsAreRefusedNeighboursAccepted)
{
	EXPECT_EQ(reserve(MKDEV(120, 0), 10), 0);
	EXPECT_EQ(reserve(MKDEV(120, 10), 10), 0);
	EXPECT_EQ(reserve(MKDEV(120, 5), 10), -EBUSY);
	EXPECT_EQ(reserve(MKDEV(120, 19), 1), -EBUSY);
	// 375 shares 120's bucket but not its numbers.
	EXPECT_EQ(reserve(MKDEV(375, 5), 10), 0);
	EXPECT_EQ(reserve(MKDEV(120, 20), 1), 0);
}

TEST_F(CharDev, ASpanningRequestIsRolledBackWhole)
{
	EXPECT_EQ(reserve(MKDEV(301, 0), 4), 0);
	// Minors 0xffff0.. of 300 then 0..15 of 301: the second piece collides.
	EXPECT_EQ(reserve(MKDEV(300, 0xffff0), 0x20), -EBUSY);
	// The first piece was released again.
	EXPECT_EQ(reserve(MKDEV(300, 0xffff0), 0x10), 0);
	EXPECT_EQ(reserve(MKDEV(301, 4), 0x20), 0);
	unregister_chrdev_region(MKDEV(301, 4), 0x20);
	held.pop_back();
	// Across a boundary with room on both sides: two ranges.
	EXPECT_EQ(reserve(MKDEV(302, 0xffffe), 4), 0);
	EXPECT_EQ(reserve(MKDEV(303, 1), 1), -EBUSY);
	EXPECT_EQ(reserve(MKDEV(303, 2), 1), 0);
}

TEST_F(CharDev, DynamicMajorsRunDownThenSpillAboveTheHashTable)
{
	std::vector<int> got;
	for (int i = 0; i < 21 + 128; i++)
		got.push_back(dynamic());
	for (int i = 0; i < 21; i++)
		EXPECT_EQ(got[i], 254 - i);
	for (int i = 0; i < 128; i++)
		EXPECT_EQ(got[21 + i], 511 - i);
	host_log_take();
	dev_t dev = 0;
	EXPECT_EQ(alloc_chrdev_region(&dev, 0, 1, "last"), -EBUSY);
	EXPECT_NE(host_log_take().find("CHRDEV \"last\" dynamic allocation region is full"), std::string::npos);

	// A freed major is handed out again; the given first minor is kept.
	// (240 would not be: 495 still fills its bucket.)
	unregister_chrdev_region(MKDEV(240, 0), 1);
	unregister_chrdev_region(MKDEV(500, 0), 1);
	EXPECT_EQ(alloc_chrdev_region(&dev, 7, 2, "again"), 0);
	EXPECT_EQ(dev, MKDEV(500, 7));
	held.push_back({ dev, 2 });
}

TEST_F(CharDev, DevicesListingPrintsEachRange)
{
	EXPECT_EQ(reserve(MKDEV(4, 0), 64, "tty"), 0);
	EXPECT_EQ(reserve(MKDEV(4, 64), 16, "ttyS"), 0);
	EXPECT_EQ(reserve(MKDEV(259, 0), 1, "other"), 0); // shares the bucket of 4
	char mem[128] = {};
	struct seq_file m = {};
	m.buf = mem;
	m.size = sizeof(mem);
	chrdev_show(&m, 4);
	EXPECT_EQ(std::string(mem, m.count), "  4 tty\n  4 ttyS\n");
}

struct Counted {
	static inline int opens;
	static int open(struct inode *, struct file *)
	{
		opens++;
		return 0;
	}
};
const struct file_operations counted_fops = { .owner = nullptr, .open = Counted::open };

TEST_F(CharDev, OpenBindsTheInodeOnceAndForgetUnbinds)
{
	std::unique_ptr<struct inode, decltype(&free)> inode((struct inode *)calloc(1, sizeof(struct inode)), free);
	INIT_LIST_HEAD(&inode->i_devices);
	inode->i_rdev = MKDEV(150, 3);
	struct file f = {};

	EXPECT_EQ(chrdev_open(inode.get(), &f), -ENXIO);

	Counted::opens = 0;
	ASSERT_EQ(__register_chrdev(150, 0, 8, "counted", &counted_fops), 0);
	EXPECT_EQ(chrdev_open(inode.get(), &f), 0);
	struct cdev *c = inode->i_cdev;
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->dev, MKDEV(150, 0));
	EXPECT_EQ(chrdev_open(inode.get(), &f), 0);
	EXPECT_EQ(inode->i_cdev, c);
	EXPECT_EQ(Counted::opens, 2);
	// The registry's reference and one per open.
	EXPECT_EQ(kref_read(&c->kobj.kref), 3u);
	cdev_put(c);
	cdev_put(c);

	cd_forget(inode.get());
	EXPECT_EQ(inode->i_cdev, nullptr);
	EXPECT_TRUE(list_empty(&c->list));
	EXPECT_EQ(inode->i_mapping, &inode->i_data);

	__unregister_chrdev(150, 0, 8, "counted");
	EXPECT_EQ(chrdev_open(inode.get(), &f), -ENXIO);
	// A second unregister finds nothing.
	__unregister_chrdev(150, 0, 8, "counted");
}

TEST_F(CharDev, NumberZeroIsNeverServed)
{
	struct cdev c;
	cdev_init(&c, &counted_fops);
	EXPECT_EQ(cdev_add(&c, 0, 1), -EBUSY);
	EXPECT_NE(host_log_take().find("WARNING"), std::string::npos);
}

} // namespace
