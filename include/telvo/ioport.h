#pragma once
/*
 * Resources: ranges of physical memory, I/O ports or interrupts, kept in
 * trees of claims.
 */
#include <telvo/types.h>
#include <telvo/list.h>

struct device;

typedef phys_addr_t resource_size_t;

struct resource {
	resource_size_t start;
	resource_size_t end;
	const char *name;
	unsigned long flags;
	unsigned long desc;
	struct resource *parent, *sibling, *child;
};

#define IORESOURCE_BITS 0x000000ff // bus-specific bits
#define IORESOURCE_TYPE_BITS 0x00001f00
#define IORESOURCE_IO 0x00000100
#define IORESOURCE_MEM 0x00000200
#define IORESOURCE_REG 0x00000300
#define IORESOURCE_IRQ 0x00000400
#define IORESOURCE_DMA 0x00000800
#define IORESOURCE_BUS 0x00001000
#define IORESOURCE_PREFETCH 0x00002000
#define IORESOURCE_READONLY 0x00004000
#define IORESOURCE_SIZEALIGN 0x00040000 // the size is the alignment
#define IORESOURCE_STARTALIGN 0x00080000 // the start is the alignment
#define IORESOURCE_MEM_64 0x00100000
#define IORESOURCE_SYSRAM 0x01000000
#define IORESOURCE_SYSTEM_RAM (IORESOURCE_MEM | IORESOURCE_SYSRAM)
#define IORESOURCE_WINDOW 0x00200000 // forwarded by a bridge
#define IORESOURCE_MUXED 0x00400000 // claimants of a busy region wait for it
#define IORESOURCE_EXT_TYPE_BITS 0x01000000
#define IORESOURCE_EXCLUSIVE 0x08000000 // no user-space access through /dev/mem
#define IORESOURCE_DISABLED 0x10000000
#define IORESOURCE_UNSET 0x20000000 // no address assigned yet
#define IORESOURCE_BUSY 0x80000000

// Interrupt trigger bits of an interrupt resource.
#define IORESOURCE_IRQ_HIGHEDGE (1 << 0)
#define IORESOURCE_IRQ_LOWEDGE (1 << 1)
#define IORESOURCE_IRQ_HIGHLEVEL (1 << 2)
#define IORESOURCE_IRQ_LOWLEVEL (1 << 3)

// Memory that must be mapped non-posted.
#define IORESOURCE_MEM_NONPOSTED (1 << 7)

enum {
	IORES_DESC_NONE = 0,
	IORES_DESC_CRASH_KERNEL = 1,
	IORES_DESC_ACPI_TABLES = 2,
	IORES_DESC_ACPI_NV_STORAGE = 3,
	IORES_DESC_PERSISTENT_MEMORY = 4,
	IORES_DESC_PERSISTENT_MEMORY_LEGACY = 5,
	IORES_DESC_DEVICE_PRIVATE_MEMORY = 6,
	IORES_DESC_RESERVED = 7,
	IORES_DESC_SOFT_RESERVED = 8,
	IORES_DESC_CXL = 9,
};

// Proposes a start inside avail for size bytes aligned to align.
typedef resource_size_t (*resource_alignf)(void *data, const struct resource *res, resource_size_t size,
					   resource_size_t align);

// An element of a resource list, possibly followed by the caller's bytes.
struct resource_entry {
	struct list_head node;
	struct resource *res;
	resource_size_t offset;
	struct resource __res;
};

extern "C" {
extern struct resource iomem_resource;
extern struct resource ioport_resource;

struct resource *request_resource_conflict(struct resource *root, struct resource *n);
[[nodiscard]] int request_resource(struct resource *root, struct resource *n);
int release_resource(struct resource *old);
int remove_resource(struct resource *old);
struct resource *insert_resource_conflict(struct resource *parent, struct resource *n);
[[nodiscard]] int insert_resource(struct resource *parent, struct resource *n);
void insert_resource_expand_to_fit(struct resource *root, struct resource *n);
void release_child_resources(struct resource *r);
[[nodiscard]] int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size);
[[nodiscard]] int allocate_resource(struct resource *root, struct resource *n, resource_size_t size,
				    resource_size_t min, resource_size_t max, resource_size_t align,
				    resource_alignf alignf, void *alignf_data);
resource_size_t resource_alignment(struct resource *res);
void free_resource(struct resource *res);
struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
				  const char *name, int flags);
void __release_region(struct resource *parent, resource_size_t start, resource_size_t n);

[[nodiscard]] int devm_request_resource(struct device *dev, struct resource *root, struct resource *n);
void devm_release_resource(struct device *dev, struct resource *n);
struct resource *__devm_request_region(struct device *dev, struct resource *parent, resource_size_t start,
				       resource_size_t n, const char *name);
void __devm_release_region(struct device *dev, struct resource *parent, resource_size_t start,
			   resource_size_t n);

struct resource_entry *resource_list_create_entry(struct resource *res, size_t extra_size);
void resource_list_free(struct list_head *head);
}

static inline void resource_list_add_tail(struct resource_entry *entry, struct list_head *head)
{
	list_add_tail(&entry->node, head);
}

static inline resource_size_t resource_size(const struct resource *res) { return res->end - res->start + 1; }
static inline unsigned long resource_type(const struct resource *res) { return res->flags & IORESOURCE_TYPE_BITS; }

#define request_mem_region(start, n, name) __request_region(&iomem_resource, (start), (n), (name), 0)
#define release_mem_region(start, n) __release_region(&iomem_resource, (start), (n))
#define request_region(start, n, name) __request_region(&ioport_resource, (start), (n), (name), 0)
#define release_region(start, n) __release_region(&ioport_resource, (start), (n))
#define request_muxed_region(start, n, name) \
	__request_region(&ioport_resource, (start), (n), (name), IORESOURCE_MUXED)
#define devm_request_region(dev, start, n, name) __devm_request_region(dev, &ioport_resource, (start), (n), (name))
#define devm_request_mem_region(dev, start, n, name) \
	__devm_request_region(dev, &iomem_resource, (start), (n), (name))
#define devm_release_mem_region(dev, start, n) __devm_release_region(dev, &iomem_resource, (start), (n))
