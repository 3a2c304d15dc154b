// The initial RAM filesystem unpacker writing into a recording file tree:
// whole buffers, windows of every size, concatenated and compressed
// archives, the recorded errors, and the boot-configuration trailer.
#include "kernel_test.h"
#include <map>
#include <random>
#include <zlib.h>
#include "vfs_fake.h"
#include <telvo/initrd.h>
#include <telvo/kdev_t.h>
#include <telvo/sprintf.h>
#include "init/initramfs.h"

namespace {

struct Ent {
	std::string name;
	unsigned mode;
	std::string body = "";
	unsigned nlink = 1;
	unsigned ino = 0;
	unsigned rmaj = 0, rmin = 0;
	bool csum = false;
	// Overrides: a wrong data sum, a name without its null.
	long bad_sum = -1;
	bool no_null = false;
	unsigned uid = 0, gid = 0;
	unsigned mtime = 1000;
};

const char *MAGIC_PLAIN = "070701";

std::string header(const Ent &e, const char *magic)
{
	unsigned namesize = e.name.size() + 1;
	unsigned sum = 0;
	for (unsigned char c : e.body)
		sum += c;
	if (e.bad_sum >= 0)
		sum = e.bad_sum;
	unsigned f[13] = { e.ino,   e.mode, e.uid,  e.gid,  e.nlink,  e.mtime,		       (unsigned)e.body.size(),
			   0,	    0,	    e.rmaj, e.rmin, namesize, e.csum || e.bad_sum >= 0 ? sum : 0 };
	std::string h = magic;
	char buf[16];
	for (unsigned v : f) {
		::snprintf(buf, sizeof(buf), "%08X", v);
		h += buf;
	}
	return h;
}

std::string pad4(std::string s)
{
	s.resize((s.size() + 3) & ~3UL, '\0');
	return s;
}

// One archive: its entries, then the trailer unless cut.
std::string newc(const std::vector<Ent> &ents, bool trailer = true)
{
	std::string out;
	for (const Ent &e : ents) {
		std::string h = header(e, e.csum || e.bad_sum >= 0 ? "070702" : MAGIC_PLAIN) + e.name;
		h += e.no_null ? 'X' : '\0';
		out += pad4(h) + pad4(e.body);
	}
	if (trailer)
		out += pad4(header({ "TRAILER!!!", 0 }, MAGIC_PLAIN) + "TRAILER!!!" + '\0');
	return out;
}

std::string gzip(const std::string &in)
{
	z_stream z = {};
	EXPECT_EQ(Z_OK, deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
	std::string out(deflateBound(&z, in.size()) + 32, '\0');
	z.next_in = (Bytef *)in.data();
	z.avail_in = in.size();
	z.next_out = (Bytef *)out.data();
	z.avail_out = out.size();
	EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

struct Result {
	std::string message; // empty: success
	std::vector<std::string> calls;
	std::map<std::string, std::string> tree; // path -> mode, contents or target
	int writes_outside;
	int open_files;
};

Result finish(const char *msg)
{
	FakeVfs &v = fake_vfs();
	Result r{ msg ? msg : "", v.calls, {}, v.writes_outside, v.open_files };
	for (auto &[path, n] : v.nodes) {
		char m[32];
		::snprintf(m, sizeof(m), "%o %x ", n.mode, n.rdev);
		r.tree[path] = m + *n.data + n.target;
	}
	return r;
}

// The whole buffer at once, through unpack_to_rootfs.
Result unpack_whole(const std::string &archive)
{
	fake_vfs_reset();
	std::vector<char> buf(archive.begin(), archive.end());
	fake_vfs().window_lo = buf.data();
	fake_vfs().window_hi = buf.data() + buf.size();
	return finish(unpack_to_rootfs(buf.data(), buf.size()));
}

// The buffer in windows of the given sizes, as a decompressor hands them
// over; each window is a fresh copy, so data kept from an earlier one
// would be seen.
Result unpack_windows(const std::string &archive, const std::vector<size_t> &sizes)
{
	fake_vfs_reset();
	initramfs_begin();
	size_t at = 0;
	for (size_t n : sizes) {
		std::vector<char> win(archive.begin() + at, archive.begin() + at + n);
		fake_vfs().window_lo = win.data();
		fake_vfs().window_hi = win.data() + n;
		initramfs_flush(win.data(), n);
		std::fill(win.begin(), win.end(), 'Z');
		at += n;
	}
	return finish(initramfs_end());
}

struct Initramfs : ::testing::Test {
	void SetUp() override { host_log_take(); }
	void TearDown() override { fake_vfs_reset(); }
};

// One entry of every kind, names and data that straddle any window, a name
// too long and a device with data (both skipped), hard links, a checked
// file, then a second archive after null padding.
std::string rich_archive()
{
	std::string longname = "d/" + std::string(300, 'n');
	std::string big;
	for (int i = 0; i < 5000; i++)
		big += char('a' + i % 26);
	std::vector<Ent> first = {
		{ "d", 040755, "", 2, 1, 0, 0, false, -1, false, 0, 0, 7 },
		{ "d/f", 0100644, "hello world", 1, 2, 0, 0, false, -1, false, 10, 20, 8 },
		{ longname, 0100600, big, 1, 3 },
		{ "d/l", 0120777, "f", 1, 4 },
		{ "d/c", 020600, "", 1, 5, 5, 1 },
		{ "d/p", 010644, "", 1, 6 },
		{ "d/skip", 020644, "junk", 1, 7, 1, 3 },
		{ std::string(5000, 'x'), 0100644, "data", 1, 8 },
		{ "d/h1", 0100644, "", 2, 9 },
		{ "d/h2", 0100644, "linked", 2, 9 },
		{ "d/sum", 0100644, "checked", 1, 10, 0, 0, true },
	};
	std::string a = newc(first);
	a += std::string(8, '\0');
	a += newc({ { "e", 0100644, "second", 1, 1 } });
	return a;
}

TEST_F(Initramfs, EveryWindowingGivesTheSameCalls)
{
	std::string a = rich_archive();
	Result whole = unpack_whole(a);
	ASSERT_EQ("", whole.message);
	EXPECT_EQ(0, whole.writes_outside) << "file data is written straight from the input";
	EXPECT_EQ(0, whole.open_files);
	EXPECT_EQ("100644 0 hello world", whole.tree["d/f"]);
	EXPECT_EQ(5000u + 9, whole.tree["d/" + std::string(300, 'n')].size());
	EXPECT_EQ("120777 0 f", whole.tree["d/l"]);
	EXPECT_EQ("20600 501 ", whole.tree["d/c"]);
	EXPECT_EQ("100644 0 linked", whole.tree["d/h1"]) << "the first name sees the data of the second";
	EXPECT_EQ("100644 0 linked", whole.tree["d/h2"]);
	EXPECT_EQ("100644 0 checked", whole.tree["d/sum"]);
	EXPECT_EQ("100644 0 second", whole.tree["e"]);
	EXPECT_EQ(0u, whole.tree.count("d/skip"));
	EXPECT_EQ(10u, whole.tree.size());
	// Owner, mode and size first, then the data; the directory's time last.
	auto at = [&](const std::string &c) {
		return std::find(whole.calls.begin(), whole.calls.end(), c) - whole.calls.begin();
	};
	EXPECT_LT(at("fchown d/f 10 20"), at("truncate d/f 11"));
	EXPECT_LT(at("truncate d/f 11"), at("futimes d/f 8"));
	EXPECT_LT(at("futimes d/f 8"), at("close d/f"));
	EXPECT_EQ("utimes d 7", whole.calls.back());
	EXPECT_LT(at("link d/h1 d/h2"), at("open d/h2 0101 100644")) << "no truncation of a linked file";
	EXPECT_EQ("", host_log_take());

	std::vector<std::vector<size_t>> splits;
	splits.push_back(std::vector<size_t>(a.size(), 1));
	std::mt19937 rng(2718);
	for (int round = 0; round < 24; round++) {
		std::vector<size_t> s;
		size_t left = a.size();
		size_t most = round < 12 ? 16 : 700;
		while (left) {
			size_t n = std::min(left, (size_t)std::uniform_int_distribution<size_t>(1, most)(rng));
			s.push_back(n);
			left -= n;
		}
		splits.push_back(s);
	}
	for (const auto &s : splits) {
		Result r = unpack_windows(a, s);
		ASSERT_EQ(whole.message, r.message) << s.size() << " windows";
		EXPECT_EQ(whole.calls, r.calls) << s.size() << " windows";
		EXPECT_EQ(whole.tree, r.tree) << s.size() << " windows";
		EXPECT_EQ(0, r.writes_outside) << "only headers, names and link targets are collected";
		EXPECT_EQ(0, r.open_files);
	}
}

TEST_F(Initramfs, RecordedErrors)
{
	std::string plain = newc({ { "a", 0100644, "AAAA", 1, 1 } });
	std::string packed = gzip(newc({ { "z", 0100644, "ZZ", 1, 2 } }));
	std::string skew = packed + std::string((4 - packed.size() % 4) % 4 + 1, '\0');
	std::string method = newc({ { "a", 0100644, "", 1, 1 } });
	method.replace(0, 6, "070707");
	struct Case {
		const char *what;
		std::string input;
		const char *message;
		const char *log;
	} cases[] = {
		{ "old binary method", method, "incorrect cpio method used: use -H newc option", "" },
		{ "no magic", "0abcdefgh" + std::string(200, '0'), "no cpio magic", "" },
		{ "name without null", newc({ { "bad", 0100644, "x", 1, 1, 0, 0, false, -1, true } }), "malformed archive",
		  "initramfs name without nulterm: badX" },
		{ "link name without null", newc({ { "sl", 0120777, "t", 1, 1, 0, 0, false, -1, true } }),
		  "malformed archive", "initramfs symlink without nulterm: slX" },
		{ "cut inside a file", plain.substr(0, 112 + 2), "malformed archive", "" },
		{ "cut inside a header", plain.substr(0, 50), "malformed archive", "" },
		{ "compressed right after a plain one, off by one", plain + '\0' + packed, "broken padding", "" },
		{ "plain after compressed, off by one", skew + plain, "invalid magic at start of compressed archive", "" },
		{ "junk inside the compressed stream", gzip(newc({ { "z", 0100644, "ZZ", 1, 2 } }) + "Q"),
		  "junk within compressed archive", "" },
		{ "compressed archive cut inside an entry", gzip(newc({ { "z", 0100644, "ZZZZZZZZ", 1, 2 } }, false).substr(0, 116)),
		  "junk at the end of compressed archive", "" },
		// The decompressor's own message comes first.
		{ "broken compressed stream", packed.substr(0, packed.size() / 2), "read error", "" },
		{ "nothing", "", nullptr, "" },
		{ "only padding", std::string(64, '\0'), nullptr, "" },
		{ "plain, padding, compressed", plain + std::string(8, '\0') + packed, nullptr, "" },
	};
	for (const Case &c : cases) {
		Result r = unpack_whole(c.input);
		EXPECT_EQ(c.message ? c.message : "", r.message) << c.what;
		std::string log = host_log_take();
		EXPECT_NE(std::string::npos, log.find(c.log)) << c.what << ": " << log;
		EXPECT_EQ(0, r.open_files) << c.what;
	}
}

TEST_F(Initramfs, ConcatenatedArchivesAllLand)
{
	std::string plain = newc({ { "a", 0100644, "AAAA", 1, 1 } });
	std::string packed = gzip(newc({ { "z", 0100644, "ZZ", 1, 2 }, { "zd", 040700, "", 2, 3 } }));
	// Each archive starts at a multiple of 4 from the start of the buffer.
	std::string nulls((4 - packed.size() % 4) % 4 + 4, '\0');
	Result r = unpack_whole(plain + std::string(4, '\0') + packed + nulls + newc({ { "b", 0100600, "B", 1, 4 } }));
	EXPECT_EQ("", r.message);
	EXPECT_EQ("100644 0 AAAA", r.tree["a"]);
	EXPECT_EQ("100644 0 ZZ", r.tree["z"]);
	EXPECT_EQ("40700 0 ", r.tree["zd"]);
	EXPECT_EQ("100600 0 B", r.tree["b"]);
}

TEST_F(Initramfs, CutArchiveKeepsWhatIsWritten)
{
	std::string a = newc({ { "d", 040755, "", 2, 1 }, { "f", 0100644, "0123456789", 1, 2 } }, false);
	Result r = unpack_whole(a.substr(0, a.size() - 8));
	EXPECT_EQ("malformed archive", r.message);
	EXPECT_EQ("40755 0 ", r.tree["d"]);
	ASSERT_EQ(1u, r.tree.count("f"));
	EXPECT_EQ(0, r.open_files) << "the partly written file is closed";
	EXPECT_EQ("utimes d 1000", r.calls.back()) << "directory times are still set";
}

TEST_F(Initramfs, FileFailingItsChecksumIsRemoved)
{
	Result r = unpack_whole(newc({ { "good", 0100644, "abc", 1, 1, 0, 0, true },
				       { "bad", 0100644, "abc", 1, 2, 0, 0, false, 5 } }));
	EXPECT_EQ("bad data checksum", r.message);
	EXPECT_EQ(1u, r.tree.count("good"));
	EXPECT_EQ(0u, r.tree.count("bad"));
	EXPECT_EQ("unlink bad", r.calls.back());

	// The name outlives the window it came in.
	std::string a = newc({ { "bad", 0100644, "abcdefgh", 1, 2, 0, 0, false, 5 } });
	std::vector<size_t> sizes = { 120, a.size() - 120 };
	r = unpack_windows(a, sizes);
	EXPECT_EQ("bad data checksum", r.message);
	EXPECT_EQ(0u, r.tree.count("bad"));
	EXPECT_EQ("unlink bad", r.calls.back());
}

TEST_F(Initramfs, EntriesThatCannotBeCreatedAreLogged)
{
	fake_vfs_reset();
	std::string a = newc({ { "f", 0100644, "data", 1, 1 },
			       { "d", 040755, "", 2, 2 },
			       { "n", 020600, "", 1, 3, 1, 1 },
			       { "s", 0120777, "f", 1, 4 },
			       { "ok", 0100644, "fine", 1, 5 } });
	std::vector<char> buf(a.begin(), a.end());
	fake_vfs().window_lo = buf.data();
	fake_vfs().window_hi = buf.data() + buf.size();
	fake_vfs().refuse = { "f", "d", "n", "s" };
	EXPECT_EQ(nullptr, unpack_to_rootfs(buf.data(), buf.size()));
	std::string log = host_log_take();
	for (const char *name : { "f", "d", "n", "s" })
		EXPECT_NE(std::string::npos, log.find(std::string("initramfs: cannot create ") + name + ": error -13"))
			<< name << " in " << log;
	EXPECT_EQ("fine", *fake_vfs().nodes["ok"].data) << "the data of a dropped file is skipped";
}

TEST_F(Initramfs, WritesRetryInterruptionsAndShortCounts)
{
	fake_vfs_reset();
	std::string a = newc({ { "f", 0100644, "a longer body, written a little at a time", 1, 1, 0, 0, true } });
	std::vector<char> buf(a.begin(), a.end());
	fake_vfs().window_lo = buf.data();
	fake_vfs().window_hi = buf.data() + buf.size();
	fake_vfs().write_chunk = 3;
	fake_vfs().interrupt_once = true;
	EXPECT_EQ(nullptr, unpack_to_rootfs(buf.data(), buf.size())) << "the sum covers each byte once";
	EXPECT_EQ("a longer body, written a little at a time", *fake_vfs().nodes["f"].data);
}

TEST_F(Initramfs, TrailerForgetsHardLinks)
{
	std::string a = newc({ { "x", 0100644, "first", 2, 5 } }) + newc({ { "y", 0100644, "second", 2, 5 } });
	Result r = unpack_whole(a);
	EXPECT_EQ("", r.message);
	EXPECT_EQ("100644 0 first", r.tree["x"]);
	EXPECT_EQ("100644 0 second", r.tree["y"]);
	for (const std::string &c : r.calls)
		EXPECT_EQ(std::string::npos, c.find("link ")) << c;
	// Devices link too, and a different type with the same number does not.
	r = unpack_whole(newc({ { "c1", 020600, "", 2, 9, 4, 1 }, { "c2", 020600, "", 2, 9, 4, 1 }, { "b1", 060600, "", 2, 9, 4, 1 } }));
	EXPECT_EQ("", r.message);
	EXPECT_NE(r.calls.end(), std::find(r.calls.begin(), r.calls.end(), "link c1 c2"));
	EXPECT_NE(r.calls.end(), std::find(r.calls.begin(), r.calls.end(), "mknod b1 60600 0x401"));
}

TEST_F(Initramfs, ReplacesEntriesOfAnotherType)
{
	fake_vfs_reset();
	fake_vfs().nodes["p"].mode = 0100644;
	fake_vfs().nodes["q"].mode = 040755;
	std::string a = newc({ { "p", 040755, "", 2, 1 }, { "q", 040700, "", 2, 2 } });
	std::vector<char> buf(a.begin(), a.end());
	fake_vfs().window_lo = buf.data();
	fake_vfs().window_hi = buf.data() + buf.size();
	EXPECT_EQ(nullptr, unpack_to_rootfs(buf.data(), buf.size()));
	const auto &calls = fake_vfs().calls;
	EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "unlink p"));
	EXPECT_EQ(040755u, fake_vfs().nodes["p"].mode);
	// A directory that exists stays, and takes the new mode without a complaint.
	EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "rmdir q"));
	EXPECT_EQ(0700u, fake_vfs().nodes["q"].mode & 0777);
	EXPECT_EQ("", host_log_take());
}

TEST_F(Initramfs, WaitBeforeTheRootfsLevelWarnsOnce)
{
	wait_for_initramfs();
	wait_for_initramfs();
	std::string log = host_log_take();
	size_t first = log.find("wait_for_initramfs() called before rootfs_initcalls");
	ASSERT_NE(std::string::npos, first);
	EXPECT_EQ(std::string::npos, log.find("wait_for_initramfs()", first + 1));
}

// A RAM disk with a boot-configuration trailer, padded by pad bytes.
std::vector<char> with_bootconfig(const std::string &disk, const std::string &config, unsigned pad, long sum = -1,
				  long size = -1)
{
	std::string s = disk + config;
	unsigned csum = 0;
	for (unsigned char c : config)
		csum += c;
	if (sum >= 0)
		csum = sum;
	unsigned sz = size >= 0 ? size : config.size();
	for (unsigned v : { sz, csum })
		for (int i = 0; i < 4; i++)
			s += char(v >> (8 * i));
	s += "#BOOTCONFIG\n";
	s += std::string(pad, '\0');
	return std::vector<char>(s.begin(), s.end());
}

TEST_F(Initramfs, BootConfigTrailerIsCut)
{
	std::string disk = "RAMDISK-CONTENTS", config = "key = value\n";
	for (unsigned pad = 0; pad < 5; pad++) {
		std::vector<char> rd = with_bootconfig(disk, config, pad);
		initrd_start = (unsigned long)rd.data();
		initrd_end = initrd_start + rd.size();
		bool cut = get_boot_config_from_initrd();
		EXPECT_EQ(pad < 4, cut) << pad;
		EXPECT_EQ(cut ? initrd_start + disk.size() : initrd_start + rd.size(), initrd_end) << pad;
	}
	std::vector<char> rd = with_bootconfig(disk, config, 0, 1);
	initrd_start = (unsigned long)rd.data();
	initrd_end = initrd_start + rd.size();
	EXPECT_FALSE(get_boot_config_from_initrd());
	EXPECT_EQ(initrd_start + rd.size(), initrd_end);
	EXPECT_NE(std::string::npos, host_log_take().find("bootconfig checksum failed"));

	rd = with_bootconfig(disk, config, 0, -1, 4096);
	initrd_start = (unsigned long)rd.data();
	initrd_end = initrd_start + rd.size();
	EXPECT_FALSE(get_boot_config_from_initrd());
	EXPECT_EQ(initrd_start + rd.size(), initrd_end);
	EXPECT_NE(std::string::npos, host_log_take().find("bootconfig size 4096 is greater than initrd size 48"));

	// A trailer with no room for its sizes before it.
	rd = with_bootconfig("", "", 0);
	initrd_start = (unsigned long)rd.data() + 4;
	initrd_end = (unsigned long)rd.data() + rd.size();
	EXPECT_FALSE(get_boot_config_from_initrd());
	EXPECT_NE(std::string::npos, host_log_take().find("is greater than initrd size"));
	initrd_start = initrd_end = 0;
	EXPECT_FALSE(get_boot_config_from_initrd());
}

} // namespace
