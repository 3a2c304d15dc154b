// Extent-map filling and the two encodings of inode attribute flags.
#include <gtest/gtest.h>
#include <cstring>
#include <telvo/fileattr.h>
#include <telvo/errno.h>
#include "uaccess_host.h"

namespace {

class FiemapFill : public ::testing::Test {
protected:
	struct fiemap_extent out[4];
	struct fiemap_extent_info info;
	void SetUp() override
	{
		memset(out, 0xaa, sizeof(out));
		info = { 0, 0, 4, out };
	}
	void TearDown() override { host_user_reset(); }
};

TEST_F(FiemapFill, FlagImplications)
{
	const struct {
		u32 in, want;
	} rows[] = {
		{ 0, 0 },
		{ FIEMAP_EXTENT_DELALLOC, FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN },
		{ FIEMAP_EXTENT_DATA_ENCRYPTED, FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_ENCODED },
		{ FIEMAP_EXTENT_DATA_INLINE, FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_NOT_ALIGNED },
	};
	for (const auto &r : rows) {
		SetUp();
		EXPECT_EQ(fiemap_fill_next_extent(&info, 4096, 8192, 512, r.in), 0);
		EXPECT_EQ(out[0].fe_flags, r.want) << std::hex << r.in;
		EXPECT_EQ(out[0].fe_logical, 4096u);
		EXPECT_EQ(out[0].fe_physical, 8192u);
		EXPECT_EQ(out[0].fe_length, 512u);
		EXPECT_EQ(out[0].fe_reserved[0], 0u);
		EXPECT_EQ(out[0].fe_reserved64[1], 0u);
		EXPECT_EQ(info.fi_extents_mapped, 1u);
	}
	SetUp();
	EXPECT_EQ(fiemap_fill_next_extent(&info, 0, 0, 1, FIEMAP_EXTENT_DATA_TAIL), 0);
	EXPECT_EQ(out[0].fe_flags, (u32)(FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_NOT_ALIGNED));
}

TEST_F(FiemapFill, LastFullCountingAndFault)
{
	EXPECT_EQ(fiemap_fill_next_extent(&info, 0, 0, 1, 0), 0);
	EXPECT_EQ(fiemap_fill_next_extent(&info, 1, 0, 1, FIEMAP_EXTENT_LAST), 1) << "the last extent ends the map";
	info.fi_extents_mapped = 3;
	EXPECT_EQ(fiemap_fill_next_extent(&info, 3, 0, 1, 0), 1) << "the array is now full";
	EXPECT_EQ(fiemap_fill_next_extent(&info, 4, 0, 1, 0), 1) << "a full array takes nothing more";
	EXPECT_EQ(info.fi_extents_mapped, 4u);

	struct fiemap_extent_info counting = { 0, 0, 0, nullptr };
	EXPECT_EQ(fiemap_fill_next_extent(&counting, 0, 0, 1, 0), 0);
	EXPECT_EQ(fiemap_fill_next_extent(&counting, 1, 0, 1, FIEMAP_EXTENT_LAST), 1);
	EXPECT_EQ(counting.fi_extents_mapped, 2u);

	SetUp();
	host_user_fault_at(&out[1]);
	EXPECT_EQ(fiemap_fill_next_extent(&info, 0, 0, 1, 0), 0);
	EXPECT_EQ(fiemap_fill_next_extent(&info, 1, 0, 1, 0), -EFAULT);
	EXPECT_EQ(info.fi_extents_mapped, 1u) << "a faulting extent is not counted";
}

TEST(Fileattr, EncodingsRoundTrip)
{
	const struct {
		u32 flags, xflags;
	} pairs[] = {
		{ FS_SYNC_FL, FS_XFLAG_SYNC },
		{ FS_IMMUTABLE_FL, FS_XFLAG_IMMUTABLE },
		{ FS_APPEND_FL, FS_XFLAG_APPEND },
		{ FS_NODUMP_FL, FS_XFLAG_NODUMP },
		{ FS_NOATIME_FL, FS_XFLAG_NOATIME },
		{ FS_DAX_FL, FS_XFLAG_DAX },
		{ FS_PROJINHERIT_FL, FS_XFLAG_PROJINHERIT },
		{ FS_COMMON_FL, FS_XFLAG_COMMON },
	};
	struct fileattr fa;
	for (const auto &p : pairs) {
		fileattr_fill_flags(&fa, p.flags);
		EXPECT_TRUE(fa.flags_valid);
		EXPECT_FALSE(fa.fsx_valid);
		EXPECT_EQ(fa.fsx_xflags, p.xflags) << std::hex << p.flags;
		fileattr_fill_xflags(&fa, p.xflags);
		EXPECT_TRUE(fa.fsx_valid);
		EXPECT_FALSE(fa.flags_valid);
		EXPECT_EQ(fa.flags, p.flags) << std::hex << p.xflags;
	}
	// Bits of one encoding alone do not cross over.
	fileattr_fill_flags(&fa, 0x1 | 0x2);
	EXPECT_EQ(fa.fsx_xflags, 0u);
	fileattr_fill_xflags(&fa, FS_XFLAG_EXTSIZE | FS_XFLAG_COWEXTSIZE);
	EXPECT_EQ(fa.flags, 0u);
	EXPECT_EQ(fa.fsx_extsize, 0u);
}

} // namespace
