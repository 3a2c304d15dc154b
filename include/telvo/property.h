#pragma once
/*
 * Unified device-property API: drivers read integers, strings, references
 * and graph connections of their firmware node without knowing which
 * description source (device tree, software nodes) provided it.
 */
#include <telvo/types.h>
#include <telvo/fwnode.h>

struct device;
struct software_node;

// Graph lookup flags of fwnode_graph_get_endpoint_by_id/_count.
#define FWNODE_GRAPH_ENDPOINT_NEXT (1UL << 0)
#define FWNODE_GRAPH_DEVICE_DISABLED (1UL << 1)
#define GRAPH_EP_ACCEPT_NEXT FWNODE_GRAPH_ENDPOINT_NEXT
#define GRAPH_EP_ANY_REMOTE FWNODE_GRAPH_DEVICE_DISABLED

// Interface modes named by "phy-mode", by index (the network layer's values).
typedef enum {
	PHY_INTERFACE_MODE_NA,
	PHY_INTERFACE_MODE_INTERNAL,
	PHY_INTERFACE_MODE_MII,
	PHY_INTERFACE_MODE_GMII,
	PHY_INTERFACE_MODE_SGMII,
	PHY_INTERFACE_MODE_TBI,
	PHY_INTERFACE_MODE_REVMII,
	PHY_INTERFACE_MODE_RMII,
	PHY_INTERFACE_MODE_REVRMII,
	PHY_INTERFACE_MODE_RGMII,
	PHY_INTERFACE_MODE_RGMII_ID,
	PHY_INTERFACE_MODE_RGMII_RXID,
	PHY_INTERFACE_MODE_RGMII_TXID,
	PHY_INTERFACE_MODE_RTBI,
	PHY_INTERFACE_MODE_SMII,
	PHY_INTERFACE_MODE_XGMII,
	PHY_INTERFACE_MODE_XLGMII,
	PHY_INTERFACE_MODE_MOCA,
	PHY_INTERFACE_MODE_QSGMII,
	PHY_INTERFACE_MODE_TRGMII,
	PHY_INTERFACE_MODE_100BASEX,
	PHY_INTERFACE_MODE_1000BASEX,
	PHY_INTERFACE_MODE_2500BASEX,
	PHY_INTERFACE_MODE_5GBASER,
	PHY_INTERFACE_MODE_RXAUI,
	PHY_INTERFACE_MODE_XAUI,
	PHY_INTERFACE_MODE_10GBASER,
	PHY_INTERFACE_MODE_25GBASER,
	PHY_INTERFACE_MODE_USXGMII,
	PHY_INTERFACE_MODE_10GKR,
	PHY_INTERFACE_MODE_QUSGMII,
	PHY_INTERFACE_MODE_1000BASEKX,
	PHY_INTERFACE_MODE_MAX,
} phy_interface_t;

// Connection search callback: non-NULL means the candidate matches.
typedef void *(*devcon_match_fn_t)(const struct fwnode_handle *fwnode, const char *id, void *data);

struct property_entry;

extern "C" {
int device_create_managed_software_node(struct device *dev, const struct property_entry *properties,
					const struct software_node *parent);
struct fwnode_handle *__dev_fwnode(struct device *dev);
const struct fwnode_handle *__dev_fwnode_const(const struct device *dev);

bool fwnode_property_present(const struct fwnode_handle *fwnode, const char *propname);
int fwnode_property_read_u8_array(const struct fwnode_handle *fwnode, const char *propname, u8 *val, size_t nval);
int fwnode_property_read_u16_array(const struct fwnode_handle *fwnode, const char *propname, u16 *val, size_t nval);
int fwnode_property_read_u32_array(const struct fwnode_handle *fwnode, const char *propname, u32 *val, size_t nval);
int fwnode_property_read_u64_array(const struct fwnode_handle *fwnode, const char *propname, u64 *val, size_t nval);
int fwnode_property_read_string_array(const struct fwnode_handle *fwnode, const char *propname,
				      const char **val, size_t nval);
int fwnode_property_read_string(const struct fwnode_handle *fwnode, const char *propname, const char **val);
int fwnode_property_match_string(const struct fwnode_handle *fwnode, const char *propname, const char *string);
int fwnode_property_get_reference_args(const struct fwnode_handle *fwnode, const char *prop,
				       const char *nargs_prop, unsigned int nargs, unsigned int index,
				       struct fwnode_reference_args *args);
struct fwnode_handle *fwnode_find_reference(const struct fwnode_handle *fwnode, const char *name,
					    unsigned int index);

bool device_property_present(const struct device *dev, const char *propname);
int device_property_read_u8_array(const struct device *dev, const char *propname, u8 *val, size_t nval);
int device_property_read_u16_array(const struct device *dev, const char *propname, u16 *val, size_t nval);
int device_property_read_u32_array(const struct device *dev, const char *propname, u32 *val, size_t nval);
int device_property_read_u64_array(const struct device *dev, const char *propname, u64 *val, size_t nval);
int device_property_read_string_array(const struct device *dev, const char *propname, const char **val,
				      size_t nval);
int device_property_read_string(const struct device *dev, const char *propname, const char **val);
int device_property_match_string(const struct device *dev, const char *propname, const char *string);

const char *fwnode_get_name(const struct fwnode_handle *fwnode);
const char *fwnode_get_name_prefix(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_handle_get(struct fwnode_handle *fwnode);
void fwnode_handle_put(struct fwnode_handle *fwnode);
bool fwnode_device_is_available(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_get_parent(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_get_next_parent(struct fwnode_handle *fwnode);
unsigned int fwnode_count_parents(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwnode, unsigned int depth);
struct device *fwnode_get_next_parent_dev(const struct fwnode_handle *fwnode);
bool fwnode_is_ancestor_of(const struct fwnode_handle *ancestor, const struct fwnode_handle *child);
struct fwnode_handle *fwnode_get_next_child_node(const struct fwnode_handle *fwnode, struct fwnode_handle *child);
struct fwnode_handle *fwnode_get_next_available_child_node(const struct fwnode_handle *fwnode,
							   struct fwnode_handle *child);
struct fwnode_handle *fwnode_get_named_child_node(const struct fwnode_handle *fwnode, const char *childname);
struct fwnode_handle *device_get_next_child_node(const struct device *dev, struct fwnode_handle *child);
unsigned int device_get_child_node_count(const struct device *dev);
struct fwnode_handle *device_get_named_child_node(const struct device *dev, const char *childname);

const void *device_get_match_data(const struct device *dev);
bool device_dma_supported(const struct device *dev);
enum dev_dma_attr device_get_dma_attr(const struct device *dev);
void *fwnode_iomap(struct fwnode_handle *fwnode, int index);
int fwnode_irq_get(const struct fwnode_handle *fwnode, unsigned int index);
int fwnode_irq_get_byname(const struct fwnode_handle *fwnode, const char *name);
int fwnode_get_phy_mode(const struct fwnode_handle *fwnode);
int device_get_phy_mode(struct device *dev);

struct fwnode_handle *fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
						     struct fwnode_handle *prev);
struct fwnode_handle *fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_port_parent(const struct fwnode_handle *endpoint);
struct fwnode_handle *fwnode_graph_get_remote_port_parent(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_remote_port(const struct fwnode_handle *fwnode);
int fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint);
struct fwnode_handle *fwnode_graph_get_endpoint_by_id(const struct fwnode_handle *fwnode, u32 port,
						      u32 endpoint, unsigned long flags);
unsigned int fwnode_graph_get_endpoint_count(const struct fwnode_handle *fwnode, unsigned long flags);

void *fwnode_connection_find_match(const struct fwnode_handle *fwnode, const char *con_id, void *data,
				   devcon_match_fn_t match);
int fwnode_connection_find_matches(const struct fwnode_handle *fwnode, const char *con_id, void *data,
				   devcon_match_fn_t match, void **matches, unsigned int matches_len);
}

static inline struct fwnode_handle *dev_fwnode(struct device *dev) { return __dev_fwnode(dev); }
static inline const struct fwnode_handle *dev_fwnode(const struct device *dev) { return __dev_fwnode_const(dev); }

static inline int fwnode_property_read_u8(const struct fwnode_handle *fwnode, const char *propname, u8 *val)
{
	return fwnode_property_read_u8_array(fwnode, propname, val, 1);
}
static inline int fwnode_property_read_u16(const struct fwnode_handle *fwnode, const char *propname, u16 *val)
{
	return fwnode_property_read_u16_array(fwnode, propname, val, 1);
}
static inline int fwnode_property_read_u32(const struct fwnode_handle *fwnode, const char *propname, u32 *val)
{
	return fwnode_property_read_u32_array(fwnode, propname, val, 1);
}
static inline int fwnode_property_read_u64(const struct fwnode_handle *fwnode, const char *propname, u64 *val)
{
	return fwnode_property_read_u64_array(fwnode, propname, val, 1);
}
static inline int fwnode_property_count_u32(const struct fwnode_handle *fwnode, const char *propname)
{
	return fwnode_property_read_u32_array(fwnode, propname, nullptr, 0);
}
static inline int fwnode_property_string_array_count(const struct fwnode_handle *fwnode, const char *propname)
{
	return fwnode_property_read_string_array(fwnode, propname, nullptr, 0);
}
static inline bool fwnode_property_read_bool(const struct fwnode_handle *fwnode, const char *propname)
{
	return fwnode_property_present(fwnode, propname);
}
static inline int device_property_read_u32(const struct device *dev, const char *propname, u32 *val)
{
	return device_property_read_u32_array(dev, propname, val, 1);
}
static inline int device_property_count_u32(const struct device *dev, const char *propname)
{
	return device_property_read_u32_array(dev, propname, nullptr, 0);
}
static inline bool device_property_read_bool(const struct device *dev, const char *propname)
{
	return device_property_present(dev, propname);
}

#define fwnode_for_each_child_node(fwnode, child) \
	for (child = fwnode_get_next_child_node(fwnode, nullptr); child; child = fwnode_get_next_child_node(fwnode, child))
#define fwnode_for_each_available_child_node(fwnode, child)                         \
	for (child = fwnode_get_next_available_child_node(fwnode, nullptr); child; \
	     child = fwnode_get_next_available_child_node(fwnode, child))
#define device_for_each_child_node(dev, child) \
	for (child = device_get_next_child_node(dev, nullptr); child; child = device_get_next_child_node(dev, child))
#define fwnode_graph_for_each_endpoint(fwnode, child)                          \
	for (child = fwnode_graph_get_next_endpoint(fwnode, nullptr); child;   \
	     child = fwnode_graph_get_next_endpoint(fwnode, child))

/*
 * Software nodes: device descriptions built by kernel code, read through
 * the same API as the device tree.
 */
enum dev_prop_type {
	DEV_PROP_U8,
	DEV_PROP_U16,
	DEV_PROP_U32,
	DEV_PROP_U64,
	DEV_PROP_STRING,
	DEV_PROP_REF,
};

struct software_node_ref_args {
	const struct software_node *node;
	unsigned int nargs;
	u64 args[NR_FWNODE_REFERENCE_ARGS];
};

// Arrays of entries end with one whose name is NULL.
struct property_entry {
	const char *name;
	size_t length;
	bool is_inline;
	enum dev_prop_type type;
	union {
		const void *pointer;
		union {
			u8 u8_data[sizeof(u64) / sizeof(u8)];
			u16 u16_data[sizeof(u64) / sizeof(u16)];
			u32 u32_data[sizeof(u64) / sizeof(u32)];
			u64 u64_data[sizeof(u64) / sizeof(u64)];
			const char *str[sizeof(u64) / sizeof(char *)];
		} value;
	};
};

struct software_node {
	const char *name;
	const struct software_node *parent;
	const struct property_entry *properties;
};

extern "C" {
extern const struct fwnode_operations software_node_ops;

bool is_software_node(const struct fwnode_handle *fwnode);
const struct software_node *to_software_node(const struct fwnode_handle *fwnode);
struct fwnode_handle *software_node_fwnode(const struct software_node *node);
const struct software_node *software_node_find_by_name(const struct software_node *parent, const char *name);

struct property_entry *property_entries_dup(const struct property_entry *properties);
void property_entries_free(const struct property_entry *properties);

[[nodiscard]] int software_node_register_nodes(const struct software_node *nodes);
void software_node_unregister_nodes(const struct software_node *nodes);
[[nodiscard]] int software_node_register_node_group(const struct software_node **node_group);
void software_node_unregister_node_group(const struct software_node **node_group);
[[nodiscard]] int software_node_register(const struct software_node *node);
void software_node_unregister(const struct software_node *node);

struct fwnode_handle *fwnode_create_software_node(const struct property_entry *properties,
						  const struct fwnode_handle *parent);
void fwnode_remove_software_node(struct fwnode_handle *fwnode);

[[nodiscard]] int device_add_software_node(struct device *dev, const struct software_node *node);
void device_remove_software_node(struct device *dev);
// The device core's calls when a device is added and deleted.
void software_node_notify(struct device *dev);
void software_node_notify_remove(struct device *dev);
int software_node_init(void);
}

