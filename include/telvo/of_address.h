#pragma once
/*
 * Device-tree address translation: "reg" through each bus's "ranges" into
 * CPU physical addresses and resources, range parsing for host bridges,
 * DMA maps and coherence.
 */
#include <telvo/of.h>
#include <telvo/ioport.h>

#ifndef __iomem
#define __iomem
#endif

// Every translation failure returns the all-ones address.
#define OF_BAD_ADDR ((u64)-1)

struct of_bus;

struct of_pci_range_parser {
	struct device_node *node;
	const struct of_bus *bus;
	const __be32 *range;
	const __be32 *end;
	int na;
	int ns;
	int pna;
	bool dma;
};
#define of_range_parser of_pci_range_parser

struct of_pci_range {
	union {
		u64 pci_addr;
		u64 bus_addr;
	};
	u64 cpu_addr;
	u64 size;
	u32 flags;
};
#define of_range of_pci_range

// One entry of a device's DMA map; the array ends with an all-zero entry.
struct bus_dma_region {
	phys_addr_t cpu_start;
	dma_addr_t dma_start;
	u64 size;
	u64 offset;
};

extern "C" {
u64 of_translate_address(struct device_node *dev, const __be32 *in_addr);
u64 of_translate_dma_address(struct device_node *dev, const __be32 *in_addr);
const __be32 *__of_get_address(struct device_node *dev, int index, int bar_no, u64 *size, unsigned int *flags);
int of_address_to_resource(struct device_node *dev, int index, struct resource *r);
int of_pci_address_to_resource(struct device_node *dev, int bar, struct resource *r);
void __iomem *of_iomap(struct device_node *np, int index);
void __iomem *of_io_request_and_map(struct device_node *np, int index, const char *name);
int of_pci_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node);
int of_pci_dma_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node);
struct of_pci_range *of_pci_range_parser_one(struct of_pci_range_parser *parser, struct of_pci_range *range);
int of_pci_range_to_resource(struct of_pci_range *range, struct device_node *np, struct resource *res);
int of_dma_get_range(struct device_node *np, const struct bus_dma_region **map);
bool of_dma_is_coherent(struct device_node *np);
phys_addr_t of_dma_get_max_cpu_address(struct device_node *np);
struct device_node *__of_get_dma_parent(const struct device_node *np);
}

static inline const __be32 *of_get_address(struct device_node *dev, int index, u64 *size, unsigned int *flags)
{
	return __of_get_address(dev, index, -1, size, flags);
}

static inline const __be32 *of_get_pci_address(struct device_node *dev, int bar_no, u64 *size, unsigned int *flags)
{
	return __of_get_address(dev, -1, bar_no, size, flags);
}

#define of_range_parser_init of_pci_range_parser_init
#define of_dma_range_parser_init of_pci_dma_range_parser_init
#define for_each_of_pci_range(parser, range) for (; of_pci_range_parser_one(parser, range);)
#define for_each_of_range for_each_of_pci_range
