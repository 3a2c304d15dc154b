// Id maps: the map-text parser over its rules, the two lookup directions
// against a naive oracle, the 16-bit id conversions and the group search.
#include "kernel_test.h"
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include <telvo/user_namespace.h>
#include <telvo/highuid.h>
#include <telvo/cred.h>
#include <telvo/errno.h>
#include <telvo/seq_file.h>
#include <telvo/fs.h>
#include <telvo/capability.h>
#include "cred_host.h"

namespace {

struct Parsed {
	int err;
	std::vector<uid_gid_extent> extents;
};

Parsed parse(std::string text)
{
	struct uid_gid_map map;
	Parsed p;
	p.err = parse_id_map(text.data(), &map);
	if (!p.err) {
		const uid_gid_extent *e = map.nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS ? map.extent : map.forward;
		p.extents.assign(e, e + map.nr_extents);
		free_id_map(&map);
	} else {
		EXPECT_EQ(map.nr_extents, 0u) << "a failed parse leaves the map empty";
	}
	return p;
}

std::string lines(unsigned int n)
{
	std::string s;
	for (unsigned int i = 0; i < n; i++)
		s += std::to_string(i * 10) + " " + std::to_string(100000 + i * 10) + " 10\n";
	return s;
}

TEST(IdMapParse, RowsOfTheFormatAndItsLimits)
{
	const struct {
		const char *text;
		int err;
		unsigned int extents;
	} rows[] = {
		{ "0 1000 1", 0, 1 },
		{ "0 1000 1\n", 0, 1 },
		{ "   0\t1000  \t 1  \n", 0, 1 },
		{ "0 0 4294967295\n", 0, 1 },
		{ "0 1000 1\n\n", -EINVAL, 0 },      // a second final newline is an empty line
		{ "\n", -EINVAL, 0 },
		{ "", -EINVAL, 0 },                  // no line at all
		{ "0 1000 1\n\n5 2000 1\n", -EINVAL, 0 },
		{ "0 1000 0\n", -EINVAL, 0 },        // count 0
		{ "4294967295 0 1\n", -EINVAL, 0 },  // -1 inside
		{ "0 4294967295 1\n", -EINVAL, 0 },  // -1 below
		{ "1 0 4294967295\n", -EINVAL, 0 },  // the inner range wraps
		{ "0 1 4294967295\n", -EINVAL, 0 },  // the lower range wraps
		{ "4294967296 0 1\n", -EINVAL, 0 },  // past 32 bits
		{ "0 1000 10\n5 2000 10\n", -EINVAL, 0 },  // inner ranges overlap
		{ "0 1000 10\n20 1005 10\n", -EINVAL, 0 }, // lower ranges overlap
		{ "0 1000 10\n10 1010 10\n", 0, 2 },       // adjacent is fine
		{ "0 1000\n", -EINVAL, 0 },
		{ "0 1000 1 7\n", -EINVAL, 0 },
		{ "0,1000,1\n", -EINVAL, 0 },
		{ "-1 1000 1\n", -EINVAL, 0 },
		{ "0 +1000 1\n", -EINVAL, 0 },
		{ "0 1000 1x\n", -EINVAL, 0 },
	};
	for (const auto &row : rows) {
		Parsed p = parse(row.text);
		EXPECT_EQ(p.err, row.err) << "\"" << row.text << "\"";
		EXPECT_EQ(p.extents.size(), row.extents) << "\"" << row.text << "\"";
	}
}

TEST(IdMapParse, KeepsTheWrittenOrderAcrossTheSwitchToArrays)
{
	for (unsigned int n : { 5u, 6u, 340u }) {
		std::string text;
		// Written backwards, so the order is visibly kept.
		for (unsigned int i = n; i-- > 0;)
			text += std::to_string(i * 10) + " " + std::to_string(100000 + i * 10) + " 10\n";
		Parsed p = parse(text);
		ASSERT_EQ(p.err, 0) << n;
		ASSERT_EQ(p.extents.size(), n);
		for (unsigned int k = 0; k < n; k++) {
			EXPECT_EQ(p.extents[k].first, (n - 1 - k) * 10);
			EXPECT_EQ(p.extents[k].lower_first, 100000 + (n - 1 - k) * 10);
		}
	}
	EXPECT_EQ(parse(lines(340)).err, 0);
	EXPECT_EQ(parse(lines(341)).err, -EINVAL);
	// The 340th line may carry the final newline, nothing more.
	EXPECT_EQ(parse(lines(340) + "\n").err, -EINVAL);
}

// A map as an installed one looks: kernel ids below, sorted arrays past five.
struct Map {
	uid_gid_map map{};
	std::vector<uid_gid_extent> fwd, rev;
	explicit Map(std::vector<uid_gid_extent> ext) : fwd(ext), rev(ext)
	{
		map.nr_extents = (u32)ext.size();
		if (ext.size() <= UID_GID_MAP_MAX_BASE_EXTENTS) {
			std::copy(ext.begin(), ext.end(), map.extent);
		} else {
			std::sort(fwd.begin(), fwd.end(), [](auto &a, auto &b) { return a.first < b.first; });
			std::sort(rev.begin(), rev.end(), [](auto &a, auto &b) { return a.lower_first < b.lower_first; });
			map.forward = fwd.data();
			map.reverse = rev.data();
		}
	}
};

u32 oracle_down(const std::vector<uid_gid_extent> &ext, u32 id, u32 count)
{
	for (const auto &e : ext)
		if ((u64)id >= e.first && (u64)id + count <= (u64)e.first + e.count)
			return id - e.first + e.lower_first;
	return (u32)-1;
}

u32 oracle_up(const std::vector<uid_gid_extent> &ext, u32 id)
{
	for (const auto &e : ext)
		if ((u64)id >= e.lower_first && (u64)id < (u64)e.lower_first + e.count)
			return id - e.lower_first + e.first;
	return (u32)-1;
}

// Disjoint random extents: inner ranges ascending, lower ranges shuffled.
std::vector<uid_gid_extent> random_extents(std::mt19937 &rng, unsigned int n)
{
	std::vector<uid_gid_extent> ext;
	std::vector<u32> slots(n);
	for (unsigned int i = 0; i < n; i++)
		slots[i] = i;
	std::shuffle(slots.begin(), slots.end(), rng);
	for (unsigned int i = 0; i < n; i++) {
		u32 count = 1 + rng() % 5000;
		ext.push_back({ i * 10000 + (u32)(rng() % 100), slots[i] * 10000 + 200000, count });
	}
	std::shuffle(ext.begin(), ext.end(), rng);
	return ext;
}

TEST(IdMapLookup, BothDirectionsAgreeWithANaiveSearch)
{
	std::mt19937 rng(73);
	for (unsigned int n : { 1u, 5u, 6u, 340u }) {
		auto ext = random_extents(rng, n);
		Map m(ext);
		for (int k = 0; k < 20000; k++) {
			u32 id = rng() % (n * 10000 + 300000);
			u32 count = 1 + rng() % 64;
			ASSERT_EQ(map_id_range_down(&m.map, id, count), oracle_down(ext, id, count)) << n << " " << id;
			ASSERT_EQ(map_id_up(&m.map, id), oracle_up(ext, id)) << n << " " << id;
		}
		// The edges of every extent.
		for (const auto &e : ext) {
			EXPECT_EQ(map_id_range_down(&m.map, e.first, e.count), e.lower_first);
			EXPECT_EQ(map_id_range_down(&m.map, e.first, e.count + 1), oracle_down(ext, e.first, e.count + 1));
			EXPECT_EQ(map_id_up(&m.map, e.lower_first + e.count - 1), e.first + e.count - 1);
		}
	}
}

TEST(IdMapLookup, TheInitialNamespaceIsTheIdentityAndOverflowIdsStandIn)
{
	for (u32 id : { 0u, 1u, 1000u, 4294967294u }) {
		EXPECT_EQ(make_kuid(&init_user_ns, id).val, id);
		EXPECT_EQ(from_kgid(&init_user_ns, kgid_t{ id }), id);
	}
	EXPECT_FALSE(uid_valid(make_kuid(&init_user_ns, (uid_t)-1)));

	user_namespace ns{};
	Map m({ { 0, 1000, 1 } });
	ns.uid_map = m.map;
	ns.gid_map = m.map;
	EXPECT_EQ(from_kuid(&ns, kuid_t{ 1000 }), 0u);
	EXPECT_EQ(from_kuid(&ns, kuid_t{ 1001 }), (uid_t)-1);
	EXPECT_EQ(from_kuid_munged(&ns, kuid_t{ 1001 }), 65534u);
	EXPECT_EQ(from_kgid_munged(&ns, kgid_t{ 5 }), 65534u);
	EXPECT_EQ(from_kprojid_munged(&ns, 5), 65534u);
}

TEST(HighUid, SixteenBitConversions)
{
	const struct {
		u32 id;
		u16 low;
	} out[] = { { 0, 0 }, { 1000, 1000 }, { 65534, 65534 }, { 65535, 65535 }, { 65536, 65534 },
		    { 70000, 65534 }, { 4294967295u, 65534 } };
	for (const auto &row : out) {
		EXPECT_EQ(high2lowuid(row.id), row.low) << row.id;
		EXPECT_EQ(high2lowgid(row.id), row.low) << row.id;
	}
	EXPECT_EQ(low2highuid(65535), (uid_t)-1);
	EXPECT_EQ(low2highgid(65535), (gid_t)-1);
	EXPECT_EQ(low2highuid(65534), 65534u);
	EXPECT_EQ(low2highgid(0), 0u);
	// The overflow id is a setting.
	int saved = overflowuid;
	overflowuid = 99;
	EXPECT_EQ(high2lowuid(70000), 99);
	overflowuid = saved;
}

TEST(Groups, SearchAgreesWithBinarySearchAfterSorting)
{
	std::mt19937 rng(6);
	EXPECT_FALSE(groups_search(nullptr, kgid_t{ 0 }));
	for (int n : { 0, 1, 2, 7, 64, 1000 }) {
		group_info *gi = groups_alloc(n);
		ASSERT_NE(gi, nullptr);
		std::vector<u32> vals;
		for (int i = 0; i < n; i++) {
			// Duplicates and the unsigned top of the range on purpose.
			u32 v = rng() % 3 ? rng() % 2000 : 0xfffffff0u + rng() % 8;
			gi->gid[i] = kgid_t{ v };
			vals.push_back(v);
		}
		groups_sort(gi);
		std::sort(vals.begin(), vals.end());
		for (int i = 0; i < n; i++)
			ASSERT_EQ(gi->gid[i].val, vals[i]);
		for (u32 probe = 0; probe < 2100; probe++)
			ASSERT_EQ(groups_search(gi, kgid_t{ probe }), std::binary_search(vals.begin(), vals.end(), probe));
		for (u32 probe = 0xffffffe0u; probe != 0; probe++)
			ASSERT_EQ(groups_search(gi, kgid_t{ probe }), std::binary_search(vals.begin(), vals.end(), probe));
		put_group_info(gi);
	}
}

} // namespace

namespace {

/*
 * The map and setgroups files of a child namespace owned by uid and gid
 * 1000, written through a file opened with given credentials while the
 * current task holds given credentials.
 */
class MapWrite : public ::testing::Test {
public:
	user_namespace ns{};
	struct cred *owner = nullptr, *root = nullptr, *stranger = nullptr;
	seq_file seq{};
	file f{};
	const struct cred *saved = nullptr;

	static struct cred *creds(u32 id, bool privileged)
	{
		struct cred *c = prepare_creds();
		c->uid = c->euid = c->suid = c->fsuid = kuid_t{ id };
		c->gid = c->egid = c->sgid = c->fsgid = kgid_t{ id };
		if (!privileged)
			c->cap_effective = c->cap_permitted = CAP_EMPTY_SET;
		return c;
	}

	void SetUp() override
	{
		cred_host_init();
		ns.parent = &init_user_ns;
		ns.level = 1;
		ns.owner = kuid_t{ 1000 };
		ns.group = kgid_t{ 1000 };
		ns.flags = USERNS_SETGROUPS_ALLOWED;
		refcount_set(&ns.count, 1);
		owner = creds(1000, false);
		root = creds(0, true);
		stranger = creds(2000, false);
		seq.private_data = &ns;
		seq.file = &f;
		f.private_data = &seq;
	}
	void TearDown() override
	{
		free_id_map(&ns.uid_map);
		free_id_map(&ns.gid_map);
		put_cred(owner);
		put_cred(root);
		put_cred(stranger);
	}

	// Opened with opener's credentials, written while the task has writer's.
	ssize_t write(ssize_t (*fn)(file *, const char *, size_t, loff_t *), const struct cred *opener,
		      const struct cred *writer, std::string text, loff_t pos = 0)
	{
		f.f_cred = opener;
		const struct cred *old = override_creds(writer);
		ssize_t r = fn(&f, text.data(), text.size(), &pos);
		revert_creds(old);
		if (r > 0)
			EXPECT_EQ(pos, (loff_t)text.size());
		return r;
	}

	std::string show(int (*fn)(seq_file *, void *), void *v, const struct cred *opener)
	{
		char buf[256];
		f.f_cred = opener;
		seq.buf = buf;
		seq.size = sizeof(buf);
		seq.count = 0;
		fn(&seq, v);
		return std::string(buf, seq.count);
	}
};

TEST_F(MapWrite, TheOwnerMapsItselfOnceAndItsGroupOnlyAfterDeny)
{
	EXPECT_EQ(write(proc_uid_map_write, stranger, stranger, "0 2000 1\n"), -EPERM) << "not the owner";
	EXPECT_EQ(write(proc_uid_map_write, owner, owner, "0 1001 1\n"), -EPERM) << "not its own id";
	EXPECT_EQ(write(proc_uid_map_write, owner, owner, "0 1000 2\n"), -EPERM) << "more than itself";
	EXPECT_EQ(write(proc_uid_map_write, owner, owner, "0 1000 1\n", 1), -EINVAL) << "not at offset 0";
	EXPECT_EQ(write(proc_uid_map_write, owner, owner, std::string(4096, ' ')), -EINVAL) << "a page or more";
	EXPECT_EQ(ns.uid_map.nr_extents, 0u) << "refused writes leave the map unwritten";
	EXPECT_EQ(write(proc_uid_map_write, owner, owner, "0 1000 1\n"), 9);
	EXPECT_EQ(make_kuid(&ns, 0).val, 1000u);
	EXPECT_EQ(write(proc_uid_map_write, root, root, "1 1 1\n"), -EPERM) << "a map is written once";

	EXPECT_EQ(write(proc_gid_map_write, owner, owner, "0 1000 1\n"), -EPERM) << "setgroups still allowed";
	EXPECT_FALSE(userns_may_setgroups(&ns)) << "no gid map yet";
	EXPECT_EQ(show(proc_setgroups_show, nullptr, owner), "allow\n");
	EXPECT_EQ(write(proc_setgroups_write, owner, owner, "nope"), -EINVAL);
	EXPECT_EQ(write(proc_setgroups_write, owner, owner, "deny  \n"), 7);
	EXPECT_EQ(show(proc_setgroups_show, nullptr, owner), "deny\n");
	EXPECT_EQ(write(proc_setgroups_write, owner, owner, "allow"), -EPERM) << "a denial is for good";
	EXPECT_EQ(write(proc_gid_map_write, owner, owner, "0 1000 1\n"), 9);
	EXPECT_EQ(write(proc_setgroups_write, owner, owner, "deny"), -EPERM) << "too late after the gid map";
	EXPECT_FALSE(userns_may_setgroups(&ns)) << "denied";
}

TEST_F(MapWrite, PrivilegedMapsOfManyLinesAreTranslatedAndShownFromEachSide)
{
	std::string text;
	for (int i = 0; i < 8; i++)
		text += std::to_string(7 - i) + " " + std::to_string(5000 + 10 * (7 - i)) + " 1\n";
	EXPECT_EQ(write(proc_uid_map_write, owner, owner, text), -EPERM) << "the owner alone maps only itself";
	EXPECT_EQ(write(proc_uid_map_write, root, owner, text), -EPERM) << "the writer needs the capability too";
	EXPECT_EQ(write(proc_uid_map_write, owner, root, text), -EPERM) << "and the opener";
	EXPECT_EQ(write(proc_uid_map_write, root, root, text), (ssize_t)text.size());
	ASSERT_EQ(ns.uid_map.nr_extents, 8u);
	for (u32 i = 0; i < 8; i++) {
		EXPECT_EQ(make_kuid(&ns, i).val, 5000 + 10 * i);
		EXPECT_EQ(from_kuid(&ns, kuid_t{ 5000 + 10 * i }), i);
	}
	// Read in ascending inner order, lower ids as the opener sees them.
	EXPECT_EQ(show(proc_uid_seq_operations.show, &ns.uid_map.forward[0], root),
		  "         0       5000          1\n");
	struct cred *inside = creds(0, true);
	put_user_ns(inside->user_ns);
	inside->user_ns = get_user_ns(&ns);
	EXPECT_EQ(show(proc_uid_seq_operations.show, &ns.uid_map.forward[7], inside),
		  "         7       5070          1\n")
		<< "from inside, the parent's ids";
	put_user_ns(inside->user_ns);
	inside->user_ns = get_user_ns(&init_user_ns);
	put_cred(inside);
}

TEST_F(MapWrite, MappingTheParentsRootNeedsTheFileCapabilityCapability)
{
	struct cred *no_setfcap = creds(0, true);
	cap_lower(&no_setfcap->cap_effective, CAP_SETFCAP);
	EXPECT_EQ(write(proc_uid_map_write, no_setfcap, root, "0 0 1\n"), -EPERM);
	EXPECT_EQ(write(proc_gid_map_write, no_setfcap, root, "0 0 1\n"), 6) << "the gid map does not care";
	EXPECT_EQ(write(proc_uid_map_write, root, root, "0 0 1\n"), 6);
	put_cred(no_setfcap);
}

TEST_F(MapWrite, TheInitialMapsAndStrangeOpenersAreRefused)
{
	seq.private_data = &init_user_ns;
	EXPECT_EQ(write(proc_uid_map_write, root, root, "0 0 1\n"), -EPERM);
	seq.private_data = &ns;
	user_namespace other{};
	other.parent = &init_user_ns;
	other.level = 1;
	refcount_set(&other.count, 1);
	struct cred *elsewhere = creds(0, true);
	put_user_ns(elsewhere->user_ns);
	elsewhere->user_ns = get_user_ns(&other);
	EXPECT_EQ(write(proc_uid_map_write, elsewhere, root, "0 0 1\n"), -EPERM);
	put_user_ns(elsewhere->user_ns);
	elsewhere->user_ns = get_user_ns(&init_user_ns);
	put_cred(elsewhere);
}

} // namespace
