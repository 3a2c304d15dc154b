// Class devices made, found, renamed and moved; the machine's resources in
// the I/O tree and a multiplexed region shared by two threads; device
// mappings of the PL011 and of RAM; managed resources of a device bound
// and unbound many times; the UART's module alias.
#include "ktest.h"
#include "ktest_tick.h"
#include <telvo/device.h>
#include <telvo/devres.h>
#include <telvo/of.h>
#include <telvo/of_device.h>
#include <telvo/ioport.h>
#include <telvo/kthread.h>
#include <telvo/completion.h>
#include <telvo/delay.h>
#include <telvo/sysfs.h>
#include <telvo/kernfs.h>
#include <telvo/slab.h>
#include <telvo/gfp.h>
#include <telvo/mm.h>
#include <telvo/highmem.h>
#include <telvo/vmstat.h>
#include <telvo/vmalloc.h>
#include <telvo/string.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <asm/io.h>
#include <asm/memory.h>
#include "drivers/base/base.h"

namespace {

struct Page {
	char *buf = (char *)__get_free_page(GFP_KERNEL);
	~Page() { free_page((unsigned long)buf); }
};

bool in_vmalloc(const volatile void *p)
{
	return (unsigned long)p >= VMALLOC_START && (unsigned long)p < VMALLOC_END;
}

bool is_virt()
{
	struct device_node *np = of_find_compatible_node(nullptr, nullptr, "qemu,fw-cfg-mmio");
	of_node_put(np);
	return np != nullptr;
}

// The entry of dev in the devices kset list, counted from the end.
bool is_last_device(struct device *dev)
{
	Guard<spinlock_t> guard(&devices_kset->list_lock);
	return devices_kset->list.prev == &dev->kobj.entry;
}

} // namespace

KTEST(devcreate, create_find_rename_destroy)
{
	Page page;
	KASSERT_TRUE(page.buf != nullptr);
	struct class_ *cls = class_create(nullptr, "ktdevres");
	KASSERT_TRUE(!IS_ERR(cls));

	KEXPECT_EQ(PTR_ERR(device_create((struct class_ *)ERR_PTR(-EINVAL), nullptr, 0, nullptr, "x")), -ENODEV);
	KEXPECT_EQ(PTR_ERR(device_create(nullptr, nullptr, 0, nullptr, "x")), -ENODEV);

	struct device *parent = device_create(cls, nullptr, MKDEV(240, 0), nullptr, "ktparent");
	KASSERT_TRUE(!IS_ERR(parent));
	struct device *child = device_create(cls, parent, MKDEV(240, 1), &page, "ktchild%d", 1);
	KASSERT_TRUE(!IS_ERR(child));
	KEXPECT_TRUE(dev_get_drvdata(child) == &page);
	KEXPECT_EQ(sysfs_kf_read_attr(&child->kobj, "dev", page.buf), 6);
	KEXPECT_STREQ(page.buf, "240:1\n");

	struct device *found = device_find_child_by_name(parent, "ktchild1\n");
	KEXPECT_TRUE(found == child);
	put_device(found);
	KEXPECT_TRUE(device_find_child_by_name(parent, "ktchild1\n\n") == nullptr);
	found = device_find_any_child(parent);
	KEXPECT_TRUE(found == child);
	put_device(found);

	// The class link follows the rename.
	struct kobject *class_dir = &cls->p->subsys.kobj;
	KEXPECT_EQ(device_rename(child, "ktrenamed"), 0);
	KEXPECT_STREQ(dev_name(child), "ktrenamed");
	struct kernfs_node *kn = kernfs_find_and_get(class_dir->sd, "ktrenamed");
	KEXPECT_TRUE(kn != nullptr);
	kernfs_put(kn);
	KEXPECT_TRUE(kernfs_find_and_get(class_dir->sd, "ktchild1") == nullptr);
	// A name already taken fails with the directory's error.
	KEXPECT_NE(device_rename(child, "ktparent"), 0);

	// Child walks survive the removal of the current child.
	int seen = 0;
	KEXPECT_EQ(device_for_each_child(parent, &seen,
					 [](struct device *dev, void *data) {
						 (*(int *)data)++;
						 device_destroy(dev->class_, dev->devt);
						 return 0;
					 }),
		   0);
	KEXPECT_EQ(seen, 1);
	KEXPECT_TRUE(device_find_any_child(parent) == nullptr);

	// No device of the class has this number: nothing happens.
	device_destroy(cls, MKDEV(240, 9));
	device_destroy(cls, MKDEV(240, 0));
	KEXPECT_TRUE(class_find_device(cls, nullptr, nullptr, device_match_any) == nullptr);
	class_destroy(cls);
}

KTEST(devcreate, never_added_parent_has_no_children)
{
	struct device bare = {};
	device_initialize(&bare);
	KEXPECT_EQ(device_for_each_child(&bare, nullptr, [](struct device *, void *) { return 1; }), 0);
	KEXPECT_TRUE(device_find_child(&bare, nullptr, [](struct device *, void *) { return 1; }) == nullptr);
	KEXPECT_TRUE(device_find_child(nullptr, nullptr, [](struct device *, void *) { return 1; }) == nullptr);
	KEXPECT_EQ(device_match_acpi_dev(&bare, nullptr), 1);
	KEXPECT_EQ(device_match_acpi_handle(&bare, &bare), 0);
}

KTEST(devcreate, move_orders_and_roll_back)
{
	struct class_ *cls = class_create(nullptr, "ktdevmove");
	KASSERT_TRUE(!IS_ERR(cls));
	struct device *a = device_create(cls, nullptr, 0, nullptr, "ktmove_a");
	struct device *b = device_create(cls, nullptr, 0, nullptr, "ktmove_b");
	struct device *c = device_create(cls, a, 0, nullptr, "ktmove_c");
	KASSERT_TRUE(!IS_ERR(a) && !IS_ERR(b) && !IS_ERR(c));
	struct kobject *a_dir = c->kobj.parent;

	// Orders relative to a parent need one; nothing changes.
	KEXPECT_EQ(device_move(c, nullptr, DPM_ORDER_DEV_AFTER_PARENT), -EINVAL);
	KEXPECT_EQ(device_move(c, nullptr, DPM_ORDER_PARENT_BEFORE_DEV), -EINVAL);
	KEXPECT_TRUE(c->parent == a);
	KEXPECT_EQ(device_move(nullptr, a, DPM_ORDER_NONE), -EINVAL);

	// The "device" link cannot be made: everything goes back.
	device_move_fail_link = true;
	KEXPECT_EQ(device_move(c, b, DPM_ORDER_NONE), -ENOMEM);
	device_move_fail_link = false;
	KEXPECT_TRUE(c->parent == a);
	KEXPECT_TRUE(c->kobj.parent == a_dir);
	struct device *found = device_find_child_by_name(a, "ktmove_c");
	KEXPECT_TRUE(found == c);
	put_device(found);
	KEXPECT_TRUE(device_find_any_child(b) == nullptr);

	KEXPECT_EQ(device_move(c, b, DPM_ORDER_DEV_AFTER_PARENT), 0);
	KEXPECT_TRUE(c->parent == b);
	found = device_find_any_child(b);
	KEXPECT_TRUE(found == c);
	put_device(found);
	struct kernfs_node *link = kernfs_find_and_get(c->kobj.sd, "device");
	KEXPECT_TRUE(link && link->target_kn == b->kobj.sd);
	kernfs_put(link);

	// To no parent, at the end of the lists and under the class's glue directory.
	KEXPECT_EQ(device_move(c, nullptr, DPM_ORDER_DEV_LAST), 0);
	KEXPECT_TRUE(c->parent == nullptr);
	KEXPECT_TRUE(is_last_device(c));
	KEXPECT_TRUE(kernfs_find_and_get(c->kobj.sd, "device") == nullptr);

	device_unregister(c);
	device_unregister(b);
	device_unregister(a);
	class_destroy(cls);
}

KTEST(resource, machine_ram_and_kernel_in_the_tree)
{
	struct resource *ram = nullptr;
	for (struct resource *r = iomem_resource.child; r; r = r->sibling)
		if (!strcmp(r->name, "System RAM") && r->start <= PHYS_OFFSET && r->end >= PHYS_OFFSET)
			ram = r;
	KASSERT_TRUE(ram != nullptr);
	KEXPECT_EQ(ram->flags & (IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY),
		   (unsigned long)(IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY));
	bool code = false, data = false;
	for (struct resource *r = ram->child; r; r = r->sibling) {
		code |= !strcmp(r->name, "Kernel code");
		data |= !strcmp(r->name, "Kernel data");
	}
	KEXPECT_TRUE(code);
	KEXPECT_TRUE(data);
	// RAM is busy: no claim fits inside it.
	KEXPECT_TRUE(request_mem_region(ram->start, 0x1000, "ktest") == nullptr);
}

namespace {

struct muxed_race {
	struct completion started, done;
	struct resource *claim;
	bool holding;
};

int muxed_claimer(void *arg)
{
	auto *r = (struct muxed_race *)arg;

	complete(&r->started);
	r->claim = __request_region(&ioport_resource, 0x3f8, 8, "ktest-b", IORESOURCE_MUXED);
	// The first claimant must have let go before this one got in.
	r->holding = READ_ONCE(r->claim) != nullptr;
	complete(&r->done);
	return 0;
}

} // namespace

KTEST(resource, muxed_region_waits_for_release)
{
	// It sleeps to let the second claimer block: that needs a tick.
	if (!ktest_tick_runs()) {
		printk(KERN_INFO "ktest: no tick, skipped\n");
		return;
	}
	struct muxed_race r = {};
	init_completion(&r.started);
	init_completion(&r.done);

	struct resource *first = __request_region(&ioport_resource, 0x3f8, 8, "ktest-a", IORESOURCE_MUXED);
	KASSERT_TRUE(first != nullptr);
	// A claim without the multiplexed bit fails at once.
	KEXPECT_TRUE(request_region(0x3f8, 8, "ktest-c") == nullptr);

	struct task_struct *t = kthread_run(muxed_claimer, &r, "ktest-muxed");
	KASSERT_TRUE(!IS_ERR(t));
	wait_for_completion(&r.started);
	msleep(20);
	KEXPECT_FALSE(completion_done(&r.done));
	__release_region(&ioport_resource, 0x3f8, 8);
	wait_for_completion(&r.done);
	KEXPECT_TRUE(r.holding);
	KEXPECT_STREQ(r.claim->name, "ktest-b");
	__release_region(&ioport_resource, 0x3f8, 8);
}

KTEST(ioremap, pl011_registers_and_ram)
{
	if (!is_virt())
		return; // the PL011 address is the virt board's
	void __iomem *uart = ioremap(0x09000000, 0x1000);
	KASSERT_TRUE(uart != nullptr);
	KEXPECT_TRUE(in_vmalloc(uart));
	// The PL011's peripheral identification: 0x11, 0x10, 0x?4, 0x00.
	KEXPECT_EQ(readl((const volatile u8 *)uart + 0xfe0) & 0xff, 0x11u);
	KEXPECT_EQ(readl((const volatile u8 *)uart + 0xfe4) & 0xff, 0x10u);
	KEXPECT_EQ(readl((const volatile u8 *)uart + 0xfe8) & 0x0f, 0x04u);
	KEXPECT_EQ(readl((const volatile u8 *)uart + 0xfec) & 0xff, 0x00u);
	iounmap(uart);

	// An offset inside the page is kept.
	void __iomem *mid = ioremap(0x09000fe0, 4);
	KASSERT_TRUE(mid != nullptr);
	KEXPECT_EQ((unsigned long)mid & 0xfff, 0xfe0ul);
	KEXPECT_EQ(readl(mid) & 0xff, 0x11u);
	iounmap(mid);
}

KTEST(ioremap, refusals_and_ram)
{
	struct page *pg = alloc_page(GFP_KERNEL);
	KASSERT_TRUE(pg != nullptr);
	phys_addr_t phys = page_to_phys(pg);

	// Linearly mapped RAM with another type warns and fails.
	KEXPECT_TRUE(ioremap(phys, PAGE_SIZE) == nullptr);
	void *wb = arch_memremap_wb(phys, PAGE_SIZE);
	KEXPECT_TRUE(wb != nullptr);
	if (wb) {
		*(volatile u32 *)wb = 0x5a5a1234;
		KEXPECT_EQ(*(volatile u32 *)page_address(pg), 0x5a5a1234u);
		iounmap(wb);
	}
	__free_page(pg);

	KEXPECT_TRUE(ioremap(0x09000000, 0) == nullptr);
	KEXPECT_TRUE(ioremap(0xfffff000, 0x2000) == nullptr);
	KEXPECT_EQ((unsigned long)ioport_map(0x3f8, 8), 0xfee003f8ul);
	// Port-window addresses are not unmapped.
	pci_iounmap(nullptr, ioport_map(0x3f8, 8));

	struct resource bad = {};
	bad.start = 0;
	bad.end = 0x100000;
	bad.flags = IORESOURCE_IO;
	KEXPECT_EQ(pci_remap_iospace(&bad, 0x3eff0000), -EINVAL);
	bad.end = 0xfff;
	bad.flags = IORESOURCE_MEM;
	KEXPECT_EQ(pci_remap_iospace(&bad, 0x3eff0000), -EINVAL);
}

KTEST(ioremap, many_mappings_come_and_go)
{
	if (!is_virt())
		return;
	void __iomem *before = ioremap(0x09000000, PAGE_SIZE);
	KASSERT_TRUE(before != nullptr);
	iounmap(before);
	for (int i = 0; i < 10000; i++) {
		size_t pages = 1 + (size_t)(i % 16);
		void __iomem *p = ioremap(0x09000000, pages * PAGE_SIZE);
		KASSERT_TRUE(p != nullptr);
		iounmap(p);
	}
	// Every range went back: the area has room for a large mapping again.
	void __iomem *big = ioremap(0x09000000, 16 * PAGE_SIZE);
	KEXPECT_TRUE(big != nullptr);
	iounmap(big);
}

namespace {

void free_on_release(void *p) { kfree(p); }

} // namespace

KTEST(devres, repeated_bind_and_unbind_leaves_nothing)
{
	struct class_ *cls = class_create(nullptr, "ktdevres2");
	KASSERT_TRUE(!IS_ERR(cls));
	struct device *dev = device_create(cls, nullptr, 0, nullptr, "ktdevres_dev");
	KASSERT_TRUE(!IS_ERR(dev));

	// A driver's probe: managed memory, pages, actions and a group.
	auto probe = [&]() {
		void *grp = devres_open_group(dev, nullptr, GFP_KERNEL);
		KEXPECT_TRUE(grp != nullptr);
		KEXPECT_TRUE(devm_kzalloc(dev, 300, GFP_KERNEL) != nullptr);
		KEXPECT_TRUE(devm_kasprintf(dev, GFP_KERNEL, "irq-%d", 5) != nullptr);
		KEXPECT_TRUE(devm_get_free_pages(dev, GFP_KERNEL, 1) != 0);
		KEXPECT_EQ(devm_add_action(dev, free_on_release, kmalloc(64, GFP_KERNEL)), 0);
		devres_close_group(dev, grp);
		KEXPECT_TRUE(devm_kmalloc(dev, 4096, GFP_KERNEL) != nullptr);
	};
	probe();
	KEXPECT_EQ(devres_release_all(dev), 5);
	unsigned long free_before = global_zone_page_state(NR_FREE_PAGES);
	for (int i = 0; i < 200; i++) {
		probe();
		KEXPECT_EQ(devres_release_all(dev), 5);
	}
	// Per-CPU page lists may hold a few pages back.
	long diff = (long)global_zone_page_state(NR_FREE_PAGES) - (long)free_before;
	KEXPECT_TRUE(diff > -64 && diff < 64);
	device_unregister(dev);
	class_destroy(cls);
}

KTEST(devres, uart_modalias)
{
	if (!is_virt())
		return;
	struct device_node *np = of_find_compatible_node(nullptr, nullptr, "arm,pl011");
	KASSERT_TRUE(np != nullptr);
	struct device dev = {};
	device_initialize(&dev);
	dev.of_node = np;
	char buf[128];
	ssize_t n = of_device_modalias(&dev, buf, sizeof(buf));
	KEXPECT_STREQ(buf, "of:Npl011T(null)Carm,pl011Carm,primecell\n");
	KEXPECT_EQ(n, (ssize_t)strlen(buf));
	of_node_put(np);
}
