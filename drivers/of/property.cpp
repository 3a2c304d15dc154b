/*
 * Typed readers of device-tree property values, the port/endpoint graph,
 * and the firmware-node operations of tree nodes.
 */
#define pr_fmt(fmt) "OF: " fmt

#include <telvo/of.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/bug.h>
#include <telvo/property.h>
#include <telvo/of_address.h>
#include <telvo/of_irq.h>
#include <telvo/of_device.h>
#include <telvo/device.h>
#include "of_private.h"

/* Property readers */

// A boolean property (no bytes) has no value for the readers, whatever its pointer.
static bool of_prop_has_value(const struct property *prop)
{
	return prop->value && prop->length > 0;
}

extern "C" const void *of_find_property_value_of_size(const struct device_node *np, const char *propname, u32 min,
						      u32 max, size_t *len)
{
	struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return ERR_PTR(-EINVAL);
	if (!of_prop_has_value(prop))
		return ERR_PTR(-ENODATA);
	if ((u32)prop->length < min)
		return ERR_PTR(-EOVERFLOW);
	if (max && (u32)prop->length > max)
		return ERR_PTR(-EOVERFLOW);
	if (len)
		*len = (size_t)prop->length;
	return prop->value;
}

extern "C" int of_property_read_u32_index(const struct device_node *np, const char *propname, u32 index,
					  u32 *out_value)
{
	u64 need = 4ULL * ((u64)index + 1);
	if (need > U32_MAX)
		return -EOVERFLOW;
	const u8 *val = (const u8 *)of_find_property_value_of_size(np, propname, (u32)need, 0, nullptr);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	*out_value = of_be32(val + 4 * (size_t)index);
	return 0;
}

extern "C" int of_property_read_u64_index(const struct device_node *np, const char *propname, u32 index,
					  u64 *out_value)
{
	u64 need = 8ULL * ((u64)index + 1);
	if (need > U32_MAX)
		return -EOVERFLOW;
	const u8 *val = (const u8 *)of_find_property_value_of_size(np, propname, (u32)need, 0, nullptr);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	const u8 *p = val + 8 * (size_t)index;
	*out_value = ((u64)of_be32(p) << 32) | of_be32(p + 4);
	return 0;
}

namespace {

/*
 * The common part of the variable-array readers. sz_max 0 wants exactly
 * sz_min elements (more are ignored); otherwise every whole element of a
 * property of sz_min to sz_max elements is stored.
 */
template <typename T, typename Decode>
int read_variable_array(const struct device_node *np, const char *propname, T *out_values, size_t sz_min,
			size_t sz_max, Decode decode)
{
	size_t sz, count;
	u64 min_bytes = (u64)sz_min * sizeof(T), max_bytes = (u64)sz_max * sizeof(T);
	if (min_bytes > U32_MAX || max_bytes > U32_MAX)
		return -EOVERFLOW;
	const u8 *val = (const u8 *)of_find_property_value_of_size(np, propname, (u32)min_bytes, (u32)max_bytes, &sz);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	count = sz_max ? sz / sizeof(T) : sz_min;
	for (size_t i = 0; i < count; i++)
		out_values[i] = decode(val + i * sizeof(T));
	return (int)count;
}

} // namespace

extern "C" int of_property_read_variable_u8_array(const struct device_node *np, const char *propname,
						  u8 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max, [](const u8 *p) { return *p; });
}

extern "C" int of_property_read_variable_u16_array(const struct device_node *np, const char *propname,
						   u16 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max,
				   [](const u8 *p) { return (u16)((p[0] << 8) | p[1]); });
}

extern "C" int of_property_read_variable_u32_array(const struct device_node *np, const char *propname,
						   u32 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max, [](const u8 *p) { return of_be32(p); });
}

extern "C" int of_property_read_variable_u64_array(const struct device_node *np, const char *propname,
						   u64 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max,
				   [](const u8 *p) { return ((u64)of_be32(p) << 32) | of_be32(p + 4); });
}

extern "C" int of_property_read_u64(const struct device_node *np, const char *propname, u64 *out_value)
{
	const u8 *val = (const u8 *)of_find_property_value_of_size(np, propname, sizeof(*out_value), 0, nullptr);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	*out_value = ((u64)of_be32(val) << 32) | of_be32(val + 4);
	return 0;
}

extern "C" int of_property_count_elems_of_size(const struct device_node *np, const char *propname, int elem_size)
{
	struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!of_prop_has_value(prop))
		return -ENODATA;
	if (elem_size <= 0 || prop->length % elem_size != 0) {
		pr_err("size of %s in node %pOF is not a multiple of %d\n", propname, np, elem_size);
		return -EINVAL;
	}
	return prop->length / elem_size;
}

extern "C" const __be32 *of_prop_next_u32(const struct property *prop, const __be32 *cur, u32 *pu)
{
	if (!prop || !prop->value || prop->length < 0)
		return nullptr;
	const u8 *end = (const u8 *)prop->value + prop->length;
	const u8 *curv = cur ? (const u8 *)(cur + 1) : (const u8 *)prop->value;
	// Only whole cells inside the value are handed out.
	if (curv >= end || end - curv < 4)
		return nullptr;
	*pu = of_be32(curv);
	return (const __be32 *)curv;
}

extern "C" bool of_device_is_big_endian(const struct device_node *device)
{
	return of_property_read_bool(device, "big-endian");
}

extern "C" int of_property_read_string(const struct device_node *np, const char *propname, const char **out_string)
{
	const struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->length)
		return -ENODATA;
	if (!of_prop_is_string(prop->value, prop->length))
		return -EILSEQ;
	*out_string = (const char *)prop->value;
	return 0;
}

extern "C" const char *of_prop_next_string(const struct property *prop, const char *cur)
{
	if (!prop || !prop->value || prop->length <= 0)
		return nullptr;
	const char *end = (const char *)prop->value + prop->length;
	if (!cur)
		return (const char *)prop->value;
	const char *curv = cur + strnlen(cur, (size_t)(end - cur)) + 1;
	if (curv >= end)
		return nullptr;
	return curv;
}

extern "C" int of_property_read_string_helper(const struct device_node *np, const char *propname,
					      const char **out_strs, size_t sz, int skip)
{
	const struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	const char *p = (const char *)prop->value;
	const char *end = p + (prop->length > 0 ? prop->length : 0);
	long i = 0;
	size_t l;
	for (i = 0; p < end && (!out_strs || i < (long)skip + (long)sz); i++, p += l) {
		l = strnlen(p, (size_t)(end - p)) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (out_strs && i >= skip)
			*out_strs++ = p;
	}
	i -= skip;
	return i <= 0 ? -ENODATA : (int)i;
}

extern "C" int of_property_match_string(const struct device_node *np, const char *propname, const char *string)
{
	const struct property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	const char *p = (const char *)prop->value;
	const char *end = p + (prop->length > 0 ? prop->length : 0);
	size_t l;
	for (int i = 0; p < end; i++, p += l) {
		l = strnlen(p, (size_t)(end - p)) + 1;
		if (p + l > end)
			return -EILSEQ;
		pr_debug("comparing %s with %s\n", string, p);
		if (!strcmp(string, p))
			return i;
	}
	return -ENODATA;
}

/* The port/endpoint graph */

extern "C" bool of_graph_is_present(const struct device_node *node)
{
	struct device_node *ports, *port;
	if (!node)
		return false;
	ports = of_get_child_by_name(node, "ports");
	if (ports)
		node = ports;
	port = of_get_child_by_name(node, "port");
	return port != nullptr;
}

extern "C" int of_graph_parse_endpoint(const struct device_node *node, struct of_endpoint *endpoint)
{
	struct device_node *port_node = of_get_parent(node);

	WARN_ONCE(!port_node, "%s(): endpoint %pOF has no parent node\n", __func__, node);

	memset(endpoint, 0, sizeof(*endpoint));
	endpoint->local_node = node;
	// Port and endpoint numbers default to 0 without "reg".
	of_property_read_u32(port_node, "reg", &endpoint->port);
	of_property_read_u32(node, "reg", &endpoint->id);
	return 0;
}

extern "C" struct device_node *of_graph_get_port_by_id(struct device_node *parent, u32 id)
{
	struct device_node *node, *port;
	node = of_get_child_by_name(parent, "ports");
	if (node)
		parent = node;
	for_each_child_of_node(parent, port) {
		u32 port_id = 0;
		if (!of_node_name_eq(port, "port"))
			continue;
		of_property_read_u32(port, "reg", &port_id);
		if (id == port_id)
			break;
	}
	return port;
}

extern "C" struct device_node *of_graph_get_next_endpoint(const struct device_node *parent, struct device_node *prev)
{
	struct device_node *endpoint;
	struct device_node *port;

	if (!parent)
		return nullptr;

	// Start at the first port, or continue in the port of the previous endpoint.
	if (!prev) {
		struct device_node *node = of_get_child_by_name(parent, "ports");
		if (node)
			parent = node;
		port = of_get_child_by_name(parent, "port");
		if (!port) {
			pr_err("graph: no port node found in %pOF\n", parent);
			return nullptr;
		}
	} else {
		port = of_get_parent(prev);
		if (WARN_ONCE(!port, "%s(): endpoint %pOF has no parent node\n", __func__, prev))
			return nullptr;
	}

	for (;;) {
		// Every child of a port counts as an endpoint.
		endpoint = of_get_next_child(port, prev);
		if (endpoint)
			return endpoint;

		// No more endpoints under this port: try the next port.
		prev = nullptr;
		do {
			port = of_get_next_child(parent, port); // the port's next sibling
			if (!port)
				return nullptr;
		} while (!of_node_name_eq(port, "port"));
	}
}

extern "C" struct device_node *of_graph_get_endpoint_by_regs(const struct device_node *parent, int port_reg, int reg)
{
	struct of_endpoint endpoint;
	struct device_node *node = nullptr;
	for_each_endpoint_of_node(parent, node) {
		of_graph_parse_endpoint(node, &endpoint);
		if (((port_reg == -1) || (endpoint.port == (unsigned)port_reg)) &&
		    ((reg == -1) || (endpoint.id == (unsigned)reg)))
			return node;
	}
	return nullptr;
}

extern "C" unsigned int of_graph_get_endpoint_count(const struct device_node *np)
{
	struct device_node *endpoint;
	unsigned int num = 0;
	for_each_endpoint_of_node(np, endpoint)
		num++;
	return num;
}

extern "C" struct device_node *of_graph_get_remote_endpoint(const struct device_node *node)
{
	// Get remote endpoint node.
	return of_parse_phandle(node, "remote-endpoint", 0);
}

extern "C" struct device_node *of_graph_get_port_parent(struct device_node *node)
{
	if (!node)
		return nullptr;
	// Preserve the port: its parent is the device (or its "ports" node).
	node = of_get_parent(node);
	if (!node)
		return nullptr;
	node = of_get_next_parent(node);
	if (node && (of_node_name_eq(node, "ports") || of_node_name_eq(node, "in-ports") ||
		     of_node_name_eq(node, "out-ports")))
		node = of_get_next_parent(node);
	return node;
}

extern "C" struct device_node *of_graph_get_remote_port_parent(const struct device_node *node)
{
	struct device_node *np = of_graph_get_remote_endpoint(node);
	struct device_node *pp = of_graph_get_port_parent(np);
	of_node_put(np);
	return pp;
}

extern "C" struct device_node *of_graph_get_remote_port(const struct device_node *node)
{
	struct device_node *np = of_graph_get_remote_endpoint(node);
	if (!np)
		return nullptr;
	return of_get_next_parent(np);
}

extern "C" struct device_node *of_graph_get_remote_node(const struct device_node *node, u32 port, u32 endpoint)
{
	struct device_node *endpoint_node, *remote;

	endpoint_node = of_graph_get_endpoint_by_regs(node, (int)port, (int)endpoint);
	if (!endpoint_node) {
		pr_debug("no valid endpoint (%d, %d) for node %pOF\n", port, endpoint, node);
		return nullptr;
	}

	remote = of_graph_get_remote_port_parent(endpoint_node);
	of_node_put(endpoint_node);
	if (!remote) {
		pr_debug("no valid remote node\n");
		return nullptr;
	}

	if (!of_device_is_available(remote)) {
		pr_debug("not available for remote node\n");
		of_node_put(remote);
		return nullptr;
	}
	return remote;
}

// Firmware-node operations of tree nodes.

static struct fwnode_handle *of_fwnode_get(struct fwnode_handle *fwnode)
{
	return of_fwnode_handle(of_node_get(to_of_node(fwnode)));
}

static void of_fwnode_put(struct fwnode_handle *fwnode)
{
	of_node_put(to_of_node(fwnode));
}

static bool of_fwnode_device_is_available(const struct fwnode_handle *fwnode)
{
	return of_device_is_available(to_of_node(fwnode));
}

static bool of_fwnode_property_present(const struct fwnode_handle *fwnode, const char *propname)
{
	return of_property_read_bool(to_of_node(fwnode), propname);
}

static int of_fwnode_property_read_int_array(const struct fwnode_handle *fwnode, const char *propname,
					     unsigned int elem_size, void *val, size_t nval)
{
	const struct device_node *node = to_of_node(fwnode);
	if (!val)
		return of_property_count_elems_of_size(node, propname, (int)elem_size);
	switch (elem_size) {
	case sizeof(u8):
		return of_property_read_u8_array(node, propname, (u8 *)val, nval);
	case sizeof(u16):
		return of_property_read_u16_array(node, propname, (u16 *)val, nval);
	case sizeof(u32):
		return of_property_read_u32_array(node, propname, (u32 *)val, nval);
	case sizeof(u64):
		return of_property_read_u64_array(node, propname, (u64 *)val, nval);
	default:
		return -ENXIO;
	}
}

static int of_fwnode_property_read_string_array(const struct fwnode_handle *fwnode, const char *propname,
						const char **val, size_t nval)
{
	const struct device_node *node = to_of_node(fwnode);
	return val ? of_property_read_string_array(node, propname, val, nval)
		   : of_property_count_strings(node, propname);
}

static const char *of_fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return of_kbasename(to_of_node(fwnode)->full_name);
}

static const char *of_fwnode_get_name_prefix(const struct fwnode_handle *fwnode)
{
	// The root node has no prefix.
	if (!to_of_node(fwnode)->parent)
		return "";
	return "/";
}

static struct fwnode_handle *of_fwnode_get_parent(const struct fwnode_handle *fwnode)
{
	return of_fwnode_handle(of_get_parent(to_of_node(fwnode)));
}

static struct fwnode_handle *of_fwnode_get_next_child_node(const struct fwnode_handle *fwnode,
							   struct fwnode_handle *child)
{
	return of_fwnode_handle(of_get_next_available_child(to_of_node(fwnode), to_of_node(child)));
}

static struct fwnode_handle *of_fwnode_get_named_child_node(const struct fwnode_handle *fwnode,
							    const char *childname)
{
	const struct device_node *node = to_of_node(fwnode);
	struct device_node *child;
	for_each_available_child_of_node(node, child)
		if (of_node_name_eq(child, childname))
			return of_fwnode_handle(child);
	return nullptr;
}

static int of_fwnode_get_reference_args(const struct fwnode_handle *fwnode, const char *prop,
					const char *nargs_prop, unsigned int nargs, unsigned int index,
					struct fwnode_reference_args *args)
{
	struct of_phandle_args of_args;
	int ret;
	if (nargs_prop)
		ret = __of_parse_phandle_with_args(to_of_node(fwnode), prop, nargs_prop, -1, (int)index, &of_args);
	else
		ret = __of_parse_phandle_with_args(to_of_node(fwnode), prop, nullptr, (int)nargs, (int)index,
						   &of_args);
	if (ret < 0)
		return ret;
	if (!args)
		return 0;
	args->nargs = (unsigned int)of_args.args_count;
	args->fwnode = of_fwnode_handle(of_args.np);
	for (unsigned int i = 0; i < NR_FWNODE_REFERENCE_ARGS; i++)
		args->args[i] = i < args->nargs ? of_args.args[i] : 0;
	return 0;
}

static const void *of_fwnode_device_get_match_data(const struct fwnode_handle *fwnode, const struct device *dev)
{
	return of_device_get_match_data(dev);
}

static bool of_fwnode_device_dma_supported(const struct fwnode_handle *fwnode)
{
	return true;
}

static enum dev_dma_attr of_fwnode_device_get_dma_attr(const struct fwnode_handle *fwnode)
{
	return of_dma_is_coherent(to_of_node(fwnode)) ? DEV_DMA_COHERENT : DEV_DMA_NON_COHERENT;
}

static struct fwnode_handle *of_fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
							       struct fwnode_handle *prev)
{
	return of_fwnode_handle(of_graph_get_next_endpoint(to_of_node(fwnode), to_of_node(prev)));
}

static struct fwnode_handle *of_fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode)
{
	return of_fwnode_handle(of_graph_get_remote_endpoint(to_of_node(fwnode)));
}

static struct fwnode_handle *of_fwnode_graph_get_port_parent(struct fwnode_handle *fwnode)
{
	struct device_node *np = of_get_parent(to_of_node(fwnode));

	if (!np)
		return nullptr;
	// Ports may sit in a "ports" node between them and their device.
	if (!of_node_name_eq(np, "ports"))
		return of_fwnode_handle(np);
	return of_fwnode_handle(of_get_next_parent(np));
}

static int of_fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint)
{
	const struct device_node *node = to_of_node(fwnode);
	struct device_node *port_node = of_get_parent(node);

	endpoint->local_fwnode = fwnode;
	of_property_read_u32(port_node, "reg", &endpoint->port);
	of_property_read_u32(node, "reg", &endpoint->id);
	of_node_put(port_node);
	return 0;
}

static void __iomem *of_fwnode_iomap(struct fwnode_handle *fwnode, int index)
{
	return of_iomap(to_of_node(fwnode), index);
}

static int of_fwnode_irq_get(const struct fwnode_handle *fwnode, unsigned int index)
{
	return of_irq_get(to_of_node(fwnode), (int)index);
}

/*
 * Supplier links: the properties through which a node names the providers
 * it depends on.
 */

struct supplier_bindings {
	struct device_node *(*parse_prop)(struct device_node *np, const char *prop_name, int index);
	bool optional;
	bool node_not_dev;
};

// 0 only when str is longer than suffix and ends with it.
static int strcmp_suffix(const char *str, const char *suffix)
{
	size_t len = strlen(str), suffix_len = strlen(suffix);

	if (len <= suffix_len)
		return -1;
	return strcmp(str + len - suffix_len, suffix);
}

static struct device_node *parse_prop_cells(struct device_node *np, const char *prop_name, int index,
					    const char *binding, const char *cell)
{
	struct of_phandle_args sup_args;

	if (strcmp(prop_name, binding))
		return nullptr;
	if (of_parse_phandle_with_args(np, binding, cell, index, &sup_args))
		return nullptr;
	return sup_args.np;
}

static struct device_node *parse_suffix_prop_cells(struct device_node *np, const char *prop_name, int index,
						   const char *suffix, const char *cells_name)
{
	struct of_phandle_args sup_args;

	if (strcmp_suffix(prop_name, suffix))
		return nullptr;
	if (of_parse_phandle_with_args(np, prop_name, cells_name, index, &sup_args))
		return nullptr;
	return sup_args.np;
}

#define DEFINE_LIST_PROP(fname, name, cells)                                                          \
	static struct device_node *parse_##fname(struct device_node *np, const char *prop_name, int index) \
	{                                                                                             \
		return parse_prop_cells(np, prop_name, index, name, cells);                           \
	}

#define DEFINE_SINGLE_PROP(fname, name) DEFINE_LIST_PROP(fname, name, nullptr)

#define DEFINE_SUFFIX_PROP(fname, suffix, cells)                                                      \
	static struct device_node *parse_##fname(struct device_node *np, const char *prop_name, int index) \
	{                                                                                             \
		return parse_suffix_prop_cells(np, prop_name, index, suffix, cells);                  \
	}

DEFINE_LIST_PROP(clocks, "clocks", "#clock-cells")
DEFINE_LIST_PROP(interconnects, "interconnects", "#interconnect-cells")
DEFINE_LIST_PROP(iommus, "iommus", "#iommu-cells")
DEFINE_LIST_PROP(mboxes, "mboxes", "#mbox-cells")
DEFINE_LIST_PROP(io_channels, "io-channels", "#io-channel-cells")
DEFINE_SINGLE_PROP(interrupt_parent, "interrupt-parent")
DEFINE_LIST_PROP(dmas, "dmas", "#dma-cells")
DEFINE_LIST_PROP(power_domains, "power-domains", "#power-domain-cells")
DEFINE_LIST_PROP(hwlocks, "hwlocks", "#hwlock-cells")
DEFINE_SINGLE_PROP(extcon, "extcon")
DEFINE_SINGLE_PROP(nvmem_cells, "nvmem-cells")
DEFINE_LIST_PROP(phys, "phys", "#phy-cells")
DEFINE_SINGLE_PROP(wakeup_parent, "wakeup-parent")
DEFINE_SINGLE_PROP(pinctrl0, "pinctrl-0")
DEFINE_SINGLE_PROP(pinctrl1, "pinctrl-1")
DEFINE_SINGLE_PROP(pinctrl2, "pinctrl-2")
DEFINE_SINGLE_PROP(pinctrl3, "pinctrl-3")
DEFINE_SINGLE_PROP(pinctrl4, "pinctrl-4")
DEFINE_SINGLE_PROP(pinctrl5, "pinctrl-5")
DEFINE_SINGLE_PROP(pinctrl6, "pinctrl-6")
DEFINE_SINGLE_PROP(pinctrl7, "pinctrl-7")
DEFINE_SINGLE_PROP(pinctrl8, "pinctrl-8")
DEFINE_LIST_PROP(pwms, "pwms", "#pwm-cells")
DEFINE_LIST_PROP(resets, "resets", "#reset-cells")
DEFINE_SINGLE_PROP(leds, "leds")
DEFINE_SINGLE_PROP(backlight, "backlight")
DEFINE_SINGLE_PROP(panel, "panel")
DEFINE_SUFFIX_PROP(regulators, "-supply", nullptr)
DEFINE_SUFFIX_PROP(gpio, "-gpio", "#gpio-cells")

// The phandle cell of the index-th four-cell entry.
static struct device_node *parse_iommu_maps(struct device_node *np, const char *prop_name, int index)
{
	if (strcmp(prop_name, "iommu-map"))
		return nullptr;
	return of_parse_phandle(np, prop_name, (index * 4) + 1);
}

// The device owning the endpoint at the other end.
static struct device_node *parse_remote_endpoint(struct device_node *np, const char *prop_name, int index)
{
	if (index > 0 || strcmp(prop_name, "remote-endpoint"))
		return nullptr;
	return of_graph_get_remote_port_parent(np);
}

static struct device_node *parse_gpio_compat(struct device_node *np, const char *prop_name, int index)
{
	struct of_phandle_args sup_args;

	if (strcmp(prop_name, "gpio") && strcmp(prop_name, "gpios"))
		return nullptr;
	// A hog's lines all come from its parent controller.
	if (of_property_read_bool(np, "gpio-hog"))
		return nullptr;
	if (of_parse_phandle_with_args(np, prop_name, "#gpio-cells", index, &sup_args))
		return nullptr;
	return sup_args.np;
}

static struct device_node *parse_interrupts(struct device_node *np, const char *prop_name, int index)
{
	struct of_phandle_args sup_args;

	if (strcmp(prop_name, "interrupts") && strcmp(prop_name, "interrupts-extended"))
		return nullptr;
	return of_irq_parse_one(np, index, &sup_args) ? nullptr : sup_args.np;
}

// "*-gpios", except the counts some bindings name ",nr-gpios".
static struct device_node *parse_gpios(struct device_node *np, const char *prop_name, int index)
{
	if (!strcmp_suffix(prop_name, ",nr-gpios"))
		return nullptr;
	return parse_suffix_prop_cells(np, prop_name, index, "-gpios", "#gpio-cells");
}

static const struct supplier_bindings of_supplier_bindings[] = {
	{ parse_clocks, false, false },
	{ parse_interconnects, false, false },
	{ parse_iommus, true, false },
	{ parse_iommu_maps, true, false },
	{ parse_mboxes, false, false },
	{ parse_io_channels, false, false },
	{ parse_interrupt_parent, false, false },
	{ parse_dmas, true, false },
	{ parse_power_domains, false, false },
	{ parse_hwlocks, false, false },
	{ parse_extcon, false, false },
	{ parse_nvmem_cells, false, false },
	{ parse_phys, false, false },
	{ parse_wakeup_parent, false, false },
	{ parse_pinctrl0, false, false },
	{ parse_pinctrl1, false, false },
	{ parse_pinctrl2, false, false },
	{ parse_pinctrl3, false, false },
	{ parse_pinctrl4, false, false },
	{ parse_pinctrl5, false, false },
	{ parse_pinctrl6, false, false },
	{ parse_pinctrl7, false, false },
	{ parse_pinctrl8, false, false },
	{ parse_remote_endpoint, false, true },
	{ parse_pwms, false, false },
	{ parse_resets, false, false },
	{ parse_leds, false, false },
	{ parse_backlight, false, false },
	{ parse_panel, false, false },
	{ parse_gpio_compat, false, false },
	{ parse_interrupts, false, false },
	{ parse_regulators, false, false },
	{ parse_gpio, false, false },
	{ parse_gpios, false, false },
	{},
};

// The nearest ancestor with "compatible"; none when an unavailable one comes first.
static struct device_node *of_get_compat_node(struct device_node *np)
{
	np = of_get_parent(np);
	while (np) {
		if (!of_device_is_available(np)) {
			of_node_put(np);
			return nullptr;
		}
		if (of_property_present(np, "compatible"))
			break;
		np = of_get_next_parent(np);
	}
	return np;
}

// A supplier that is disabled, or below a disabled node without device, is no dependency.
static void of_link_to_phandle(struct device_node *con_np, struct device_node *sup_np)
{
	struct device_node *tmp_np = of_node_get(sup_np);

	while (tmp_np) {
		if (of_fwnode_handle(tmp_np)->dev) {
			of_node_put(tmp_np);
			break;
		}
		if (!of_device_is_available(tmp_np)) {
			of_node_put(tmp_np);
			return;
		}
		tmp_np = of_get_next_parent(tmp_np);
	}
	if (con_np)
		(void)fwnode_link_add(of_fwnode_handle(con_np), of_fwnode_handle(sup_np));
}

// One property matches the first binding that yields a supplier, and links all of them.
static void of_link_property(struct device_node *con_np, const char *prop_name)
{
	const struct supplier_bindings *s = of_supplier_bindings;
	struct device_node *phandle;
	bool matched = false;
	int i = 0;

	for (; !matched && s->parse_prop; s++) {
		if (s->optional && !fw_devlink_is_strict())
			continue;
		while ((phandle = s->parse_prop(con_np, prop_name, i))) {
			struct device_node *con_dev_np = s->node_not_dev ? of_get_compat_node(con_np)
									 : of_node_get(con_np);

			matched = true;
			i++;
			of_link_to_phandle(con_dev_np, phandle);
			of_node_put(phandle);
			of_node_put(con_dev_np);
		}
	}
}

static int of_fwnode_add_links(struct fwnode_handle *fwnode)
{
	struct device_node *con_np = to_of_node(fwnode);
	struct property *p;

	if (!con_np)
		return -EINVAL;
	for_each_property_of_node(con_np, p)
		of_link_property(con_np, p->name);
	return 0;
}

extern "C" const struct fwnode_operations of_fwnode_ops = {
	.get = of_fwnode_get,
	.put = of_fwnode_put,
	.device_is_available = of_fwnode_device_is_available,
	.device_get_match_data = of_fwnode_device_get_match_data,
	.device_dma_supported = of_fwnode_device_dma_supported,
	.device_get_dma_attr = of_fwnode_device_get_dma_attr,
	.property_present = of_fwnode_property_present,
	.property_read_int_array = of_fwnode_property_read_int_array,
	.property_read_string_array = of_fwnode_property_read_string_array,
	.get_name = of_fwnode_get_name,
	.get_name_prefix = of_fwnode_get_name_prefix,
	.get_parent = of_fwnode_get_parent,
	.get_next_child_node = of_fwnode_get_next_child_node,
	.get_named_child_node = of_fwnode_get_named_child_node,
	.get_reference_args = of_fwnode_get_reference_args,
	.graph_get_next_endpoint = of_fwnode_graph_get_next_endpoint,
	.graph_get_remote_endpoint = of_fwnode_graph_get_remote_endpoint,
	.graph_get_port_parent = of_fwnode_graph_get_port_parent,
	.graph_parse_endpoint = of_fwnode_graph_parse_endpoint,
	.iomap = of_fwnode_iomap,
	.irq_get = of_fwnode_irq_get,
	.add_links = of_fwnode_add_links,
};
