// Pure helpers of pipes and file control: ring-size rounding, the status
// flags F_SETFL may change, and the band of each I/O signal reason.
#include <gtest/gtest.h>
#include <telvo/pipe_fs_i.h>
#include <telvo/fcntl.h>

namespace {

TEST(PipeRing, RoundPipeSize)
{
	const struct {
		unsigned long in;
		unsigned int out;
	} rows[] = {
		{ 0, 4096 },
		{ 1, 4096 },
		{ 4095, 4096 },
		{ 4096, 4096 },
		{ 4097, 8192 },
		{ 5000, 8192 },
		{ 65536, 65536 },
		{ 65537, 131072 },
		{ 1048576, 1048576 },
		{ (1UL << 31) - 1, 1U << 31 },
		{ 1UL << 31, 1U << 31 },
		{ (1UL << 31) + 1, 0 },
		{ 0x80000001UL, 0 },
		{ 0xffffffffUL, 0 },
	};
	for (const auto &r : rows)
		EXPECT_EQ(round_pipe_size(r.in), r.out) << "size " << r.in;
}

TEST(FileControl, SetflChangesOnlyFourFlags)
{
	const struct {
		unsigned int old_flags, arg, want;
	} rows[] = {
		// Creation and access bits in arg are ignored; non-blocking is taken.
		{ 0x0, 0x840, 0x800 },
		{ 0x2, 0x0, 0x2 },
		{ 0x1 | 0x800, 0x0, 0x1 },
		// Append, non-blocking, direct and no-atime all move.
		{ 0x0, 0x50c00, 0x50c00 },
		{ 0x50c00 | 0x80000, 0x0, 0x80000 },
		// Close-on-exec, sync, path and async stay as they were.
		{ 0x80000 | 0x101000 | 0x200000, 0xffffffffu, 0x80000 | 0x101000 | 0x200000 | 0x50c00 },
		{ 0x2000, 0x0, 0x2000 },
	};
	for (const auto &r : rows)
		EXPECT_EQ(setfl_flags(r.old_flags, r.arg), r.want) << std::hex << r.old_flags << " " << r.arg;
}

TEST(FileControl, SigioBands)
{
	const long want[] = { 0, 0x41, 0x304, 0x441, 0x8, 0x82, 0x18, 0 };
	for (int reason = 0; reason <= 7; reason++)
		EXPECT_EQ(sigio_band(reason), want[reason]) << "reason " << reason;
	EXPECT_EQ(sigio_band(-5), 0);
}

} // namespace

#include <telvo/nfs_ssc.h>

namespace {

// A stale unregister must not remove a newer registration.
TEST(CopyHookTable, UnregisterOnlyWhatIsRegistered)
{
	const struct nfs4_ssc_client_ops a = {}, b = {};
	const struct nfs_ssc_client_ops c = {}, d = {};

	nfs42_ssc_register(&a);
	nfs42_ssc_register(&b);
	nfs42_ssc_unregister(&a);
	EXPECT_EQ(nfs_ssc_client_tbl.ssc_nfs4_ops, &b);
	nfs42_ssc_unregister(&b);
	EXPECT_EQ(nfs_ssc_client_tbl.ssc_nfs4_ops, nullptr);

	nfs_ssc_register(&c);
	nfs_ssc_unregister(&d);
	EXPECT_EQ(nfs_ssc_client_tbl.ssc_nfs_ops, &c);
	nfs_ssc_unregister(&c);
	EXPECT_EQ(nfs_ssc_client_tbl.ssc_nfs_ops, nullptr);
}

} // namespace
