#pragma once
/*
 * The live device tree: nodes and properties built from the boot loader's
 * flattened blob, lookups, matching, property readers, phandle references,
 * aliases and the port/endpoint graph.
 */
#include <telvo/types.h>
#include <telvo/kernel.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/fwnode.h>
#include <telvo/kobject.h>
#include <telvo/sysfs.h>
#include <telvo/list.h>
#include <telvo/spinlock.h>
#include <telvo/mutex.h>
#include <telvo/mod_devicetable.h>

typedef u32 phandle;
typedef u32 ihandle;

struct property {
	char *name;
	int length;
	void *value;
	struct property *next;
	struct bin_attribute attr;
};

struct device_node {
	const char *name;
	u32 phandle;
	const char *full_name;
	struct fwnode_handle fwnode;
	struct property *properties;
	struct property *deadprops;
	struct device_node *parent;
	struct device_node *child;
	struct device_node *sibling;
	struct kobject kobj;
	unsigned long _flags;
	void *data;
};

// Bits of device_node._flags.
#define OF_DYNAMIC 1
#define OF_DETACHED 2
#define OF_POPULATED 3
#define OF_POPULATED_BUS 4
#define OF_NODE_DETACHED OF_DETACHED
#define OF_NODE_DEVICE_CREATED OF_POPULATED
#define OF_NODE_CHILDREN_CREATED OF_POPULATED_BUS

#define MAX_PHANDLE_ARGS 16
struct of_phandle_args {
	struct device_node *np;
	int args_count;
	u32 args[MAX_PHANDLE_ARGS];
};

struct of_phandle_iterator {
	const char *cells_name;
	int cell_count;
	const struct device_node *parent;
	const __be32 *list_end;
	const __be32 *phandle_end;
	const __be32 *cur;
	u32 cur_count;
	u32 phandle;
	struct device_node *node;
};

struct of_endpoint {
	unsigned int port;
	unsigned int id;
	const struct device_node *local_node;
};

// Default cell counts when a node names none.
#define OF_ROOT_NODE_ADDR_CELLS_DEFAULT 1
#define OF_ROOT_NODE_SIZE_CELLS_DEFAULT 1

extern "C" {
extern struct device_node *of_root;
extern struct device_node *of_chosen;
extern struct device_node *of_aliases;
extern struct device_node *of_stdout;
extern const char *of_stdout_options;
extern raw_spinlock_t devtree_lock;
extern struct mutex of_mutex;
extern struct list_head aliases_lookup;
extern const struct fwnode_operations of_fwnode_ops;
extern const struct kobj_type of_node_ktype;
}

static inline bool is_of_node(const struct fwnode_handle *fwnode)
{
	return !IS_ERR_OR_NULL(fwnode) && fwnode->ops == &of_fwnode_ops;
}

static inline struct device_node *to_of_node(const struct fwnode_handle *fwnode)
{
	return is_of_node(fwnode) ? container_of(const_cast<struct fwnode_handle *>(fwnode), struct device_node, fwnode)
				  : nullptr;
}

static inline struct fwnode_handle *of_fwnode_handle(const struct device_node *np)
{
	return np ? const_cast<struct fwnode_handle *>(&np->fwnode) : nullptr;
}
#define of_node_to_fwnode(np) of_fwnode_handle(np)

static inline void of_node_init(struct device_node *node)
{
	kobject_init(&node->kobj, &of_node_ktype);
	fwnode_init(&node->fwnode, &of_fwnode_ops);
}

// Nodes are never freed, so references are not counted.
static inline struct device_node *of_node_get(struct device_node *node) { return node; }
static inline const struct device_node *of_node_get(const struct device_node *node) { return node; }
static inline void of_node_put(const struct device_node *node) {}

static inline bool of_node_check_flag(const struct device_node *n, unsigned long flag)
{
	return (__atomic_load_n(&n->_flags, __ATOMIC_RELAXED) >> flag) & 1;
}
static inline int of_node_test_and_set_flag(struct device_node *n, unsigned long flag)
{
	return (__atomic_fetch_or(&n->_flags, 1UL << flag, __ATOMIC_SEQ_CST) >> flag) & 1;
}
static inline void of_node_set_flag(struct device_node *n, unsigned long flag)
{
	__atomic_fetch_or(&n->_flags, 1UL << flag, __ATOMIC_SEQ_CST);
}
static inline void of_node_clear_flag(struct device_node *n, unsigned long flag)
{
	__atomic_fetch_and(&n->_flags, ~(1UL << flag), __ATOMIC_SEQ_CST);
}

static inline const char *of_node_full_name(const struct device_node *np)
{
	return np ? np->full_name : "<no-node>";
}

static inline bool of_have_populated_dt(void) { return of_root != nullptr; }

static inline u64 of_read_number(const __be32 *cell, int size)
{
	u64 r = 0;
	for (; size > 0; size--, cell++)
		r = (r << 32) | __builtin_bswap32(*cell);
	return r;
}

static inline unsigned long of_read_ulong(const __be32 *cell, int size)
{
	return (unsigned long)of_read_number(cell, size);
}

extern "C" {
// Tree walking and lookups.
struct device_node *of_get_parent(const struct device_node *node);
struct device_node *of_get_next_parent(struct device_node *node);
struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev);
struct device_node *of_get_next_available_child(const struct device_node *node, struct device_node *prev);
struct device_node *of_get_child_by_name(const struct device_node *node, const char *name);
struct device_node *of_get_compatible_child(const struct device_node *parent, const char *compatible);
struct device_node *__of_find_all_nodes(struct device_node *prev);
struct device_node *of_find_all_nodes(struct device_node *prev);

bool of_node_name_eq(const struct device_node *np, const char *name);
bool of_node_name_prefix(const struct device_node *np, const char *prefix);
struct property *__of_find_property(const struct device_node *np, const char *name, int *lenp);
struct property *of_find_property(const struct device_node *np, const char *name, int *lenp);
const void *__of_get_property(const struct device_node *np, const char *name, int *lenp);
const void *of_get_property(const struct device_node *np, const char *name, int *lenp);
bool __of_node_is_type(const struct device_node *np, const char *type);

bool __of_device_is_available(const struct device_node *device);
bool of_device_is_available(const struct device_node *device);
int __of_device_is_compatible(const struct device_node *device, const char *compat, const char *type,
			      const char *name);
int of_device_is_compatible(const struct device_node *device, const char *compat);
int of_device_compatible_match(const struct device_node *device, const char *const *compat);
int of_machine_is_compatible(const char *compat);
const struct of_device_id *__of_match_node(const struct of_device_id *matches, const struct device_node *node);
const struct of_device_id *of_match_node(const struct of_device_id *matches, const struct device_node *node);

struct device_node *of_find_node_by_name(struct device_node *from, const char *name);
struct device_node *of_find_node_by_type(struct device_node *from, const char *type);
struct device_node *of_find_compatible_node(struct device_node *from, const char *type, const char *compat);
struct device_node *of_find_node_with_property(struct device_node *from, const char *prop_name);
struct device_node *of_find_matching_node_and_match(struct device_node *from, const struct of_device_id *matches,
						    const struct of_device_id **match);
struct device_node *of_find_node_by_phandle(phandle handle);
void __of_phandle_cache_inv_entry(phandle handle);
struct device_node *of_find_node_opts_by_path(const char *path, const char **opts);
struct device_node *__of_find_node_by_full_path(struct device_node *node, const char *path);

int of_bus_n_addr_cells(const struct device_node *np);
int of_bus_n_size_cells(const struct device_node *np);
int of_n_addr_cells(const struct device_node *np);
int of_n_size_cells(const struct device_node *np);

int __of_add_property(struct device_node *np, struct property *prop);
int of_add_property(struct device_node *np, struct property *prop);
int __of_remove_property(struct device_node *np, struct property *prop);
int of_remove_property(struct device_node *np, struct property *prop);
int __of_update_property(struct device_node *np, struct property *newprop, struct property **oldprop);
int of_update_property(struct device_node *np, struct property *newprop);

// Phandle references, id maps, aliases and the chosen node.
int of_phandle_iterator_init(struct of_phandle_iterator *it, const struct device_node *np, const char *list_name,
			     const char *cells_name, int cell_count);
int of_phandle_iterator_next(struct of_phandle_iterator *it);
int of_phandle_iterator_args(struct of_phandle_iterator *it, u32 *args, int size);
int __of_parse_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name,
				 int cell_count, int index, struct of_phandle_args *out_args);
int of_count_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name);
void of_print_phandle_args(const char *msg, const struct of_phandle_args *args);
int of_parse_phandle_with_args_map(const struct device_node *np, const char *list_name, const char *stem_name,
				   int index, struct of_phandle_args *out_args);
int of_map_id(struct device_node *np, u32 id, const char *map_name, const char *map_mask_name,
	      struct device_node **target, u32 *id_out);
void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align));
int of_alias_get_id(struct device_node *np, const char *stem);
int of_alias_get_highest_id(const char *stem);
bool of_console_check(struct device_node *dn, char *name, int index);

// Property readers.
const void *of_find_property_value_of_size(const struct device_node *np, const char *propname, u32 min, u32 max,
					   size_t *len);
int of_property_count_elems_of_size(const struct device_node *np, const char *propname, int elem_size);
int of_property_read_u32_index(const struct device_node *np, const char *propname, u32 index, u32 *out_value);
int of_property_read_u64_index(const struct device_node *np, const char *propname, u32 index, u64 *out_value);
int of_property_read_variable_u8_array(const struct device_node *np, const char *propname, u8 *out_values,
				       size_t sz_min, size_t sz_max);
int of_property_read_variable_u16_array(const struct device_node *np, const char *propname, u16 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_variable_u32_array(const struct device_node *np, const char *propname, u32 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_variable_u64_array(const struct device_node *np, const char *propname, u64 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_u64(const struct device_node *np, const char *propname, u64 *out_value);
int of_property_read_string(const struct device_node *np, const char *propname, const char **out_string);
int of_property_match_string(const struct device_node *np, const char *propname, const char *string);
int of_property_read_string_helper(const struct device_node *np, const char *propname, const char **out_strs,
				   size_t sz, int skip);
const __be32 *of_prop_next_u32(const struct property *prop, const __be32 *cur, u32 *pu);
const char *of_prop_next_string(const struct property *prop, const char *cur);
bool of_device_is_big_endian(const struct device_node *device);

// The port/endpoint graph.
bool of_graph_is_present(const struct device_node *node);
int of_graph_parse_endpoint(const struct device_node *node, struct of_endpoint *endpoint);
struct device_node *of_graph_get_port_by_id(struct device_node *parent, u32 id);
struct device_node *of_graph_get_next_endpoint(const struct device_node *parent, struct device_node *prev);
struct device_node *of_graph_get_endpoint_by_regs(const struct device_node *parent, int port_reg, int reg);
unsigned int of_graph_get_endpoint_count(const struct device_node *np);
struct device_node *of_graph_get_remote_endpoint(const struct device_node *node);
struct device_node *of_graph_get_port_parent(struct device_node *node);
struct device_node *of_graph_get_remote_port_parent(const struct device_node *node);
struct device_node *of_graph_get_remote_port(const struct device_node *node);
struct device_node *of_graph_get_remote_node(const struct device_node *node, u32 port, u32 endpoint);
}

// Letter case is ignored in compatible strings, never in names.
static inline int of_compat_cmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
		if (ca >= 'A' && ca <= 'Z')
			ca += 'a' - 'A';
		if (cb >= 'A' && cb <= 'Z')
			cb += 'a' - 'A';
		if (ca != cb)
			return ca < cb ? -1 : 1;
		if (!ca)
			return 0;
	}
}

static inline struct device_node *of_find_node_by_path(const char *path)
{
	return of_find_node_opts_by_path(path, nullptr);
}

static inline struct device_node *of_find_matching_node(struct device_node *from, const struct of_device_id *matches)
{
	return of_find_matching_node_and_match(from, matches, nullptr);
}

static inline struct device_node *of_parse_phandle(const struct device_node *np, const char *phandle_name, int index)
{
	struct of_phandle_args args;
	if (__of_parse_phandle_with_args(np, phandle_name, nullptr, 0, index, &args))
		return nullptr;
	return args.np;
}

static inline int of_parse_phandle_with_args(const struct device_node *np, const char *list_name,
					     const char *cells_name, int index, struct of_phandle_args *out_args)
{
	int cell_count = -1;
	// A list without a cells property has phandles only.
	if (!cells_name)
		cell_count = 0;
	return __of_parse_phandle_with_args(np, list_name, cells_name, cell_count, index, out_args);
}

static inline int of_parse_phandle_with_fixed_args(const struct device_node *np, const char *list_name,
						   int cell_count, int index, struct of_phandle_args *out_args)
{
	return __of_parse_phandle_with_args(np, list_name, nullptr, cell_count, index, out_args);
}

static inline int of_property_read_u8_array(const struct device_node *np, const char *propname, u8 *out_values,
					    size_t sz)
{
	int ret = of_property_read_variable_u8_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}
static inline int of_property_read_u16_array(const struct device_node *np, const char *propname, u16 *out_values,
					     size_t sz)
{
	int ret = of_property_read_variable_u16_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}
static inline int of_property_read_u32_array(const struct device_node *np, const char *propname, u32 *out_values,
					     size_t sz)
{
	int ret = of_property_read_variable_u32_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}
static inline int of_property_read_u64_array(const struct device_node *np, const char *propname, u64 *out_values,
					     size_t sz)
{
	int ret = of_property_read_variable_u64_array(np, propname, out_values, sz, 0);
	return ret >= 0 ? 0 : ret;
}
static inline int of_property_read_u8(const struct device_node *np, const char *propname, u8 *out_value)
{
	return of_property_read_u8_array(np, propname, out_value, 1);
}
static inline int of_property_read_u16(const struct device_node *np, const char *propname, u16 *out_value)
{
	return of_property_read_u16_array(np, propname, out_value, 1);
}
static inline int of_property_read_u32(const struct device_node *np, const char *propname, u32 *out_value)
{
	return of_property_read_u32_array(np, propname, out_value, 1);
}
static inline int of_property_read_s32(const struct device_node *np, const char *propname, s32 *out_value)
{
	return of_property_read_u32(np, propname, (u32 *)out_value);
}
static inline bool of_property_read_bool(const struct device_node *np, const char *propname)
{
	return of_find_property(np, propname, nullptr) != nullptr;
}
static inline bool of_property_present(const struct device_node *np, const char *propname)
{
	return of_property_read_bool(np, propname);
}
static inline int of_property_count_u8_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u8));
}
static inline int of_property_count_u16_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u16));
}
static inline int of_property_count_u32_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u32));
}
static inline int of_property_count_u64_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u64));
}
static inline int of_property_read_string_array(const struct device_node *np, const char *propname,
						const char **out_strs, size_t sz)
{
	return of_property_read_string_helper(np, propname, out_strs, sz, 0);
}
static inline int of_property_count_strings(const struct device_node *np, const char *propname)
{
	return of_property_read_string_helper(np, propname, nullptr, 0, 0);
}
static inline int of_property_read_string_index(const struct device_node *np, const char *propname, int index,
						const char **output)
{
	int rc = of_property_read_string_helper(np, propname, output, 1, index);
	return rc < 0 ? rc : 0;
}

static inline bool of_node_is_root(const struct device_node *node) { return node && !node->parent; }

#define for_each_property_of_node(dn, pp) for (pp = (dn)->properties; pp != nullptr; pp = pp->next)
#define for_each_child_of_node(parent, child) \
	for (child = of_get_next_child(parent, nullptr); child != nullptr; child = of_get_next_child(parent, child))
#define for_each_available_child_of_node(parent, child)                           \
	for (child = of_get_next_available_child(parent, nullptr); child != nullptr; \
	     child = of_get_next_available_child(parent, child))
#define for_each_of_allnodes_from(from, dn) for (dn = __of_find_all_nodes(from); dn; dn = __of_find_all_nodes(dn))
#define for_each_of_allnodes(dn) for_each_of_allnodes_from(nullptr, dn)
#define for_each_node_by_name(dn, name) \
	for (dn = of_find_node_by_name(nullptr, name); dn; dn = of_find_node_by_name(dn, name))
#define for_each_node_by_type(dn, type) \
	for (dn = of_find_node_by_type(nullptr, type); dn; dn = of_find_node_by_type(dn, type))
#define for_each_compatible_node(dn, type, compatible)                              \
	for (dn = of_find_compatible_node(nullptr, type, compatible); dn;           \
	     dn = of_find_compatible_node(dn, type, compatible))
#define for_each_matching_node(dn, matches) \
	for (dn = of_find_matching_node(nullptr, matches); dn; dn = of_find_matching_node(dn, matches))
#define for_each_matching_node_and_match(dn, matches, match)                       \
	for (dn = of_find_matching_node_and_match(nullptr, matches, match); dn;     \
	     dn = of_find_matching_node_and_match(dn, matches, match))
#define for_each_node_with_property(dn, prop_name) \
	for (dn = of_find_node_with_property(nullptr, prop_name); dn; dn = of_find_node_with_property(dn, prop_name))
#define of_for_each_phandle(it, err, np, ln, cn, cc)                                  \
	for (of_phandle_iterator_init((it), (np), (ln), (cn), (cc)), err = of_phandle_iterator_next(it); \
	     err == 0; err = of_phandle_iterator_next(it))
#define of_property_for_each_u32(np, propname, prop, p, u)                                  \
	for (prop = of_find_property(np, propname, nullptr), p = of_prop_next_u32(prop, nullptr, &u); p; \
	     p = of_prop_next_u32(prop, p, &u))
#define of_property_for_each_string(np, propname, prop, s)                                  \
	for (prop = of_find_property(np, propname, nullptr), s = of_prop_next_string(prop, nullptr); s; \
	     s = of_prop_next_string(prop, s))
#define for_each_endpoint_of_node(parent, child) \
	for (child = of_graph_get_next_endpoint(parent, nullptr); child != nullptr; child = of_graph_get_next_endpoint(parent, child))

// The node's "device_type", or NULL.
static inline const char *of_node_get_device_type(const struct device_node *np)
{
	return (const char *)of_get_property(np, "device_type", nullptr);
}
