// Write access against switches to read-only, under threads.
#include "mount_fixture.h"
#include <atomic>
#include <thread>
#include <vector>

namespace {

class WriteAccess : public MountTree {
protected:
	struct mount *m = nullptr;
	void SetUp() override
	{
		MountTree::SetUp();
		m = new_mount();
		ASSERT_NE(m, nullptr);
	}
	void TearDown() override
	{
		EXPECT_EQ(mnt_get_writers(m), 0);
		mntput(&m->mnt);
		MountTree::TearDown();
	}
};

TEST_F(WriteAccess, ReadOnlyMountRefusesAndGivesTheUnitBack)
{
	m->mnt.mnt_flags |= MNTF_READONLY;
	EXPECT_EQ(mnt_want_write(&m->mnt), -EROFS);
	EXPECT_EQ(mnt_get_writers(m), 0);
	m->mnt.mnt_flags &= ~MNTF_READONLY;
	ASSERT_EQ(mnt_want_write(&m->mnt), 0);
	EXPECT_EQ(mnt_get_writers(m), 1);
	lock_mount_hash();
	EXPECT_EQ(mnt_make_readonly(m), -EBUSY);
	unlock_mount_hash();
	EXPECT_FALSE(m->mnt.mnt_flags & (MNTF_READONLY | MNTF_WRITE_HOLD));
	EXPECT_EQ(sb_prepare_remount_readonly(m->mnt.mnt_sb), -EBUSY);
	EXPECT_EQ(m->mnt.mnt_sb->s_readonly_remount, 0);
	mnt_drop_write(&m->mnt);
	lock_mount_hash();
	EXPECT_EQ(mnt_make_readonly(m), 0);
	unlock_mount_hash();
	EXPECT_TRUE(m->mnt.mnt_flags & MNTF_READONLY);
	m->mnt.mnt_flags &= ~MNTF_READONLY;
}

TEST_F(WriteAccess, UnlinkedOpenInodesBlockTheRemount)
{
	atomic_long_inc(&m->mnt.mnt_sb->s_remove_count);
	EXPECT_EQ(sb_prepare_remount_readonly(m->mnt.mnt_sb), -EBUSY);
	atomic_long_dec(&m->mnt.mnt_sb->s_remove_count);
	EXPECT_EQ(sb_prepare_remount_readonly(m->mnt.mnt_sb), 0);
	EXPECT_EQ(m->mnt.mnt_sb->s_readonly_remount, 1);
	EXPECT_EQ(__mnt_want_write(&m->mnt), -EROFS);
	m->mnt.mnt_sb->s_readonly_remount = 0;
}

// Writers check inside their bracket that the switch never succeeded
// under them; the switcher counts its successes; no unit is lost.
void race(struct mount *m, bool whole_sb)
{
	std::atomic<bool> stop{ false };
	std::atomic<long> broken{ 0 }, refused{ 0 }, written{ 0 }, switched{ 0 };
	std::vector<std::thread> writers;
	for (int i = 0; i < 3; i++)
		writers.emplace_back([&, i] {
			host_set_cpu(i);
			while (!stop.load()) {
				if (__mnt_want_write(&m->mnt)) {
					refused++;
					continue;
				}
				if (mnt_is_readonly(&m->mnt))
					broken++;
				written++;
				__mnt_drop_write(&m->mnt);
			}
			host_set_cpu(-1);
		});
	for (int k = 0; k < 3000; k++) {
		int err;
		if (whole_sb) {
			err = sb_prepare_remount_readonly(m->mnt.mnt_sb);
		} else {
			lock_mount_hash();
			err = mnt_make_readonly(m);
			unlock_mount_hash();
		}
		if (err) {
			EXPECT_EQ(err, -EBUSY);
			continue;
		}
		switched++;
		std::this_thread::yield();
		lock_mount_hash();
		if (whole_sb)
			m->mnt.mnt_sb->s_readonly_remount = 0;
		else
			m->mnt.mnt_flags &= ~MNTF_READONLY;
		unlock_mount_hash();
	}
	// Under host load the writers may not have run yet; the mount is
	// writable now, so they soon get through.
	while (written.load() == 0)
		std::this_thread::yield();
	stop = true;
	for (auto &t : writers)
		t.join();
	EXPECT_EQ(broken.load(), 0);
	EXPECT_GT(written.load(), 0);
	EXPECT_EQ(mnt_get_writers(m), 0);
	EXPECT_FALSE(m->mnt.mnt_flags & MNTF_WRITE_HOLD);
}

TEST_F(WriteAccess, WritersAgainstMakeReadonly) { race(m, false); }

TEST_F(WriteAccess, WritersAgainstRemountPreparation) { race(m, true); }

} // namespace
