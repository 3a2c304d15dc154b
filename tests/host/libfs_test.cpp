// File helpers of the simple filesystem library: copies with positions and
// faults, transaction files, numeric attribute files and the block-count
// check.
#include "kernel_test.h"
#include "uaccess_host.h"
#include <telvo/fs.h>
#include <telvo/errno.h>
#include <telvo/err.h>

namespace {

TEST(Libfs, ReadFromBufferPositionsAndFaults)
{
	const char src[] = "01234567";
	char dst[16] = {};
	loff_t pos = 5;
	EXPECT_EQ(simple_read_from_buffer(dst, 10, &pos, src, 8), 3);
	EXPECT_EQ(pos, 8);
	EXPECT_EQ(std::string(dst, 3), "567");
	EXPECT_EQ(simple_read_from_buffer(dst, 10, &pos, src, 8), 0);

	// A fault after four bytes counts the prefix; at the first byte -EFAULT.
	char big[10] = {}, from[10] = { 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j' };
	pos = 0;
	host_user_fault_at(big + 4);
	EXPECT_EQ(simple_read_from_buffer(big, 10, &pos, from, 10), 4);
	EXPECT_EQ(pos, 4);
	host_user_fault_at(big);
	pos = 0;
	EXPECT_EQ(simple_read_from_buffer(big, 10, &pos, from, 10), -EFAULT);
	EXPECT_EQ(pos, 0);
	host_user_reset();

	pos = -1;
	EXPECT_EQ(simple_read_from_buffer(dst, 1, &pos, src, 8), -EINVAL);
	EXPECT_EQ(memory_read_from_buffer(dst, 1, &pos, src, 8), -EINVAL);
	char kbuf[8] = {};
	pos = 6;
	EXPECT_EQ(simple_write_to_buffer(kbuf, 8, &pos, "xyz", 3), 2);
	EXPECT_EQ(std::string(kbuf + 6, 2), "xy");
}

TEST(Libfs, TransactionFiles)
{
	struct file f = {};
	char out[8];
	loff_t pos = 0;
	EXPECT_EQ(simple_transaction_read(&f, out, sizeof(out), &pos), 0);
	std::string req(4092, 'r');
	EXPECT_EQ(PTR_ERR(simple_transaction_get(&f, req.data(), 4092)), -EFBIG);
	char *data = simple_transaction_get(&f, req.data(), 4091);
	ASSERT_FALSE(IS_ERR(data));
	EXPECT_EQ(data[4091], 0);
	EXPECT_EQ(PTR_ERR(simple_transaction_get(&f, "x", 1)), -EBUSY);
	memcpy(data, "answer", 6);
	simple_transaction_set(&f, 6);
	EXPECT_EQ(simple_transaction_read(&f, out, sizeof(out), &pos), 6);
	EXPECT_EQ(std::string(out, 6), "answer");
	EXPECT_EQ(simple_transaction_release(nullptr, &f), 0);
}

u64 attr_value;
int attr_get(void *, u64 *v)
{
	*v = attr_value;
	return 0;
}
int attr_set(void *, u64 v)
{
	attr_value = v;
	return 0;
}

TEST(Libfs, AttributeFiles)
{
	struct inode inode = {};
	struct file f = {};
	ASSERT_EQ(simple_attr_open(&inode, &f, attr_get, attr_set, "%llu\n"), 0);
	attr_value = 12345;
	char out[24] = {};
	loff_t pos = 0;
	EXPECT_EQ(simple_attr_read(&f, out, 3, &pos), 3);
	attr_value = 9;
	// A continued read returns the rest of the same text.
	EXPECT_EQ(simple_attr_read(&f, out + 3, sizeof(out) - 3, &pos), 3);
	EXPECT_EQ(std::string(out), "12345\n");

	EXPECT_EQ(simple_attr_write(&f, "0x10", 4, nullptr), 4);
	EXPECT_EQ(attr_value, 16u);
	EXPECT_EQ(simple_attr_write(&f, "12\n", 3, nullptr), 3);
	EXPECT_EQ(attr_value, 12u);
	// A text longer than 23 bytes is refused whole, the value kept.
	std::string longer(30, '1');
	EXPECT_EQ(simple_attr_write(&f, longer.data(), longer.size(), nullptr), -EINVAL);
	EXPECT_EQ(attr_value, 12u);
	EXPECT_EQ(simple_attr_write(&f, "x1", 2, nullptr), -EINVAL);
	EXPECT_EQ(simple_attr_write_signed(&f, "-2", 2, nullptr), 2);
	EXPECT_EQ(attr_value, (u64)-2);
	EXPECT_EQ(simple_attr_release(&inode, &f), 0);

	ASSERT_EQ(simple_attr_open(&inode, &f, nullptr, nullptr, "%llu\n"), 0);
	EXPECT_EQ(simple_attr_read(&f, out, 3, &pos), -EACCES);
	EXPECT_EQ(simple_attr_write(&f, "1", 1, nullptr), -EACCES);
	EXPECT_EQ(simple_attr_release(&inode, &f), 0);
}

TEST(Libfs, CheckAddressable)
{
	struct Case {
		unsigned bits;
		u64 blocks;
		int ret;
	} cases[] = {
		{ 12, (1ULL << 32) + 1, -EFBIG }, { 12, 1ULL << 32, 0 }, { 8, 10, -EINVAL },
		{ 13, 10, -EINVAL },		  { 8, 0, 0 },		 { 13, 0, 0 },
		{ 9, 1ULL << 35, 0 },		  { 9, (1ULL << 35) + 1, -EFBIG },
	};
	for (const auto &c : cases)
		EXPECT_EQ(generic_check_addressable(c.bits, c.blocks), c.ret) << c.bits << " " << c.blocks;
}

} // namespace
