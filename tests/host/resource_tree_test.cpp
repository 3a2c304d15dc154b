// The I/O resource tree: placing, enclosing insertion, removal with and
// without children, adjusting, allocation with alignment, region claims,
// and random sequences checked against an interval oracle.
#include "kernel_test.h"
#include <random>
#include <set>
#include <telvo/ioport.h>
#include <telvo/errno.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>

namespace {

struct resource make(resource_size_t s, resource_size_t e, const char *name = "r",
		     unsigned long flags = IORESOURCE_MEM)
{
	struct resource r = {};
	r.start = s;
	r.end = e;
	r.name = name;
	r.flags = flags;
	return r;
}

std::string children(const struct resource *p)
{
	std::string out;
	char buf[64];
	for (const struct resource *c = p->child; c; c = c->sibling) {
		snprintf(buf, sizeof(buf), "%s[%x-%x]", out.empty() ? "" : " ", (unsigned)c->start, (unsigned)c->end);
		out += buf;
		if (c->child)
			out += "{" + children(c) + "}";
	}
	return out;
}

TEST(ResourceTree, Roots)
{
	EXPECT_EQ(0u, ioport_resource.start);
	EXPECT_EQ(0xfffffu, ioport_resource.end);
	EXPECT_STREQ("PCI IO", ioport_resource.name);
	EXPECT_EQ((unsigned long)IORESOURCE_IO, ioport_resource.flags);
	EXPECT_EQ(0xffffffffu, iomem_resource.end);
	EXPECT_STREQ("PCI mem", iomem_resource.name);
	EXPECT_EQ((unsigned long)IORESOURCE_MEM, iomem_resource.flags);
}

TEST(ResourceTree, PlacingAndInsertion)
{
	struct resource root = make(0, 0xffff, "root");
	struct resource a = make(0x100, 0x1ff), b = make(0x200, 0x2ff), big = make(0x100, 0x2ff),
			part = make(0x180, 0x27f), low = make(0x10, 0x1f);

	ASSERT_EQ(0, request_resource(&root, &b));
	ASSERT_EQ(0, request_resource(&root, &a));
	EXPECT_EQ(&a, request_resource_conflict(&root, &part));
	EXPECT_EQ(&a, insert_resource_conflict(&root, &part));
	EXPECT_EQ(nullptr, part.parent);
	ASSERT_EQ(nullptr, insert_resource_conflict(&root, &big));
	EXPECT_EQ("[100-2ff]{[100-1ff] [200-2ff]}", children(&root));
	EXPECT_EQ(&big, a.parent);
	EXPECT_EQ(&big, b.parent);
	// A node strictly inside an existing one descends into it.
	ASSERT_EQ(0, insert_resource(&root, &low));
	struct resource inner = make(0x120, 0x12f);
	ASSERT_EQ(0, insert_resource(&root, &inner));
	EXPECT_EQ("[10-1f] [100-2ff]{[100-1ff]{[120-12f]} [200-2ff]}", children(&root));

	// Ranges ending below their start or sticking out conflict with the root.
	struct resource bad[] = { make(0x30, 0x2f), make(0xff00, 0x10000) };
	for (struct resource &r : bad) {
		EXPECT_EQ(&root, request_resource_conflict(&root, &r));
		EXPECT_EQ(&root, insert_resource_conflict(&root, &r));
	}
	EXPECT_EQ("[10-1f] [100-2ff]{[100-1ff]{[120-12f]} [200-2ff]}", children(&root));

	// Removal lifts the children into the node's place, in order.
	ASSERT_EQ(0, remove_resource(&big));
	EXPECT_EQ("[10-1f] [100-1ff]{[120-12f]} [200-2ff]", children(&root));
	EXPECT_EQ(&root, a.parent);
	EXPECT_EQ(-EINVAL, remove_resource(&big));
	// Release takes the subtree along.
	ASSERT_EQ(0, release_resource(&a));
	EXPECT_EQ("[10-1f] [200-2ff]", children(&root));
	EXPECT_EQ(&a, inner.parent);
	EXPECT_EQ(-EINVAL, release_resource(&a));
}

TEST(ResourceTree, ExpandToFit)
{
	struct resource root = make(0, 0xffff, "root");
	struct resource a = make(0x100, 0x1ff, "a"), n = make(0x180, 0x2ff, "n");

	ASSERT_EQ(0, request_resource(&root, &a));
	host_log_take();
	insert_resource_expand_to_fit(&root, &n);
	EXPECT_EQ("[100-2ff]{[100-1ff]}", children(&root));
	EXPECT_NE(std::string::npos, host_log_take().find("Expanded resource n due to conflict with a"));
}

TEST(ResourceTree, Adjust)
{
	struct resource root = make(0, 0xffff, "root");
	struct resource a = make(0x100, 0x1ff), b = make(0x300, 0x3ff), c = make(0x310, 0x31f);
	ASSERT_EQ(0, request_resource(&root, &a));
	ASSERT_EQ(0, request_resource(&root, &b));
	ASSERT_EQ(0, request_resource(&b, &c));

	struct {
		struct resource *r;
		resource_size_t start, size;
		int want;
	} cases[] = {
		{ &a, 0x100, 0x200, 0 },	 // grows into the gap
		{ &a, 0x100, 0x201, -EBUSY },	 // would touch b
		{ &b, 0x2ff, 0x10, -EBUSY },	 // would touch a
		{ &b, 0x310, 0x10, 0 },	 // shrinks onto its child
		{ &b, 0x311, 0x10, -EBUSY },	 // cuts its child
		{ &b, 0xff00, 0x200, -EBUSY }, // leaves the parent
	};
	for (auto &t : cases)
		EXPECT_EQ(t.want, adjust_resource(t.r, t.start, t.size)) << std::hex << t.start << "+" << t.size;
	EXPECT_EQ("[100-2ff] [310-31f]{[310-31f]}", children(&root));

	// Without a parent the children still bind.
	struct resource lone = make(0x1000, 0x1fff), kid = make(0x1800, 0x18ff);
	ASSERT_EQ(0, request_resource(&lone, &kid));
	EXPECT_EQ(-EBUSY, adjust_resource(&lone, 0x1000, 0x800));
	EXPECT_EQ(0, adjust_resource(&lone, 0x1800, 0x100));
}

resource_size_t align_up_to_0x40(void *, const struct resource *avail, resource_size_t, resource_size_t)
{
	return (avail->start + 0x3f) & ~0x3fu;
}

TEST(ResourceTree, Allocate)
{
	struct resource root = make(0, 0xffff, "root");
	struct resource a = make(0, 0xff), b = make(0x100, 0x17f), n = make(0, 0);
	ASSERT_EQ(0, request_resource(&root, &a));
	ASSERT_EQ(0, request_resource(&root, &b));

	ASSERT_EQ(0, allocate_resource(&root, &n, 0x100, 0, 0xfff, 0x100, nullptr, nullptr));
	EXPECT_EQ(0x200u, n.start);
	EXPECT_EQ(0x2ffu, n.end);

	// No room below max.
	struct resource m = make(0, 0);
	EXPECT_EQ(-EBUSY, allocate_resource(&root, &m, 0x100, 0, 0x2ff, 0x100, nullptr, nullptr));
	EXPECT_EQ(nullptr, m.parent);
	// alignf has the last word.
	struct resource f = make(0, 0);
	ASSERT_EQ(0, allocate_resource(&root, &f, 0x10, 0x181, 0xfff, 1, align_up_to_0x40, nullptr));
	EXPECT_EQ(0x1c0u, f.start);

	// Reallocation in place: growing within free space widens the node.
	ASSERT_EQ(0, allocate_resource(&root, &n, 0x200, 0, 0xfff, 0x100, nullptr, nullptr));
	EXPECT_EQ(0x200u, n.start);
	EXPECT_EQ(0x3ffu, n.end);
	EXPECT_EQ(0, allocate_resource(&root, &n, 0x80, 0, 0xfff, 0x100, nullptr, nullptr));
	EXPECT_EQ(0x200u, n.start);
	EXPECT_EQ(0x27fu, n.end);
	EXPECT_EQ("[0-ff] [100-17f] [1c0-1cf] [200-27f]", children(&root));

	struct resource sz = make(0x100, 0x1ff, "s", IORESOURCE_MEM | IORESOURCE_SIZEALIGN);
	struct resource st = make(0x300, 0x3ff, "s", IORESOURCE_MEM | IORESOURCE_STARTALIGN);
	struct resource both = make(0x300, 0x3ff, "s", IORESOURCE_MEM | IORESOURCE_STARTALIGN | IORESOURCE_SIZEALIGN);
	EXPECT_EQ(0x100u, resource_alignment(&sz));
	EXPECT_EQ(0x300u, resource_alignment(&st));
	EXPECT_EQ(0u, resource_alignment(&both));
}

TEST(ResourceTree, RegionClaims)
{
	struct resource root = make(0, 0xfffff, "root", IORESOURCE_IO);
	struct resource win = make(0, 0xffff, "window", IORESOURCE_IO);
	ASSERT_EQ(0, request_resource(&root, &win));

	struct resource *r = __request_region(&root, 0x1000, 0x1000, "dev", 0);
	ASSERT_NE(nullptr, r);
	EXPECT_EQ(&win, r->parent);
	EXPECT_EQ((unsigned long)(IORESOURCE_IO | IORESOURCE_BUSY), r->flags);
	EXPECT_EQ(nullptr, __request_region(&root, 0x1800, 0x800, "dev2", 0));
	EXPECT_EQ(nullptr, __request_region(&root, 0x1000, 0, "empty", 0));
	EXPECT_EQ(nullptr, __request_region(&root, 0xfffff, 2, "wraps", 0));

	host_log_take();
	__release_region(&root, 0x1000, 0x1000);
	EXPECT_EQ("", host_log_take());
	__release_region(&root, 0x1000, 0x1000);
	EXPECT_NE(std::string::npos,
		  host_log_take().find("Trying to free nonexistent resource <0000000000001000-0000000000001fff>"));
	EXPECT_EQ(nullptr, win.child);
}

TEST(ResourceTree, ResourceLists)
{
	LIST_HEAD(list);
	struct resource outside = make(1, 2);
	struct resource_entry *e1 = resource_list_create_entry(nullptr, 32);
	struct resource_entry *e2 = resource_list_create_entry(&outside, 0);
	ASSERT_TRUE(e1 && e2);
	EXPECT_EQ(&e1->__res, e1->res);
	EXPECT_EQ(&outside, e2->res);
	memset(e1 + 1, 0xaa, 32); // the extra bytes are the caller's
	resource_list_add_tail(e1, &list);
	resource_list_add_tail(e2, &list);
	resource_list_free(&list);
	EXPECT_TRUE(list_empty(&list));
}

// Checks the tree's shape; collects every node.
void check_tree(const struct resource *p, std::set<const struct resource *> &seen)
{
	const struct resource *prev = nullptr;
	for (const struct resource *c = p->child; c; c = c->sibling) {
		ASSERT_EQ(p, c->parent);
		ASSERT_LE(c->start, c->end);
		ASSERT_GE(c->start, p->start);
		ASSERT_LE(c->end, p->end);
		if (prev)
			ASSERT_LT(prev->end, c->start);
		ASSERT_TRUE(seen.insert(c).second);
		check_tree(c, seen);
		prev = c;
	}
}

// The children of p overlapping [s, e], from an independent scan.
std::vector<struct resource *> overlapping(struct resource *p, resource_size_t s, resource_size_t e)
{
	std::vector<struct resource *> out;
	for (struct resource *c = p->child; c; c = c->sibling)
		if (!(c->end < s || c->start > e))
			out.push_back(c);
	return out;
}

TEST(ResourceTree, RandomSequencesKeepTheShapeAndAgreeWithTheOracle)
{
	std::mt19937 rng(76);
	for (int round = 0; round < 40; round++) {
		struct resource root = make(0, 0x3ff, "root");
		std::vector<struct resource> pool(48);
		std::set<struct resource *> in_tree;

		auto rnd = [&](unsigned n) { return (unsigned)(rng() % n); };
		auto all_in_tree = [&]() {
			std::set<const struct resource *> seen;
			check_tree(&root, seen);
			return seen;
		};
		for (int step = 0; step < 300; step++) {
			struct resource &n = pool[rnd((unsigned)pool.size())];
			resource_size_t s = rnd(0x420), len = 1 + rnd(0x80);
			switch (rnd(5)) {
			case 0: { // request under root or a random node in the tree
				if (n.parent)
					break;
				struct resource *parent = &root;
				if (!in_tree.empty() && rnd(2)) {
					auto it = in_tree.begin();
					std::advance(it, rnd((unsigned)in_tree.size()));
					parent = *it;
				}
				n = make(s, s + len - 1);
				auto ov = overlapping(parent, n.start, n.end);
				bool outside = n.end < n.start || n.start < parent->start || n.end > parent->end;
				struct resource *want = outside ? parent : (ov.empty() ? nullptr : ov.front());
				ASSERT_EQ(want, request_resource_conflict(parent, &n));
				if (!want)
					in_tree.insert(&n);
				break;
			}
			case 1: { // insert at the root
				if (n.parent)
					break;
				n = make(s, s + len - 1);
				struct resource *conflict = insert_resource_conflict(&root, &n);
				ASSERT_EQ(conflict == nullptr, n.parent != nullptr);
				if (!conflict) {
					in_tree.insert(&n);
					for (struct resource *c = n.child; c; c = c->sibling)
						ASSERT_TRUE(c->start >= n.start && c->end <= n.end);
				} else {
					ASSERT_TRUE(conflict == &root || !(conflict->end < n.start || conflict->start > n.end));
				}
				break;
			}
			case 2: // remove: the children stay
				if (!n.parent)
					break;
				ASSERT_EQ(0, remove_resource(&n));
				in_tree.erase(&n);
				n.child = nullptr;
				break;
			case 3: { // adjust against the oracle
				if (!n.parent)
					break;
				resource_size_t ns = rnd(0x400), nl = 1 + rnd(0x80);
				resource_size_t ne = ns + nl - 1;
				bool ok = ns >= n.parent->start && ne <= n.parent->end;
				// It must stay between its neighbours.
				for (struct resource *c = n.parent->child; c; c = c->sibling) {
					if (c->sibling == &n && c->end >= ns)
						ok = false;
					if (c == &n && c->sibling && c->sibling->start <= ne)
						ok = false;
				}
				for (struct resource *c = n.child; c; c = c->sibling)
					if (c->start < ns || c->end > ne)
						ok = false;
				ASSERT_EQ(ok ? 0 : -EBUSY, adjust_resource(&n, ns, nl));
				break;
			}
			case 4: { // allocate at the root: lands in a gap, aligned
				if (n.parent)
					break;
				n = make(0, 0);
				resource_size_t align = 1u << rnd(8);
				if (allocate_resource(&root, &n, len, 0, 0x3ff, align, nullptr, nullptr) == 0) {
					ASSERT_EQ(0u, n.start % align);
					ASSERT_EQ(len, resource_size(&n));
					ASSERT_EQ(&root, n.parent);
					in_tree.insert(&n);
				} else {
					// The oracle: no aligned gap of that size exists.
					for (resource_size_t at = 0; at + len - 1 <= 0x3ff; at += align)
						ASSERT_FALSE(overlapping(&root, at, at + len - 1).empty()) << at;
				}
				break;
			}
			}
			auto seen = all_in_tree();
			ASSERT_EQ(in_tree.size(), seen.size()) << "round " << round << " step " << step;
		}
	}
}

} // namespace
