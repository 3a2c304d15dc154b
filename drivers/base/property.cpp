/*
 * Unified device-property API: every answer comes from the operations of the
 * firmware node asked, with a fixed fall-back from a device's primary node
 * to its secondary node.
 */
#include <telvo/property.h>
#include <telvo/device.h>
#include <telvo/of.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/errno.h>

namespace {

template <auto Op>
bool has_op(const struct fwnode_handle *fwnode)
{
	return fwnode_valid(fwnode) && fwnode->ops && fwnode->ops->*Op;
}

// Integer operation: -EINVAL without a node, -ENXIO without the operation.
template <auto Op, typename... Args>
int call_int(const struct fwnode_handle *fwnode, Args... args)
{
	if (!fwnode_valid(fwnode))
		return -EINVAL;
	if (!fwnode->ops || !(fwnode->ops->*Op))
		return -ENXIO;
	return (fwnode->ops->*Op)(fwnode, args...);
}

// Pointer and boolean operations answer "nothing" in both cases.
template <auto Op, typename R, typename... Args>
R call_or(R dflt, const struct fwnode_handle *fwnode, Args... args)
{
	if (!has_op<Op>(fwnode))
		return dflt;
	return (fwnode->ops->*Op)(const_cast<struct fwnode_handle *>(fwnode), args...);
}

template <auto Op, typename... Args>
struct fwnode_handle *call_ptr(const struct fwnode_handle *fwnode, Args... args)
{
	return call_or<Op, struct fwnode_handle *>(nullptr, fwnode, args...);
}

template <auto Op, typename... Args>
bool call_bool(const struct fwnode_handle *fwnode, Args... args)
{
	return call_or<Op, bool>(false, fwnode, args...);
}

// Reads fall back to the secondary only when the primary lacks the property.
int fwnode_property_read_int_array(const struct fwnode_handle *fwnode, const char *propname, unsigned int elem_size,
				   void *val, size_t nval)
{
	if (!fwnode_valid(fwnode))
		return -EINVAL;
	int ret = call_int<&fwnode_operations::property_read_int_array>(fwnode, propname, elem_size, val, nval);
	if (ret != -EINVAL)
		return ret;
	return call_int<&fwnode_operations::property_read_int_array>(fwnode->secondary, propname, elem_size, val,
								     nval);
}

} // namespace

#define fwnode_for_each_parent_node(fwnode, parent) \
	for (parent = fwnode_get_parent(fwnode); parent; parent = fwnode_get_next_parent(parent))

extern "C" struct fwnode_handle *__dev_fwnode(struct device *dev)
{
	return dev->of_node ? of_fwnode_handle(dev->of_node) : dev->fwnode;
}

extern "C" const struct fwnode_handle *__dev_fwnode_const(const struct device *dev)
{
	return dev->of_node ? of_fwnode_handle(dev->of_node) : dev->fwnode;
}

/* Properties */

extern "C" bool fwnode_property_present(const struct fwnode_handle *fwnode, const char *propname)
{
	if (!fwnode_valid(fwnode))
		return false;
	if (call_bool<&fwnode_operations::property_present>(fwnode, propname))
		return true;
	return call_bool<&fwnode_operations::property_present>(fwnode->secondary, propname);
}

extern "C" bool device_property_present(const struct device *dev, const char *propname)
{
	return fwnode_property_present(dev_fwnode(dev), propname);
}

extern "C" int fwnode_property_read_u8_array(const struct fwnode_handle *fwnode, const char *propname, u8 *val,
					     size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u8), val, nval);
}

extern "C" int fwnode_property_read_u16_array(const struct fwnode_handle *fwnode, const char *propname, u16 *val,
					      size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u16), val, nval);
}

extern "C" int fwnode_property_read_u32_array(const struct fwnode_handle *fwnode, const char *propname, u32 *val,
					      size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u32), val, nval);
}

extern "C" int fwnode_property_read_u64_array(const struct fwnode_handle *fwnode, const char *propname, u64 *val,
					      size_t nval)
{
	return fwnode_property_read_int_array(fwnode, propname, sizeof(u64), val, nval);
}

extern "C" int device_property_read_u8_array(const struct device *dev, const char *propname, u8 *val, size_t nval)
{
	return fwnode_property_read_u8_array(dev_fwnode(dev), propname, val, nval);
}

extern "C" int device_property_read_u16_array(const struct device *dev, const char *propname, u16 *val, size_t nval)
{
	return fwnode_property_read_u16_array(dev_fwnode(dev), propname, val, nval);
}

extern "C" int device_property_read_u32_array(const struct device *dev, const char *propname, u32 *val, size_t nval)
{
	return fwnode_property_read_u32_array(dev_fwnode(dev), propname, val, nval);
}

extern "C" int device_property_read_u64_array(const struct device *dev, const char *propname, u64 *val, size_t nval)
{
	return fwnode_property_read_u64_array(dev_fwnode(dev), propname, val, nval);
}

extern "C" int fwnode_property_read_string_array(const struct fwnode_handle *fwnode, const char *propname,
						 const char **val, size_t nval)
{
	if (!fwnode_valid(fwnode))
		return -EINVAL;
	int ret = call_int<&fwnode_operations::property_read_string_array>(fwnode, propname, val, nval);
	if (ret != -EINVAL)
		return ret;
	return call_int<&fwnode_operations::property_read_string_array>(fwnode->secondary, propname, val, nval);
}

extern "C" int device_property_read_string_array(const struct device *dev, const char *propname, const char **val,
						 size_t nval)
{
	return fwnode_property_read_string_array(dev_fwnode(dev), propname, val, nval);
}

extern "C" int fwnode_property_read_string(const struct fwnode_handle *fwnode, const char *propname,
					   const char **val)
{
	int ret = fwnode_property_read_string_array(fwnode, propname, val, 1);
	return ret < 0 ? ret : 0;
}

extern "C" int device_property_read_string(const struct device *dev, const char *propname, const char **val)
{
	return fwnode_property_read_string(dev_fwnode(dev), propname, val);
}

extern "C" int fwnode_property_match_string(const struct fwnode_handle *fwnode, const char *propname,
					    const char *string)
{
	int nval = fwnode_property_string_array_count(fwnode, propname);
	if (nval < 0)
		return nval;
	if (nval == 0)
		return -ENODATA;

	const char **values = (const char **)kcalloc((size_t)nval, sizeof(*values), GFP_KERNEL);
	if (!values)
		return -ENOMEM;
	int ret = fwnode_property_read_string_array(fwnode, propname, values, (size_t)nval);
	if (ret >= 0) {
		int found = -ENODATA;
		for (int i = 0; i < ret && i < nval; i++) {
			if (values[i] && !strcmp(values[i], string)) {
				found = i;
				break;
			}
		}
		ret = found;
	}
	kfree(values);
	return ret;
}

extern "C" int device_property_match_string(const struct device *dev, const char *propname, const char *string)
{
	return fwnode_property_match_string(dev_fwnode(dev), propname, string);
}

extern "C" int fwnode_property_get_reference_args(const struct fwnode_handle *fwnode, const char *prop,
						  const char *nargs_prop, unsigned int nargs, unsigned int index,
						  struct fwnode_reference_args *args)
{
	if (!fwnode_valid(fwnode))
		return -ENOENT;
	int ret = call_int<&fwnode_operations::get_reference_args>(fwnode, prop, nargs_prop, nargs, index, args);
	if (ret == 0)
		return ret;
	if (!fwnode_valid(fwnode->secondary))
		return ret;
	return call_int<&fwnode_operations::get_reference_args>(fwnode->secondary, prop, nargs_prop, nargs, index,
								args);
}

extern "C" struct fwnode_handle *fwnode_find_reference(const struct fwnode_handle *fwnode, const char *name,
						       unsigned int index)
{
	struct fwnode_reference_args args;
	int ret = fwnode_property_get_reference_args(fwnode, name, nullptr, 0, index, &args);
	return ret ? (struct fwnode_handle *)ERR_PTR(ret) : args.fwnode;
}

/* Node navigation */

extern "C" const char *fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return call_or<&fwnode_operations::get_name, const char *>(nullptr, fwnode);
}

extern "C" const char *fwnode_get_name_prefix(const struct fwnode_handle *fwnode)
{
	return call_or<&fwnode_operations::get_name_prefix, const char *>(nullptr, fwnode);
}

extern "C" struct fwnode_handle *fwnode_handle_get(struct fwnode_handle *fwnode)
{
	if (!has_op<&fwnode_operations::get>(fwnode))
		return fwnode;
	return fwnode->ops->get(fwnode);
}

extern "C" void fwnode_handle_put(struct fwnode_handle *fwnode)
{
	if (has_op<&fwnode_operations::put>(fwnode))
		fwnode->ops->put(fwnode);
}

extern "C" bool fwnode_device_is_available(const struct fwnode_handle *fwnode)
{
	if (!fwnode_valid(fwnode))
		return false;
	if (!has_op<&fwnode_operations::device_is_available>(fwnode))
		return true;
	return fwnode->ops->device_is_available(fwnode);
}

extern "C" struct fwnode_handle *fwnode_get_parent(const struct fwnode_handle *fwnode)
{
	return call_ptr<&fwnode_operations::get_parent>(fwnode);
}

extern "C" struct fwnode_handle *fwnode_get_next_parent(struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent = fwnode_get_parent(fwnode);
	fwnode_handle_put(fwnode);
	return parent;
}

extern "C" unsigned int fwnode_count_parents(const struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent;
	unsigned int count = 0;
	fwnode_for_each_parent_node(fwnode, parent)
		count++;
	return count;
}

extern "C" struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwnode, unsigned int depth)
{
	struct fwnode_handle *parent;
	if (depth == 0)
		return fwnode_handle_get(fwnode);
	fwnode_for_each_parent_node(fwnode, parent)
		if (--depth == 0)
			return parent;
	return nullptr;
}

extern "C" struct device *fwnode_get_next_parent_dev(const struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent;
	fwnode_for_each_parent_node(fwnode, parent) {
		struct device *dev = get_device(parent->dev);
		if (dev) {
			fwnode_handle_put(parent);
			return dev;
		}
	}
	return nullptr;
}

extern "C" bool fwnode_is_ancestor_of(const struct fwnode_handle *ancestor, const struct fwnode_handle *child)
{
	struct fwnode_handle *parent;
	if (!fwnode_valid(ancestor))
		return false;
	if (child == ancestor)
		return true;
	fwnode_for_each_parent_node(child, parent) {
		if (parent == ancestor) {
			fwnode_handle_put(parent);
			return true;
		}
	}
	return false;
}

extern "C" struct fwnode_handle *fwnode_get_next_child_node(const struct fwnode_handle *fwnode,
							    struct fwnode_handle *child)
{
	return call_ptr<&fwnode_operations::get_next_child_node>(fwnode, child);
}

extern "C" struct fwnode_handle *fwnode_get_next_available_child_node(const struct fwnode_handle *fwnode,
								      struct fwnode_handle *child)
{
	struct fwnode_handle *next_child = child;
	if (!fwnode_valid(fwnode))
		return nullptr;
	do {
		next_child = fwnode_get_next_child_node(fwnode, next_child);
		if (!next_child)
			return nullptr;
	} while (!fwnode_device_is_available(next_child));
	return next_child;
}

extern "C" struct fwnode_handle *fwnode_get_named_child_node(const struct fwnode_handle *fwnode,
							     const char *childname)
{
	return call_ptr<&fwnode_operations::get_named_child_node>(fwnode, childname);
}

extern "C" struct fwnode_handle *device_get_next_child_node(const struct device *dev, struct fwnode_handle *child)
{
	const struct fwnode_handle *fwnode = dev_fwnode(dev);
	if (!fwnode_valid(fwnode))
		return nullptr;

	/*
	 * Primary children first, then the secondary's. A child of the
	 * secondary is not handed to the primary, which would start again
	 * from its first child, and the secondary starts from its first.
	 */
	bool in_primary = !child;
	if (child) {
		struct fwnode_handle *parent = fwnode_get_parent(child);
		in_primary = parent == fwnode;
		fwnode_handle_put(parent);
	}
	if (in_primary) {
		struct fwnode_handle *next = fwnode_get_next_child_node(fwnode, child);
		if (next)
			return next;
		child = nullptr;
	}
	return fwnode_get_next_child_node(fwnode->secondary, child);
}

extern "C" unsigned int device_get_child_node_count(const struct device *dev)
{
	struct fwnode_handle *child;
	unsigned int count = 0;
	device_for_each_child_node(dev, child)
		count++;
	return count;
}

extern "C" struct fwnode_handle *device_get_named_child_node(const struct device *dev, const char *childname)
{
	return fwnode_get_named_child_node(dev_fwnode(dev), childname);
}

/* Device-level queries */

extern "C" const void *device_get_match_data(const struct device *dev)
{
	return call_or<&fwnode_operations::device_get_match_data, const void *>(nullptr, dev_fwnode(dev), dev);
}

extern "C" bool device_dma_supported(const struct device *dev)
{
	return call_bool<&fwnode_operations::device_dma_supported>(dev_fwnode(dev));
}

extern "C" enum dev_dma_attr device_get_dma_attr(const struct device *dev)
{
	return call_or<&fwnode_operations::device_get_dma_attr, enum dev_dma_attr>(DEV_DMA_NOT_SUPPORTED,
										   dev_fwnode(dev));
}

extern "C" void *fwnode_iomap(struct fwnode_handle *fwnode, int index)
{
	return call_or<&fwnode_operations::iomap, void *>(nullptr, fwnode, index);
}

extern "C" int fwnode_irq_get(const struct fwnode_handle *fwnode, unsigned int index)
{
	int ret = call_int<&fwnode_operations::irq_get>(fwnode, index);
	// Interrupt number 0 is never valid.
	if (ret == 0)
		ret = -EINVAL;
	return ret;
}

extern "C" int fwnode_irq_get_byname(const struct fwnode_handle *fwnode, const char *name)
{
	if (!name)
		return -EINVAL;
	int index = fwnode_property_match_string(fwnode, "interrupt-names", name);
	if (index < 0)
		return index;
	return fwnode_irq_get(fwnode, (unsigned int)index);
}

static constexpr const char *phy_mode_names[PHY_INTERFACE_MODE_MAX] = {
	"", "internal", "mii", "gmii", "sgmii", "tbi", "rev-mii", "rmii", "rev-rmii", "rgmii", "rgmii-id",
	"rgmii-rxid", "rgmii-txid", "rtbi", "smii", "xgmii", "xlgmii", "moca", "qsgmii", "trgmii", "100base-x",
	"1000base-x", "2500base-x", "5gbase-r", "rxaui", "xaui", "10gbase-r", "25gbase-r", "usxgmii", "10gbase-kr",
	"qusgmii", "1000base-kx",
};

extern "C" int fwnode_get_phy_mode(const struct fwnode_handle *fwnode)
{
	const char *pm;
	int err = fwnode_property_read_string(fwnode, "phy-mode", &pm);
	if (err < 0)
		err = fwnode_property_read_string(fwnode, "phy-connection-type", &pm);
	if (err < 0)
		return err;
	for (int i = 0; i < PHY_INTERFACE_MODE_MAX; i++)
		if (!strcasecmp(pm, phy_mode_names[i]))
			return i;
	return -ENODEV;
}

extern "C" int device_get_phy_mode(struct device *dev)
{
	return fwnode_get_phy_mode(dev_fwnode(dev));
}

/* Graph */

extern "C" struct fwnode_handle *fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
								struct fwnode_handle *prev)
{
	struct fwnode_handle *ep, *port_parent = nullptr;
	const struct fwnode_handle *parent;

	// Iteration that moved into the secondary stays there.
	if (prev) {
		port_parent = fwnode_graph_get_port_parent(prev);
		parent = port_parent;
	} else {
		parent = fwnode;
	}
	if (!fwnode_valid(parent))
		return nullptr;

	ep = call_ptr<&fwnode_operations::graph_get_next_endpoint>(parent, prev);
	if (!ep)
		ep = fwnode_graph_get_next_endpoint(parent->secondary, nullptr);
	fwnode_handle_put(port_parent);
	return ep;
}

extern "C" struct fwnode_handle *fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode)
{
	return call_ptr<&fwnode_operations::graph_get_remote_endpoint>(fwnode);
}

extern "C" struct fwnode_handle *fwnode_graph_get_port_parent(const struct fwnode_handle *endpoint)
{
	struct fwnode_handle *port = fwnode_get_parent(endpoint);
	struct fwnode_handle *parent = call_ptr<&fwnode_operations::graph_get_port_parent>(port);
	fwnode_handle_put(port);
	return parent;
}

extern "C" struct fwnode_handle *fwnode_graph_get_remote_port_parent(const struct fwnode_handle *fwnode)
{
	struct fwnode_handle *endpoint = fwnode_graph_get_remote_endpoint(fwnode);
	struct fwnode_handle *parent = fwnode_graph_get_port_parent(endpoint);
	fwnode_handle_put(endpoint);
	return parent;
}

extern "C" struct fwnode_handle *fwnode_graph_get_remote_port(const struct fwnode_handle *fwnode)
{
	return fwnode_get_next_parent(fwnode_graph_get_remote_endpoint(fwnode));
}

extern "C" int fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint)
{
	memset(endpoint, 0, sizeof(*endpoint));
	return call_int<&fwnode_operations::graph_parse_endpoint>(fwnode, endpoint);
}

static bool fwnode_graph_remote_available(struct fwnode_handle *ep)
{
	struct fwnode_handle *dev_node = fwnode_graph_get_remote_port_parent(ep);
	bool available = fwnode_device_is_available(dev_node);
	fwnode_handle_put(dev_node);
	return available;
}

extern "C" struct fwnode_handle *fwnode_graph_get_endpoint_by_id(const struct fwnode_handle *fwnode, u32 port,
								 u32 endpoint, unsigned long flags)
{
	struct fwnode_handle *ep, *best_ep = nullptr;
	unsigned int best_ep_id = 0;
	bool endpoint_next = flags & GRAPH_EP_ACCEPT_NEXT;
	bool enabled_only = !(flags & GRAPH_EP_ANY_REMOTE);

	fwnode_graph_for_each_endpoint(fwnode, ep) {
		struct fwnode_endpoint fwnode_ep = {};
		if (enabled_only && !fwnode_graph_remote_available(ep))
			continue;
		if (fwnode_graph_parse_endpoint(ep, &fwnode_ep) < 0)
			continue;
		if (fwnode_ep.port != port)
			continue;
		if (fwnode_ep.id == endpoint) {
			fwnode_handle_put(best_ep);
			return ep;
		}
		if (!endpoint_next)
			continue;
		// Keep the closest id above the requested one; equal ids go to the later endpoint.
		if (fwnode_ep.id < endpoint || (best_ep && best_ep_id < fwnode_ep.id))
			continue;
		fwnode_handle_put(best_ep);
		best_ep = fwnode_handle_get(ep);
		best_ep_id = fwnode_ep.id;
	}
	return best_ep;
}

extern "C" unsigned int fwnode_graph_get_endpoint_count(const struct fwnode_handle *fwnode, unsigned long flags)
{
	struct fwnode_handle *ep;
	unsigned int count = 0;
	fwnode_graph_for_each_endpoint(fwnode, ep)
		if ((flags & GRAPH_EP_ANY_REMOTE) || fwnode_graph_remote_available(ep))
			count++;
	return count;
}

/* Connections */

static unsigned int fwnode_graph_devcon_matches(const struct fwnode_handle *fwnode, const char *con_id, void *data,
						devcon_match_fn_t match, void **matches, unsigned int matches_len)
{
	struct fwnode_handle *node, *ep;
	unsigned int count = 0;

	fwnode_graph_for_each_endpoint(fwnode, ep) {
		if (matches && count >= matches_len) {
			fwnode_handle_put(ep);
			break;
		}
		node = fwnode_graph_get_remote_port_parent(ep);
		if (!fwnode_device_is_available(node)) {
			fwnode_handle_put(node);
			continue;
		}
		void *ret = match(node, con_id, data);
		fwnode_handle_put(node);
		if (ret) {
			if (matches)
				matches[count] = ret;
			count++;
		}
	}
	return count;
}

static unsigned int fwnode_devcon_matches(const struct fwnode_handle *fwnode, const char *con_id, void *data,
					  devcon_match_fn_t match, void **matches, unsigned int matches_len)
{
	unsigned int count = 0;

	// The connection id names the reference property: without one there is none.
	if (!con_id)
		return 0;
	for (unsigned int i = 0;; i++) {
		if (matches && count >= matches_len)
			break;
		struct fwnode_handle *node = fwnode_find_reference(fwnode, con_id, i);
		if (IS_ERR(node))
			break;
		void *ret = match(node, nullptr, data);
		fwnode_handle_put(node);
		if (ret) {
			if (matches)
				matches[count] = ret;
			count++;
		}
	}
	return count;
}

extern "C" void *fwnode_connection_find_match(const struct fwnode_handle *fwnode, const char *con_id, void *data,
					      devcon_match_fn_t match)
{
	void *ret;
	if (!fwnode || !match)
		return nullptr;
	if (fwnode_graph_devcon_matches(fwnode, con_id, data, match, &ret, 1))
		return ret;
	return fwnode_devcon_matches(fwnode, con_id, data, match, &ret, 1) ? ret : nullptr;
}

extern "C" int fwnode_connection_find_matches(const struct fwnode_handle *fwnode, const char *con_id, void *data,
					      devcon_match_fn_t match, void **matches, unsigned int matches_len)
{
	if (!fwnode || !match)
		return -EINVAL;
	unsigned int count_graph = fwnode_graph_devcon_matches(fwnode, con_id, data, match, matches, matches_len);
	if (matches) {
		matches += count_graph;
		matches_len -= count_graph;
	}
	unsigned int count_ref = fwnode_devcon_matches(fwnode, con_id, data, match, matches, matches_len);
	return (int)(count_graph + count_ref);
}
