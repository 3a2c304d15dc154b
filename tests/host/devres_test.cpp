// Managed device resources: release order across nested and interleaved
// groups against a recorded sequence, the raw record calls, managed memory
// and its size limits, actions.
#include "kernel_test.h"
#include <climits>
#include <map>
#include <telvo/device.h>
#include <telvo/devres.h>
#include <telvo/slab.h>
#include <telvo/errno.h>
#include <telvo/percpu.h>
#include <telvo/string.h>

namespace {

std::string released;

// A device with its resource list, never added.
struct ResDev {
	struct device dev = {};

	ResDev() { device_initialize(&dev); }
	~ResDev()
	{
		devres_release_all(&dev);
		kfree_const(dev.kobj.name);
	}
};

void note_release(void *data) { released += (char)(uintptr_t)data; }

void add(struct device *dev, char name)
{
	ASSERT_EQ(0, devm_add_action(dev, note_release, (void *)(uintptr_t)name));
}

// Runs a script over one device: "+A" adds action A, "<g" opens group g,
// ">g" closes it, "rg" releases it, "-g" removes it, "*" releases all;
// "<." / ">." / "r." use the NULL id. Returns the release record with the
// counts of the release calls in brackets.
std::string run(const char *script)
{
	ResDev d;
	std::map<char, void *> ids;
	std::string out;

	released.clear();
	for (const char *p = script; *p; p += 2) {
		char op = p[0], arg = p[1];
		void *id = arg == '.' ? nullptr : ids[arg];
		switch (op) {
		case '+':
			add(&d.dev, arg);
			break;
		case '<':
			ids[arg] = devres_open_group(&d.dev, arg == '.' ? nullptr : (void *)(uintptr_t)arg, GFP_KERNEL);
			EXPECT_NE(nullptr, ids[arg]);
			break;
		case '>':
			devres_close_group(&d.dev, id);
			break;
		case '-':
			devres_remove_group(&d.dev, id);
			break;
		case 'r':
		case '*': {
			int n = op == 'r' ? devres_release_group(&d.dev, id) : devres_release_all(&d.dev);
			out += released + "[" + std::to_string(n) + "]";
			released.clear();
			if (op == '*')
				p--;
			break;
		}
		default:
			ADD_FAILURE() << "bad script " << script;
			return out;
		}
	}
	return out;
}

TEST(Devres, ReleaseOrderAcrossGroups)
{
	struct Case {
		const char *script, *want;
	} cases[] = {
		{ "+A+B+C*", "CBA[3]" },
		// Nested groups go with the enclosing one; D after it stays.
		{ "<1+A<2+B>2+C>1+Dr1*", "CBA[3]D[1]" },
		// An open group takes everything added after it.
		{ "+A<1+B<2+C>2+Dr1*", "DCB[3]A[1]" },
		// Interleaved: releasing 1 takes what lies between its markers;
		// 2 keeps its markers and what came after 1 closed.
		{ "<1+A<2+B>1+C>2r1r2*", "BA[2]C[1][0]" },
		{ "<1+A<2+B>1+C>2r2*", "CB[2]A[1]" },
		// A removed group leaves its resources to the device.
		{ "+A<1+B>1+C-1*", "CBA[3]" },
		// The NULL id: the newest open group.
		{ "<1+A<.+Br.*", "B[1]A[1]" },
		{ "<1+A<.+B>.+Cr.*", "CBA[3][0]" },
		{ "<1+A<2+B>2r.*", "BA[2][0]" },
		// A released group is gone; releasing the device later is empty.
		{ "<1+A>1r1*", "A[1][0]" },
	};
	for (const Case &c : cases)
		EXPECT_EQ(c.want, run(c.script)) << c.script;
	host_log_take();
}

TEST(Devres, MissingGroupsWarnUnlessTheListIsEmpty)
{
	ResDev d;
	int key;

	host_log_take();
	EXPECT_EQ(0, devres_release_group(&d.dev, &key));
	EXPECT_EQ("", host_log_take());
	add(&d.dev, 'A');
	EXPECT_EQ(0, devres_release_group(&d.dev, &key));
	devres_close_group(&d.dev, &key);
	devres_remove_group(&d.dev, &key);
	std::string log = host_log_take();
	size_t n = 0;
	for (size_t at = 0; (at = log.find("WARNING", at)) != std::string::npos; at++)
		n++;
	EXPECT_EQ(3u, n) << log;
	released.clear();
	EXPECT_EQ(1, devres_release_all(&d.dev));
	EXPECT_EQ("A", released);
}

TEST(Devres, NeverInitialisedListWarns)
{
	struct device dev = {};

	host_log_take();
	EXPECT_EQ(-ENODEV, devres_release_all(&dev));
	EXPECT_NE(std::string::npos, host_log_take().find("WARNING"));
}

int rel_calls;
void count_release(struct device *, void *) { rel_calls++; }
void other_release(struct device *, void *) {}
int match_first_byte(struct device *, void *res, void *data) { return *(char *)res == *(char *)data; }

TEST(Devres, RawRecords)
{
	ResDev d;
	rel_calls = 0;

	auto *a = (char *)devres_alloc(count_release, 8, GFP_KERNEL);
	ASSERT_NE(nullptr, a);
	EXPECT_EQ(0u, (uintptr_t)a % ARCH_KMALLOC_MINALIGN);
	EXPECT_EQ(0, a[7]); // always zeroed
	a[0] = 'a';
	devres_add(&d.dev, a);

	// devres_get keeps the record already there and frees the new one.
	auto *b = (char *)devres_alloc(count_release, 8, GFP_KERNEL);
	b[0] = 'a';
	EXPECT_EQ(a, devres_get(&d.dev, b, match_first_byte, a));
	auto *c = (char *)devres_alloc(count_release, 8, GFP_KERNEL);
	c[0] = 'c';
	EXPECT_EQ(c, devres_get(&d.dev, c, match_first_byte, c));

	char key = 'c';
	EXPECT_EQ(c, devres_find(&d.dev, count_release, match_first_byte, &key));
	EXPECT_EQ(c, devres_find(&d.dev, count_release, nullptr, nullptr)); // newest first
	EXPECT_EQ(nullptr, devres_find(&d.dev, other_release, nullptr, nullptr));

	// Removed records belong to the caller again.
	EXPECT_EQ(c, devres_remove(&d.dev, count_release, match_first_byte, &key));
	EXPECT_EQ(nullptr, devres_remove(&d.dev, count_release, match_first_byte, &key));
	devres_add(&d.dev, c);
	EXPECT_EQ(0, devres_destroy(&d.dev, count_release, match_first_byte, &key));
	EXPECT_EQ(0, rel_calls);
	EXPECT_EQ(-ENOENT, devres_destroy(&d.dev, count_release, match_first_byte, &key));
	key = 'a';
	EXPECT_EQ(0, devres_release(&d.dev, count_release, match_first_byte, &key));
	EXPECT_EQ(1, rel_calls);
	EXPECT_EQ(-ENOENT, devres_release(&d.dev, count_release, match_first_byte, &key));
	devres_free(nullptr);
	EXPECT_EQ(0, devres_release_all(&d.dev));
}

void count_each(struct device *, void *res, void *data) { (*(std::string *)data) += *(char *)res; }

TEST(Devres, ForEachWalksNewestFirstAndFilters)
{
	ResDev d;
	for (char ch : { 'x', 'y', 'z' }) {
		auto *r = (char *)devres_alloc(count_release, 1, GFP_KERNEL);
		*r = ch;
		devres_add(&d.dev, r);
	}
	std::string seen;
	devres_for_each_res(&d.dev, count_release, nullptr, nullptr, count_each, &seen);
	EXPECT_EQ("zyx", seen);
	seen.clear();
	char key = 'y';
	devres_for_each_res(&d.dev, count_release, match_first_byte, &key, count_each, &seen);
	EXPECT_EQ("y", seen);
	devres_for_each_res(&d.dev, count_release, nullptr, nullptr, nullptr, &seen);
}

TEST(Devres, OverflowingSizesAreRefused)
{
	ResDev d;
	for (size_t size : { SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - (size_t)ARCH_KMALLOC_MINALIGN + 1 }) {
		EXPECT_EQ(nullptr, __devres_alloc_node(count_release, size, GFP_KERNEL, -1, "big")) << size;
		EXPECT_EQ(nullptr, devm_kmalloc(&d.dev, size, GFP_KERNEL)) << size;
	}
	void *p = devm_kmalloc(&d.dev, 16, GFP_KERNEL);
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(nullptr, devm_krealloc(&d.dev, p, SIZE_MAX, GFP_KERNEL));
	EXPECT_EQ(1, devres_release_all(&d.dev));
}

TEST(Devres, ManagedMemory)
{
	ResDev d;

	host_log_take();
	EXPECT_EQ(ZERO_SIZE_PTR, devm_kmalloc(&d.dev, 0, GFP_KERNEL));
	devm_kfree(&d.dev, nullptr);
	devm_kfree(&d.dev, ZERO_SIZE_PTR);
	EXPECT_EQ("", host_log_take());
	EXPECT_EQ(0, devres_release_all(&d.dev));

	auto *z = (unsigned char *)devm_kzalloc(&d.dev, 100, GFP_KERNEL);
	ASSERT_NE(nullptr, z);
	EXPECT_EQ(0u, (uintptr_t)z % ARCH_KMALLOC_MINALIGN);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(0, z[i]);
	memset(z, 0x5a, 100);

	// Growing within the allocation keeps the pointer; past it copies.
	EXPECT_EQ(z, devm_krealloc(&d.dev, z, 100, GFP_KERNEL));
	EXPECT_EQ(z, devm_krealloc(&d.dev, z, 10, GFP_KERNEL)); // no shrinking
	auto *g = (unsigned char *)devm_krealloc(&d.dev, z, 4096, GFP_KERNEL);
	ASSERT_NE(nullptr, g);
	EXPECT_NE(z, g);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(0x5a, g[i]);

	char *s = devm_kstrdup(&d.dev, "uart0", GFP_KERNEL);
	EXPECT_STREQ("uart0", s);
	EXPECT_EQ(nullptr, devm_kstrdup(&d.dev, nullptr, GFP_KERNEL));
	char *f = devm_kasprintf(&d.dev, GFP_KERNEL, "%s-%d", "irq", 42);
	EXPECT_STREQ("irq-42", f);
	const char src[3] = { 1, 2, 3 };
	auto *m = (char *)devm_kmemdup(&d.dev, src, 3, GFP_KERNEL);
	EXPECT_EQ(0, memcmp(src, m, 3));

	devm_kfree(&d.dev, s);
	EXPECT_EQ("", host_log_take());
	devm_kfree(&d.dev, s); // no longer managed
	EXPECT_NE(std::string::npos, host_log_take().find("WARNING"));

	// Realloc of memory this device does not manage.
	ResDev other;
	void *o = devm_kmalloc(&other.dev, 8, GFP_KERNEL);
	EXPECT_EQ(nullptr, devm_krealloc(&d.dev, o, 4096, GFP_KERNEL));
	EXPECT_NE(std::string::npos, host_log_take().find("Memory chunk not managed or managed by a different device."));

	EXPECT_EQ(3, devres_release_all(&d.dev));
}

TEST(Devres, ReallocKeepsTheReleasePosition)
{
	ResDev d;
	released.clear();
	add(&d.dev, 'A');
	void *p = devm_kmalloc(&d.dev, 8, GFP_KERNEL);
	ASSERT_EQ(0, devres_open_group(&d.dev, p, GFP_KERNEL) == nullptr);
	add(&d.dev, 'B');
	devres_close_group(&d.dev, p);
	void *q = devm_krealloc(&d.dev, p, 8192, GFP_KERNEL);
	ASSERT_NE(nullptr, q);
	// The grown block sits where the old one was: before the group.
	add(&d.dev, 'C');
	EXPECT_EQ(1, devres_release_group(&d.dev, p));
	EXPECT_EQ("B", released);
	devm_kfree(&d.dev, q);
	EXPECT_EQ(2, devres_release_all(&d.dev));
	EXPECT_EQ("BCA", released);
}

TEST(Devres, Actions)
{
	ResDev d;
	released.clear();
	add(&d.dev, 'A');
	add(&d.dev, 'B');
	add(&d.dev, 'A');

	host_log_take();
	devm_remove_action(&d.dev, note_release, (void *)(uintptr_t)'B');
	EXPECT_EQ("", released);
	devm_release_action(&d.dev, note_release, (void *)(uintptr_t)'A');
	EXPECT_EQ("A", released);
	EXPECT_EQ("", host_log_take());
	devm_release_action(&d.dev, note_release, (void *)(uintptr_t)'B');
	EXPECT_NE(std::string::npos, host_log_take().find("WARNING"));

	// An action that cannot be recorded runs at once.
	released.clear();
	host_alloc_fail(0, 1);
	EXPECT_EQ(-ENOMEM, devm_add_action_or_reset(&d.dev, note_release, (void *)(uintptr_t)'R'));
	host_alloc_fail(-1, 0);
	EXPECT_EQ("R", released);
	EXPECT_EQ(1, devres_release_all(&d.dev));
	EXPECT_EQ("RA", released);
}

struct device *adding_dev;
void add_while_released(void *) { add(adding_dev, 'N'); released += 'L'; }

TEST(Devres, RecordAddedDuringReleaseStaysForTheNextOne)
{
	ResDev d;
	adding_dev = &d.dev;
	released.clear();
	add(&d.dev, 'A');
	ASSERT_EQ(0, devm_add_action(&d.dev, add_while_released, nullptr));
	EXPECT_EQ(2, devres_release_all(&d.dev));
	EXPECT_EQ("LA", released);
	EXPECT_EQ(1, devres_release_all(&d.dev));
	EXPECT_EQ("LAN", released);
}

TEST(Devres, PerCpuAreaGoesBackWhenItsRecordCannotBeMade)
{
	ResDev d;
	// The area is allocated, its record fails: nothing is kept.
	host_alloc_fail(1, 1);
	EXPECT_EQ(nullptr, __devm_alloc_percpu(&d.dev, 16, 8));
	host_alloc_fail(-1, 0);
	void *pc = __devm_alloc_percpu(&d.dev, 16, 8);
	ASSERT_NE(nullptr, pc);
	host_log_take();
	devm_free_percpu(&d.dev, pc);
	EXPECT_EQ("", host_log_take());
	EXPECT_EQ(0, devres_release_all(&d.dev));
}

} // namespace
