// Kernel objects and ksets: names, sysfs placement, reference counts and
// release, rename and move, default groups, namespace tags and misuse.
#include "kernel_test.h"
#include "kobject_fixture.h"
#include <telvo/kobject.h>
#include <telvo/kobject_ns.h>
#include <telvo/kernfs.h>
#include <telvo/net_namespace.h>
#include <telvo/slab.h>

namespace {

TEST(KobjectName, SlashesBecomeBangs)
{
	struct Case {
		const char *fmt;
		const char *arg;
		const char *stored;
	} cases[] = {
		{ "%s", "a/b", "a!b" },
		{ "%s", "/lead/trail/", "!lead!trail!" },
		{ "x%s", "/y", "x!y" },
		{ "plain", nullptr, "plain" },
		{ "no/args", nullptr, "no!args" },
	};
	for (const Case &c : cases) {
		TestObj *o = TestObj::make();
		ASSERT_EQ(0, kobject_set_name(&o->kobj, c.fmt, c.arg));
		EXPECT_STREQ(c.stored, kobject_name(&o->kobj)) << c.fmt;
		kobject_put(&o->kobj);
	}

	// A NULL format keeps the name; the directory shows the stored name.
	TestObj *o = TestObj::make();
	ASSERT_EQ(0, kobject_add(&o->kobj, nullptr, "ktest%s", "/slash"));
	EXPECT_EQ(0, kobject_set_name(&o->kobj, nullptr));
	EXPECT_STREQ("ktest!slash", kobject_name(&o->kobj));
	EXPECT_TRUE(sysfs_has("ktest!slash"));
	kobject_put(&o->kobj);
	EXPECT_FALSE(sysfs_has("ktest!slash"));
}

TEST(KobjectPlacement, ParentKsetOrRoot)
{
	struct kset *k = kset_create_and_add("ktest_place", nullptr, nullptr);
	ASSERT_NE(nullptr, k);
	unsigned int kref_before = kref_read(&k->kobj.kref);

	// A kset member without a parent goes into the kset's directory.
	TestObj *a = TestObj::make(k);
	ASSERT_EQ(0, kobject_add(&a->kobj, nullptr, "a"));
	EXPECT_EQ(&k->kobj, a->kobj.parent);
	EXPECT_EQ(k->kobj.sd, a->kobj.sd->parent);
	EXPECT_TRUE(sysfs_has("ktest_place/a"));
	EXPECT_EQ(kref_before + 2, kref_read(&k->kobj.kref)) << "parent and membership references";
	EXPECT_EQ(&a->kobj.entry, k->list.next);

	// An explicit parent wins over the kset for the directory, not for the list.
	TestObj *b = TestObj::make(k);
	ASSERT_EQ(0, kobject_add(&b->kobj, &a->kobj, "b"));
	EXPECT_TRUE(sysfs_has("ktest_place/a/b"));
	EXPECT_EQ(&b->kobj.entry, k->list.prev);

	// With neither, the directory is at the top of sysfs.
	TestObj *c = TestObj::make();
	ASSERT_EQ(0, kobject_add(&c->kobj, nullptr, "ktest_top"));
	EXPECT_EQ(sysfs_root_kn, c->kobj.sd->parent);
	EXPECT_EQ(nullptr, c->kobj.parent);

	char *path = kobject_get_path(&b->kobj, GFP_KERNEL);
	EXPECT_STREQ("/ktest_place/a/b", path);
	kfree(path);

	kobject_put(&b->kobj);
	kobject_put(&a->kobj);
	kobject_put(&c->kobj);
	EXPECT_EQ(kref_before, kref_read(&k->kobj.kref));
	EXPECT_TRUE(list_empty(&k->list));
	kset_unregister(k);
	EXPECT_FALSE(sysfs_has("ktest_place"));
}

TEST(KobjectPlacement, DuplicateNameLeavesObjectOutOfSysfs)
{
	struct kset *k = kset_create_and_add("ktest_dup", nullptr, nullptr);
	ASSERT_NE(nullptr, k);
	TestObj *first = TestObj::make(k), *second = TestObj::make(k);
	ASSERT_EQ(0, kobject_add(&first->kobj, nullptr, "same"));
	unsigned int kref_before = kref_read(&k->kobj.kref);

	host_log_take();
	EXPECT_EQ(-EEXIST, kobject_add(&second->kobj, nullptr, "same"));
	std::string log = host_log_take();
	size_t dup = log.find("sysfs: cannot create duplicate filename '/ktest_dup/same'");
	size_t err = log.find("kobject_add_internal failed for same with -EEXIST, don't try to register things "
			      "with the same name in the same directory.");
	EXPECT_NE(std::string::npos, dup) << log;
	EXPECT_NE(std::string::npos, err) << log;
	EXPECT_LT(dup, err) << "the sysfs warning comes first";

	EXPECT_TRUE(second->kobj.state_initialized);
	EXPECT_FALSE(second->kobj.state_in_sysfs);
	EXPECT_STREQ("same", kobject_name(&second->kobj));
	EXPECT_EQ(nullptr, second->kobj.parent);
	EXPECT_TRUE(list_empty(&second->kobj.entry));
	EXPECT_EQ(kref_before, kref_read(&k->kobj.kref));

	// Deleting an object that is not in sysfs changes nothing.
	kobject_del(&second->kobj);
	EXPECT_EQ(kref_before, kref_read(&k->kobj.kref));

	int released = 0;
	second->released = &released;
	kobject_put(&second->kobj);
	EXPECT_EQ(1, released);
	kobject_put(&first->kobj);
	kset_unregister(k);
}

TEST(KobjectPath, NamesFromTheTop)
{
	TestObj *devices = TestObj::make(), *foo = TestObj::make();
	ASSERT_EQ(0, kobject_set_name(&devices->kobj, "devices"));
	ASSERT_EQ(0, kobject_set_name(&foo->kobj, "foo"));
	foo->kobj.parent = &devices->kobj;
	char *path = kobject_get_path(&foo->kobj, GFP_KERNEL);
	ASSERT_NE(nullptr, path);
	EXPECT_STREQ("/devices/foo", path);
	EXPECT_EQ(13u, strlen(path) + 1);
	kfree(path);

	// An ancestor without a name has no path.
	TestObj *anon = TestObj::make();
	devices->kobj.parent = &anon->kobj;
	EXPECT_EQ(nullptr, kobject_get_path(&foo->kobj, GFP_KERNEL));

	// Allocation failure.
	devices->kobj.parent = nullptr;
	host_alloc_fail(0, 1);
	EXPECT_EQ(nullptr, kobject_get_path(&foo->kobj, GFP_KERNEL));
	host_alloc_fail(-1, 0);

	foo->kobj.parent = nullptr;
	kobject_put(&foo->kobj);
	kobject_put(&devices->kobj);
	kobject_put(&anon->kobj);
}

TEST(KobjectRelease, LastPutReleasesChildThenParent)
{
	std::vector<std::string> order;
	TestObj *parent = TestObj::make(), *child = TestObj::make();
	parent->order = child->order = &order;
	ASSERT_EQ(0, kobject_add(&parent->kobj, nullptr, "ktest_rel_parent"));
	ASSERT_EQ(0, kobject_add(&child->kobj, &parent->kobj, "child"));
	EXPECT_EQ(2u, kref_read(&parent->kobj.kref));

	kobject_get(&child->kobj);
	kobject_put(&parent->kobj);
	kobject_put(&child->kobj);
	EXPECT_TRUE(order.empty()) << "the child still holds its parent";
	EXPECT_TRUE(sysfs_has("ktest_rel_parent/child"));

	kobject_put(&child->kobj);
	EXPECT_EQ((std::vector<std::string>{ "child", "ktest_rel_parent" }), order);
	EXPECT_FALSE(sysfs_has("ktest_rel_parent"));
}

TEST(KobjectRelease, TypeWithoutReleaseStillCleansUp)
{
	static const struct kobj_type no_release = {};
	static struct kobject kobj; // not freed by anyone

	memset(&kobj, 0, sizeof(kobj));
	host_log_take();
	ASSERT_EQ(0, kobject_init_and_add(&kobj, &no_release, nullptr, "ktest_norelease"));
	EXPECT_TRUE(sysfs_has("ktest_norelease"));
	kobject_put(&kobj);
	// The core drops the directory and the name but leaves the memory alone.
	EXPECT_FALSE(sysfs_has("ktest_norelease"));
	EXPECT_FALSE(kobj.state_in_sysfs);
	EXPECT_EQ(std::string::npos, host_log_take().find("WARNING"));
}

TEST(KobjectMisuse, ReportedAndRefused)
{
	static const struct kobj_type type = { .release = nullptr, .sysfs_ops = nullptr, .default_groups = nullptr,
					       .child_ns_type = nullptr, .namespace_ = nullptr, .get_ownership = nullptr };
	struct kobject kobj = {};

	host_log_take();
	kobject_init(nullptr, &type);
	EXPECT_NE(std::string::npos, host_log_take().find("invalid kobject pointer!"));
	kobject_init(&kobj, nullptr);
	EXPECT_NE(std::string::npos, host_log_take().find("must have a ktype to be initialized properly!"));
	EXPECT_FALSE(kobj.state_initialized);

	EXPECT_EQ(-EINVAL, kobject_add(&kobj, nullptr, "x"));
	EXPECT_NE(std::string::npos, host_log_take().find("tried to add an uninitialized object, something is seriously wrong."));
	EXPECT_EQ(-EINVAL, kobject_add(nullptr, nullptr, "x"));

	kobject_init(&kobj, &type);
	kobject_init(&kobj, &type);
	EXPECT_NE(std::string::npos, host_log_take().find("tried to init an initialized object, something is seriously wrong."));

	// An empty name is refused with a warning.
	EXPECT_EQ(-EINVAL, kobject_add(&kobj, nullptr, "%s", ""));
	EXPECT_NE(std::string::npos, host_log_take().find("attempted to be registered with empty name!"));
	EXPECT_FALSE(kobj.state_in_sysfs);
	kobject_put(&kobj);

	// Gets and puts of an object never initialised are reported; the count
	// still moves.
	struct kobject raw = {};
	raw.name = "raw";
	kref_init(&raw.kref);
	kobject_get(&raw);
	EXPECT_NE(std::string::npos, host_log_take().find("kobject: 'raw' ("));
	EXPECT_EQ(2u, kref_read(&raw.kref));
	kobject_put(&raw);
	EXPECT_NE(std::string::npos, host_log_take().find("is not initialized, yet kobject_put() is being called."));
	EXPECT_EQ(1u, kref_read(&raw.kref));

	// NULL is harmless everywhere it is allowed.
	EXPECT_EQ(nullptr, kobject_get(nullptr));
	EXPECT_EQ(nullptr, kobject_get_unless_zero(nullptr));
	kobject_put(nullptr);
	kobject_del(nullptr);
	kset_unregister(nullptr);
	EXPECT_EQ(-EINVAL, kset_register(nullptr));
	EXPECT_EQ(-EINVAL, kobject_rename(nullptr, "x"));
	EXPECT_EQ(-EINVAL, kobject_move(nullptr, nullptr));
	host_log_take();
}

TEST(KobjectRename, NeedsParentAndFreeName)
{
	TestObj *lone = TestObj::make();
	ASSERT_EQ(0, kobject_add(&lone->kobj, nullptr, "ktest_lone"));
	EXPECT_EQ(-EINVAL, kobject_rename(&lone->kobj, "other"));
	EXPECT_STREQ("ktest_lone", kobject_name(&lone->kobj));
	EXPECT_TRUE(sysfs_has("ktest_lone"));

	TestObj *a = TestObj::make(), *b = TestObj::make();
	ASSERT_EQ(0, kobject_add(&a->kobj, &lone->kobj, "a"));
	ASSERT_EQ(0, kobject_add(&b->kobj, &lone->kobj, "b"));
	host_log_take();
	EXPECT_EQ(-EEXIST, kobject_rename(&a->kobj, "b"));
	EXPECT_STREQ("a", kobject_name(&a->kobj));

	// The new name is stored as given.
	EXPECT_EQ(0, kobject_rename(&a->kobj, "c/d"));
	EXPECT_STREQ("c/d", kobject_name(&a->kobj));
	EXPECT_FALSE(sysfs_has("ktest_lone/a"));
	struct kernfs_node *kn = kernfs_find_and_get(lone->kobj.sd, "c/d");
	EXPECT_EQ(a->kobj.sd, kn);
	kernfs_put(kn);

	kobject_put(&a->kobj);
	kobject_put(&b->kobj);
	kobject_put(&lone->kobj);
	host_log_take();
}

TEST(KobjectMove, ToAnotherParentOrBackToTheKset)
{
	struct kset *k = kset_create_and_add("ktest_move", nullptr, nullptr);
	ASSERT_NE(nullptr, k);
	TestObj *p1 = TestObj::make(k), *p2 = TestObj::make(k), *o = TestObj::make(k);
	ASSERT_EQ(0, kobject_add(&p1->kobj, nullptr, "p1"));
	ASSERT_EQ(0, kobject_add(&p2->kobj, nullptr, "p2"));
	ASSERT_EQ(0, kobject_add(&o->kobj, &p1->kobj, "o"));

	EXPECT_EQ(0, kobject_move(&o->kobj, &p2->kobj));
	EXPECT_EQ(&p2->kobj, o->kobj.parent);
	EXPECT_TRUE(sysfs_has("ktest_move/p2/o"));
	EXPECT_FALSE(sysfs_has("ktest_move/p1/o"));
	EXPECT_EQ(1u, kref_read(&p1->kobj.kref));
	EXPECT_EQ(2u, kref_read(&p2->kobj.kref));

	// No new parent: back into the kset's directory.
	EXPECT_EQ(0, kobject_move(&o->kobj, nullptr));
	EXPECT_EQ(&k->kobj, o->kobj.parent);
	EXPECT_TRUE(sysfs_has("ktest_move/o"));
	EXPECT_EQ(1u, kref_read(&p2->kobj.kref));

	// A parent may not move below itself.
	EXPECT_EQ(-EINVAL, kobject_move(&p1->kobj, &p1->kobj));

	kobject_put(&o->kobj);
	kobject_put(&p1->kobj);
	kobject_put(&p2->kobj);
	kset_unregister(k);
}

TEST(Kset, FindCreateAndUnregister)
{
	struct kset *k = kset_create_and_add("ktest_find", nullptr, nullptr);
	ASSERT_NE(nullptr, k);
	EXPECT_EQ(nullptr, kset_create_and_add("ktest_find", nullptr, nullptr)) << "the name is taken";
	host_log_take();

	TestObj *x = TestObj::make(k);
	ASSERT_EQ(0, kobject_add(&x->kobj, nullptr, "x"));
	struct kobject *found = kset_find_obj(k, "x");
	EXPECT_EQ(&x->kobj, found);
	EXPECT_EQ(2u, kref_read(&x->kobj.kref)) << "the lookup's reference";
	kobject_put(found);
	EXPECT_EQ(nullptr, kset_find_obj(k, "y"));

	// A kset inside another kset's directory.
	struct kset *inner = kset_create_and_add("inner", nullptr, &x->kobj);
	ASSERT_NE(nullptr, inner);
	EXPECT_TRUE(sysfs_has("ktest_find/x/inner"));
	kset_unregister(inner);
	EXPECT_FALSE(sysfs_has("ktest_find/x/inner"));

	struct kobject *plain = kobject_create_and_add("plain", &k->kobj);
	ASSERT_NE(nullptr, plain);
	EXPECT_TRUE(sysfs_has("ktest_find/plain"));
	EXPECT_EQ(nullptr, kobject_create_and_add("plain", &k->kobj));
	EXPECT_NE(std::string::npos, host_log_take().find("kobject_create_and_add: kobject_add error: -17"));
	kobject_put(plain);

	// A kset without a type cannot register.
	struct kset bare = {};
	EXPECT_EQ(-EINVAL, kset_register(&bare));
	EXPECT_NE(std::string::npos, host_log_take().find("must have a ktype to be initialized properly!"));

	kobject_put(&x->kobj);
	kset_unregister(k);
}

// Default groups: one unnamed with a hidden file, one named.
struct kobj_attribute attr_one = { { "one", 0444 }, nullptr, nullptr };
struct kobj_attribute attr_two = { { "two", 0644 }, nullptr, nullptr };
struct kobj_attribute attr_hidden = { { "hidden", 0444 }, nullptr, nullptr };
struct attribute *plain_attrs[] = { &attr_one.attr, &attr_hidden.attr, nullptr };
struct attribute *named_attrs[] = { &attr_two.attr, nullptr };

umode_t hide_hidden(struct kobject *, struct attribute *attr, int)
{
	return attr == &attr_hidden.attr ? 0 : attr->mode;
}

const struct attribute_group plain_group = { nullptr, hide_hidden, nullptr, plain_attrs, nullptr };
const struct attribute_group named_group = { "grp", nullptr, nullptr, named_attrs, nullptr };
const struct attribute_group *default_groups[] = { &plain_group, &named_group, nullptr };

TEST(KobjectGroups, CreatedWithTheDirectoryAndRemovedWithIt)
{
	static const struct kobj_type type = { TestObj::release, &kobj_sysfs_ops, default_groups, nullptr, nullptr,
					       nullptr };
	TestObj *o = TestObj::make(nullptr, &type);
	ASSERT_EQ(0, kobject_add(&o->kobj, nullptr, "ktest_groups"));
	EXPECT_TRUE(sysfs_has("ktest_groups/one"));
	EXPECT_FALSE(sysfs_has("ktest_groups/hidden"));
	EXPECT_TRUE(sysfs_has("ktest_groups/grp/two"));

	kobject_del(&o->kobj);
	EXPECT_FALSE(sysfs_has("ktest_groups"));
	EXPECT_EQ(nullptr, o->kobj.sd);
	// A deleted object may be added again.
	ASSERT_EQ(0, kobject_add(&o->kobj, nullptr, "ktest_groups2"));
	EXPECT_TRUE(sysfs_has("ktest_groups2/grp/two"));
	kobject_put(&o->kobj);
	EXPECT_FALSE(sysfs_has("ktest_groups2"));
}

ssize_t show_answer(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", 42);
}

ssize_t store_count(struct kobject *, struct kobj_attribute *, const char *, size_t count)
{
	return (ssize_t)count;
}

TEST(KobjectGroups, AttributeDispatch)
{
	struct kobj_attribute rw = { { "rw", 0644 }, show_answer, store_count };
	struct kobj_attribute none = { { "none", 0444 }, nullptr, nullptr };
	alignas(4096) static char page[4096];
	struct kobject kobj = {};

	EXPECT_EQ(3, kobj_sysfs_ops.show(&kobj, &rw.attr, page));
	EXPECT_STREQ("42\n", page);
	EXPECT_EQ(5, kobj_sysfs_ops.store(&kobj, &rw.attr, "hello", 5));
	EXPECT_EQ(-EIO, kobj_sysfs_ops.show(&kobj, &none.attr, page));
	EXPECT_EQ(-EIO, kobj_sysfs_ops.store(&kobj, &none.attr, "x", 1));
}

// A network-namespace type whose hooks record their calls.
int ns_calls;
bool ns_may_mount() { ns_calls++; return false; }
void *ns_grab() { ns_calls++; return &init_net; }
const void *ns_netlink(struct sock *) { ns_calls++; return &init_net; }
const void *ns_initial() { ns_calls++; return &init_net; }
void ns_drop(void *) { ns_calls++; }
const struct kobj_ns_type_operations net_ns_ops = { KOBJ_NS_TYPE_NET, ns_may_mount, ns_grab, ns_netlink, ns_initial,
						     ns_drop };

TEST(KobjectNs, RegistryTakesOneNetworkType)
{
	const struct kobj_ns_type_operations none_ops = { KOBJ_NS_TYPE_NONE, nullptr, nullptr, nullptr, nullptr,
							  nullptr };
	const struct kobj_ns_type_operations bad_ops = { KOBJ_NS_TYPES, nullptr, nullptr, nullptr, nullptr, nullptr };

	EXPECT_TRUE(kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET)) << "unregistered types may mount";
	EXPECT_EQ(nullptr, kobj_ns_grab_current(KOBJ_NS_TYPE_NET));
	EXPECT_EQ(-EINVAL, kobj_ns_type_register(&none_ops));
	EXPECT_EQ(-EINVAL, kobj_ns_type_register(&bad_ops));
	ASSERT_EQ(0, kobj_ns_type_register(&net_ns_ops));
	EXPECT_EQ(-EBUSY, kobj_ns_type_register(&net_ns_ops));
	EXPECT_EQ(1, kobj_ns_type_registered(KOBJ_NS_TYPE_NET));
	EXPECT_EQ(0, kobj_ns_type_registered(KOBJ_NS_TYPE_NONE));
	EXPECT_EQ(0, kobj_ns_type_registered(KOBJ_NS_TYPES));

	ns_calls = 0;
	EXPECT_FALSE(kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET));
	EXPECT_EQ(&init_net, kobj_ns_grab_current(KOBJ_NS_TYPE_NET));
	EXPECT_EQ(&init_net, kobj_ns_netlink(KOBJ_NS_TYPE_NET, nullptr));
	EXPECT_EQ(&init_net, kobj_ns_initial(KOBJ_NS_TYPE_NET));
	kobj_ns_drop(KOBJ_NS_TYPE_NET, &init_net);
	kobj_ns_drop(KOBJ_NS_TYPE_NONE, &init_net);
	EXPECT_EQ(5, ns_calls);
}

// A directory whose children carry network-namespace tags.
const struct kobj_ns_type_operations *tagging_child_ns(const struct kobject *) { return &net_ns_ops; }
const void *child_tag(const struct kobject *kobj) { return container_of(kobj, TestObj, kobj)->tag; }

TEST(KobjectNs, TaggedChildrenShareNamesAcrossNamespaces)
{
	static const struct kobj_type dir_type = { TestObj::release, nullptr, nullptr, tagging_child_ns, nullptr,
						   nullptr };
	static const struct kobj_type child_type = { TestObj::release, nullptr, nullptr, nullptr, child_tag, nullptr };
	static int tag_a, tag_b;

	TestObj *dir = TestObj::make(nullptr, &dir_type);
	ASSERT_EQ(0, kobject_add(&dir->kobj, nullptr, "ktest_nsdir"));
	EXPECT_TRUE(kernfs_ns_enabled(dir->kobj.sd));

	TestObj *x = TestObj::make(nullptr, &child_type), *y = TestObj::make(nullptr, &child_type),
		*z = TestObj::make(nullptr, &child_type);
	x->tag = &tag_a;
	y->tag = &tag_b;
	z->tag = &tag_a;
	EXPECT_EQ(nullptr, kobject_namespace(&x->kobj)) << "tags come only under a tagging parent";
	ASSERT_EQ(0, kobject_add(&x->kobj, &dir->kobj, "eth0"));
	ASSERT_EQ(0, kobject_add(&y->kobj, &dir->kobj, "eth0"));
	host_log_take();
	EXPECT_EQ(-EEXIST, kobject_add(&z->kobj, &dir->kobj, "eth0"));
	host_log_take();
	EXPECT_EQ(&tag_a, kobject_namespace(&x->kobj));
	EXPECT_EQ(x->kobj.sd->ns, &tag_a);
	EXPECT_EQ(y->kobj.sd->ns, &tag_b);

	kobject_put(&x->kobj);
	kobject_put(&y->kobj);
	kobject_put(&z->kobj);
	kobject_put(&dir->kobj);
}

} // namespace
