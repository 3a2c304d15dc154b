// The device-number map: bucket placement, range order and the lookup's
// narrowing retries.
#include "kernel_test.h"
#include <vector>
#include <functional>
#include <utility>
#include <telvo/kobj_map.h>
#include <telvo/kobject.h>
#include <telvo/mutex.h>
#include <telvo/slab.h>

namespace {

// Each probe answers with its own fake object (or nothing) and records
// who was asked.
struct Probe {
	const char *name;
	bool answers = true;
	std::vector<const char *> *asked = nullptr;
	struct kobject obj = {};
};

struct kobject *probe_get(dev_t dev, int *index, void *data)
{
	auto *p = static_cast<Probe *>(data);
	if (p->asked)
		p->asked->push_back(p->name);
	return p->answers ? &p->obj : nullptr;
}

std::vector<const char *> *base_asked;
struct kobject base_obj;
std::function<void()> register_on_base;
bool base_answers = true;

struct kobject *base_get(dev_t dev, int *index, void *data)
{
	if (base_asked)
		base_asked->push_back("base");
	if (register_on_base) {
		auto f = register_on_base;
		register_on_base = nullptr;
		f();
	}
	return base_answers ? &base_obj : nullptr;
}

// One map for all tests, as the kernel keeps its maps for good; each test
// removes what it registered.
struct mutex map_lock;
struct kobj_map *the_map;

class KobjMap : public ::testing::Test {
protected:
	struct kobj_map *map = nullptr;
	std::vector<const char *> asked;
	std::vector<std::pair<dev_t, unsigned long>> mapped;

	void SetUp() override
	{
		if (!the_map) {
			mutex_init(&map_lock);
			the_map = kobj_map_init(base_get, &map_lock);
		}
		map = the_map;
		ASSERT_NE(map, nullptr);
		base_asked = &asked;
	}
	void TearDown() override
	{
		for (auto &[dev, range] : mapped)
			kobj_unmap(map, dev, range);
		base_asked = nullptr;
	}

	void add(Probe &p, dev_t dev, unsigned long range)
	{
		p.asked = &asked;
		ASSERT_EQ(kobj_map(map, dev, range, nullptr, probe_get, nullptr, &p), 0);
		mapped.emplace_back(dev, range);
	}
	struct kobject *lookup(dev_t dev, int *index = nullptr)
	{
		int i = -1;
		struct kobject *k = kobj_lookup(map, dev, &i);
		if (index)
			*index = i;
		return k;
	}
};

TEST_F(KobjMap, RangesLandInTheBucketsOfEveryMajorTheySpan)
{
	Probe small{ "small" }, wide{ "wide" };

	add(small, MKDEV(10, 0), 2048);
	add(wide, MKDEV(20, 0), 3 * 1048576);
	int index;
	EXPECT_EQ(lookup(MKDEV(10, 2047), &index), &small.obj);
	EXPECT_EQ(index, 2047);
	// Past the small range: major 10's bucket holds only the base probe.
	EXPECT_EQ(lookup(MKDEV(10, 2048)), &base_obj);
	for (unsigned major : { 20u, 21u, 22u }) {
		EXPECT_EQ(lookup(MKDEV(major, 5), &index), &wide.obj) << major;
		EXPECT_EQ(index, (int)((major - 20) * 1048576 + 5));
	}
	EXPECT_EQ(lookup(MKDEV(23, 0)), &base_obj);

	kobj_unmap(map, MKDEV(20, 0), 3 * 1048576);
	mapped.erase(mapped.begin() + 1);
	for (unsigned major : { 20u, 21u, 22u })
		EXPECT_EQ(lookup(MKDEV(major, 5)), &base_obj) << major;
	EXPECT_EQ(lookup(MKDEV(10, 0)), &small.obj);
}

TEST_F(KobjMap, EqualRangesAnswerLaterFirstAndSharedBucketsDoNotCover)
{
	Probe first{ "first" }, later{ "later" }, far{ "far" };

	add(first, MKDEV(5, 0), 1);
	add(later, MKDEV(5, 0), 1);
	// 260 modulo 255 is 5: same bucket, numbers of another major.
	add(far, MKDEV(260, 0), 1);
	EXPECT_EQ(lookup(MKDEV(5, 0)), &later.obj);
	EXPECT_EQ(lookup(MKDEV(260, 0)), &far.obj);
	EXPECT_EQ(lookup(MKDEV(5, 1)), &base_obj);

	kobj_unmap(map, MKDEV(5, 0), 1);
	mapped.erase(mapped.begin() + 1);
	EXPECT_EQ(lookup(MKDEV(5, 0)), &first.obj);
}

TEST_F(KobjMap, ANullAnswerRetriesOnlyNarrowerRanges)
{
	Probe narrow{ "narrow" }, wide{ "wide" };

	add(wide, MKDEV(7, 0), 256);
	add(narrow, MKDEV(7, 0), 4);
	narrow.answers = false;
	// The wider range is not asked after the narrower one said nothing.
	EXPECT_EQ(lookup(MKDEV(7, 2)), nullptr);
	EXPECT_EQ(asked, (std::vector<const char *>{ "narrow" }));

	// The base probe registers a range (as a loaded driver would) and says
	// nothing: the retry finds the new, narrower range.
	asked.clear();
	Probe loaded{ "loaded" };
	loaded.asked = &asked;
	register_on_base = [&] {
		ASSERT_EQ(kobj_map(map, MKDEV(8, 0), 1, nullptr, probe_get, nullptr, &loaded), 0);
		mapped.emplace_back(MKDEV(8, 0), 1);
	};
	base_answers = false;
	EXPECT_EQ(lookup(MKDEV(8, 0)), &loaded.obj);
	EXPECT_EQ(asked, (std::vector<const char *>{ "base", "loaded" }));
	register_on_base = nullptr;
	base_answers = true;
}

} // namespace
