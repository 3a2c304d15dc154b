/*
 * Managed I/O mapping: a memory resource requested and mapped for a device,
 * both undone when the device's managed resources are released.
 */
#include <telvo/device.h>
#include <telvo/ioport.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <asm/io.h>

namespace {

// One managed mapping: the claimed region, its name and the mapping.
struct devm_iomap {
	struct resource *region;
	char *name;
	void __iomem *addr;
};

void devm_iomap_release(void *data)
{
	auto *m = (struct devm_iomap *)data;

	iounmap(m->addr);
	release_mem_region(m->region->start, resource_size(m->region));
	kfree(m->name);
	kfree(m);
}

} // namespace

/*
 * TODO: the write-combining form and managed strings, with the devres
 * library; the region, its name and the mapping are one managed record here.
 */
extern "C" void __iomem *devm_ioremap_resource(struct device *dev, const struct resource *res)
{
	resource_size_t size;
	struct devm_iomap *m;

	BUG_ON(!dev);

	if (!res || resource_type(res) != IORESOURCE_MEM) {
		dev_err(dev, "invalid resource\n");
		return (void __iomem *)ERR_PTR(-EINVAL);
	}
	// Non-posted mappings do not exist on this processor.
	bool nonposted = res->flags & IORESOURCE_MEM_NONPOSTED;

	size = resource_size(res);
	m = (struct devm_iomap *)kzalloc(sizeof(*m), GFP_KERNEL);
	if (m)
		m->name = res->name ? kasprintf(GFP_KERNEL, "%s %s", dev_name(dev), res->name)
				    : kasprintf(GFP_KERNEL, "%s", dev_name(dev));
	if (!m || !m->name) {
		kfree(m);
		dev_err(dev, "can't generate pretty name for resource %pR\n", res);
		return (void __iomem *)ERR_PTR(-ENOMEM);
	}

	m->region = request_mem_region(res->start, size, m->name);
	if (!m->region) {
		dev_err(dev, "can't request region for resource %pR\n", res);
		kfree(m->name);
		kfree(m);
		return (void __iomem *)ERR_PTR(-EBUSY);
	}

	m->addr = nonposted ? nullptr : ioremap(res->start, size);
	if (!m->addr) {
		dev_err(dev, "ioremap failed for resource %pR\n", res);
		release_mem_region(res->start, size);
		kfree(m->name);
		kfree(m);
		return (void __iomem *)ERR_PTR(-ENOMEM);
	}

	if (devm_add_action(dev, devm_iomap_release, m)) {
		devm_iomap_release(m);
		return (void __iomem *)ERR_PTR(-ENOMEM);
	}
	return m->addr;
}
