/*
 * The live device tree: walking, lookups by path, name, type, compatible,
 * property and phandle, the compatibility score, cell counts, property
 * changes, phandle lists, nexus maps, id maps, aliases and the chosen node.
 */
#define pr_fmt(fmt) "OF: " fmt

#include <telvo/of.h>
#include <telvo/printk.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/bug.h>
#include <telvo/console.h>
#include "of_private.h"

extern "C" {
struct device_node *of_root;
struct device_node *of_chosen;
struct device_node *of_aliases;
struct device_node *of_stdout;
const char *of_stdout_options;

// Guards the tree links, the property lists and the phandle cache.
DEFINE_RAW_SPINLOCK(devtree_lock);
// Serialises property changes with their sysfs files, and the alias list.
DEFINE_MUTEX(of_mutex);
LIST_HEAD(aliases_lookup);
}

namespace {

constexpr unsigned OF_PHANDLE_CACHE_BITS = 7;
constexpr unsigned OF_PHANDLE_CACHE_SZ = 1u << OF_PHANDLE_CACHE_BITS;

constinit struct device_node *phandle_cache[OF_PHANDLE_CACHE_SZ];

inline u32 of_phandle_cache_hash(phandle handle)
{
	return (u32)(handle * 0x61C88647u) >> (32 - OF_PHANDLE_CACHE_BITS);
}

// Length of the node name up to its unit address.
size_t name_len_before_unit(const char *name)
{
	const char *at = strchr(name, '@');
	return at ? (size_t)(at - name) : strlen(name);
}

} // namespace

/* Tree walking */

extern "C" struct device_node *of_get_parent(const struct device_node *node)
{
	if (!node)
		return nullptr;
	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	return of_node_get(node->parent);
}

extern "C" struct device_node *of_get_next_parent(struct device_node *node)
{
	if (!node)
		return nullptr;
	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	struct device_node *parent = of_node_get(node->parent);
	of_node_put(node);
	return parent;
}

static struct device_node *__of_get_next_child(const struct device_node *node, struct device_node *prev)
{
	if (!node)
		return nullptr;
	struct device_node *next = prev ? prev->sibling : node->child;
	of_node_put(prev);
	return of_node_get(next);
}

extern "C" struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev)
{
	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	return __of_get_next_child(node, prev);
}

extern "C" struct device_node *of_get_next_available_child(const struct device_node *node, struct device_node *prev)
{
	if (!node)
		return nullptr;
	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	struct device_node *next = prev ? prev->sibling : node->child;
	for (; next; next = next->sibling)
		if (__of_device_is_available(next))
			break;
	of_node_put(prev);
	return of_node_get(next);
}

extern "C" struct device_node *of_get_child_by_name(const struct device_node *node, const char *name)
{
	struct device_node *child;
	for_each_child_of_node(node, child)
		if (of_node_name_eq(child, name))
			break;
	return child;
}

extern "C" struct device_node *of_get_compatible_child(const struct device_node *parent, const char *compatible)
{
	struct device_node *child;
	for_each_child_of_node(parent, child)
		if (of_device_is_compatible(child, compatible))
			break;
	return child;
}

extern "C" struct device_node *__of_find_all_nodes(struct device_node *prev)
{
	struct device_node *np;
	if (!prev)
		return of_root;
	if (prev->child)
		return prev->child;
	for (np = prev; np->parent && !np->sibling; np = np->parent)
		;
	return np->sibling;
}

extern "C" struct device_node *of_find_all_nodes(struct device_node *prev)
{
	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	struct device_node *np = __of_find_all_nodes(prev);
	of_node_put(prev);
	return of_node_get(np);
}

/* Names and properties */

extern "C" bool of_node_name_eq(const struct device_node *np, const char *name)
{
	if (!np)
		return false;
	const char *node_name = of_kbasename(np->full_name);
	size_t len = name_len_before_unit(node_name);
	return strlen(name) == len && strncmp(node_name, name, len) == 0;
}

extern "C" bool of_node_name_prefix(const struct device_node *np, const char *prefix)
{
	if (!np)
		return false;
	return strncmp(of_kbasename(np->full_name), prefix, strlen(prefix)) == 0;
}

extern "C" struct property *__of_find_property(const struct device_node *np, const char *name, int *lenp)
{
	if (!np)
		return nullptr;
	for (struct property *pp = np->properties; pp; pp = pp->next) {
		if (!strcmp(pp->name, name)) {
			if (lenp)
				*lenp = pp->length;
			return pp;
		}
	}
	return nullptr;
}

extern "C" struct property *of_find_property(const struct device_node *np, const char *name, int *lenp)
{
	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	return __of_find_property(np, name, lenp);
}

extern "C" const void *__of_get_property(const struct device_node *np, const char *name, int *lenp)
{
	struct property *pp = __of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

extern "C" const void *of_get_property(const struct device_node *np, const char *name, int *lenp)
{
	struct property *pp = of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

extern "C" bool __of_node_is_type(const struct device_node *np, const char *type)
{
	int len;
	const char *match = (const char *)__of_get_property(np, "device_type", &len);
	return np && match && type && of_prop_is_string(match, len) && !strcmp(match, type);
}

/* Availability */

extern "C" bool __of_device_is_available(const struct device_node *device)
{
	if (!device)
		return false;
	int statlen;
	const char *status = (const char *)__of_get_property(device, "status", &statlen);
	if (!status)
		return true;
	if (statlen > 0 && of_prop_is_string(status, statlen))
		return !strcmp(status, "okay") || !strcmp(status, "ok");
	return false;
}

extern "C" bool of_device_is_available(const struct device_node *device)
{
	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	return __of_device_is_available(device);
}

/* Compatibility score and matching */

extern "C" int __of_device_is_compatible(const struct device_node *device, const char *compat, const char *type,
					 const char *name)
{
	int score = 0;

	if (compat && compat[0]) {
		struct property *prop = __of_find_property(device, "compatible", nullptr);
		int index = 0;
		for (const char *cp = of_prop_next_string(prop, nullptr); cp;
		     cp = of_prop_next_string(prop, cp), index++) {
			if (of_prop_is_string(cp, (int)((const char *)prop->value + prop->length - cp)) &&
			    !of_compat_cmp(cp, compat)) {
				score = INT_MAX / 2 - (index << 2);
				break;
			}
		}
		if (!score)
			return 0;
	}
	if (type && type[0]) {
		if (!__of_node_is_type(device, type))
			return 0;
		score += 2;
	}
	if (name && name[0]) {
		if (!of_node_name_eq(device, name))
			return 0;
		score++;
	}
	return score;
}

extern "C" int of_device_is_compatible(const struct device_node *device, const char *compat)
{
	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	return __of_device_is_compatible(device, compat, nullptr, nullptr);
}

extern "C" int of_device_compatible_match(const struct device_node *device, const char *const *compat)
{
	int score = 0;
	if (!compat)
		return 0;
	for (; *compat; compat++) {
		int tmp = of_device_is_compatible(device, *compat);
		if (tmp > score)
			score = tmp;
	}
	return score;
}

extern "C" int of_machine_is_compatible(const char *compat)
{
	struct device_node *root = of_find_node_by_path("/");
	if (!root)
		return 0;
	return of_device_is_compatible(root, compat);
}

static bool of_match_entry_is_end(const struct of_device_id *m)
{
	return !m->name[0] && !m->type[0] && !m->compatible[0];
}

extern "C" const struct of_device_id *__of_match_node(const struct of_device_id *matches,
						      const struct device_node *node)
{
	const struct of_device_id *best_match = nullptr;
	int best_score = 0;
	if (!matches)
		return nullptr;
	for (; !of_match_entry_is_end(matches); matches++) {
		int score = __of_device_is_compatible(node, matches->compatible, matches->type, matches->name);
		if (score > best_score) {
			best_match = matches;
			best_score = score;
		}
	}
	return best_match;
}

extern "C" const struct of_device_id *of_match_node(const struct of_device_id *matches,
						    const struct device_node *node)
{
	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	return __of_match_node(matches, node);
}

/* Whole-tree searches: the walk holds the lock throughout. */

template <typename Test>
static struct device_node *of_find_from(struct device_node *from, Test test)
{
	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	struct device_node *np;
	for_each_of_allnodes_from(from, np)
		if (test(np))
			break;
	of_node_put(from);
	return of_node_get(np);
}

extern "C" struct device_node *of_find_node_by_name(struct device_node *from, const char *name)
{
	return of_find_from(from, [name](struct device_node *np) { return of_node_name_eq(np, name); });
}

extern "C" struct device_node *of_find_node_by_type(struct device_node *from, const char *type)
{
	return of_find_from(from, [type](struct device_node *np) { return __of_node_is_type(np, type); });
}

extern "C" struct device_node *of_find_compatible_node(struct device_node *from, const char *type,
						       const char *compatible)
{
	return of_find_from(from, [=](struct device_node *np) {
		return __of_device_is_compatible(np, compatible, type, nullptr) != 0;
	});
}

extern "C" struct device_node *of_find_node_with_property(struct device_node *from, const char *prop_name)
{
	return of_find_from(from, [prop_name](struct device_node *np) {
		for (struct property *pp = np->properties; pp; pp = pp->next)
			if (!strcmp(pp->name, prop_name))
				return true;
		return false;
	});
}

extern "C" struct device_node *of_find_matching_node_and_match(struct device_node *from,
							       const struct of_device_id *matches,
							       const struct of_device_id **match)
{
	if (match)
		*match = nullptr;
	return of_find_from(from, [=](struct device_node *np) {
		const struct of_device_id *m = __of_match_node(matches, np);
		if (m && match)
			*match = m;
		return m != nullptr;
	});
}

/* Phandles */

extern "C" struct device_node *of_find_node_by_phandle(phandle handle)
{
	if (!handle)
		return nullptr;
	u32 hash = of_phandle_cache_hash(handle);
	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	struct device_node *np = phandle_cache[hash];
	if (np && np->phandle == handle)
		return of_node_get(np);
	for_each_of_allnodes(np) {
		if (np->phandle == handle && !of_node_check_flag(np, OF_DETACHED)) {
			phandle_cache[hash] = np;
			break;
		}
	}
	return of_node_get(np);
}

extern "C" void __of_phandle_cache_inv_entry(phandle handle)
{
	if (!handle)
		return;
	u32 hash = of_phandle_cache_hash(handle);
	struct device_node *np = phandle_cache[hash];
	if (np && np->phandle == handle)
		phandle_cache[hash] = nullptr;
}

/* Paths */

// The child of parent named by the first component of path (up to "/" or ":").
static struct device_node *__of_find_node_by_path(struct device_node *parent, const char *path)
{
	size_t len = strcspn(path, "/:");
	if (!len)
		return nullptr;
	struct device_node *child;
	for (child = parent->child; child; child = child->sibling) {
		const char *name = of_kbasename(child->full_name);
		if (strncmp(path, name, len) == 0 && strlen(name) == len)
			return child;
	}
	return nullptr;
}

extern "C" struct device_node *__of_find_node_by_full_path(struct device_node *node, const char *path)
{
	const char *separator = strchr(path, ':');
	while (node && *path == '/') {
		path++; // start of the component
		node = __of_find_node_by_path(node, path);
		path = strchrnul(path, '/');
		if (separator && separator < path)
			break;
	}
	return node;
}

extern "C" struct device_node *of_find_node_opts_by_path(const char *path, const char **opts)
{
	struct device_node *np = nullptr;
	const char *separator = strchr(path, ':');

	if (opts)
		*opts = separator ? separator + 1 : nullptr;
	if (!strcmp(path, "/"))
		return of_node_get(of_root);

	// The path starts with an alias: resolve it, then the rest from there.
	if (*path != '/') {
		const char *p = strchrnul(path, '/');
		size_t len = (size_t)((separator && separator < p ? separator : p) - path);
		if (!of_aliases)
			return nullptr;
		for (struct property *pp = of_aliases->properties; pp; pp = pp->next) {
			if (strlen(pp->name) == len && !strncmp(pp->name, path, len)) {
				// Only a full path: an alias naming an alias could recurse forever.
				const char *target = (const char *)pp->value;
				if (of_prop_is_string(target, pp->length) && target[0] == '/')
					np = of_find_node_by_path(target);
				break;
			}
		}
		if (!np)
			return nullptr;
		path += len;
	}

	Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
	if (!np)
		np = of_node_get(of_root);
	return __of_find_node_by_full_path(np, path);
}

/* Cell counts */

static int of_bus_n_cells(const struct device_node *np, const char *name, int dflt)
{
	u32 cells;
	for (; np; np = np->parent)
		if (!of_property_read_u32(np, name, &cells))
			return (int)cells;
	return dflt;
}

extern "C" int of_bus_n_addr_cells(const struct device_node *np)
{
	return of_bus_n_cells(np, "#address-cells", OF_ROOT_NODE_ADDR_CELLS_DEFAULT);
}

extern "C" int of_bus_n_size_cells(const struct device_node *np)
{
	return of_bus_n_cells(np, "#size-cells", OF_ROOT_NODE_SIZE_CELLS_DEFAULT);
}

extern "C" int of_n_addr_cells(const struct device_node *np)
{
	if (np && np->parent)
		np = np->parent;
	return of_bus_n_addr_cells(np);
}

extern "C" int of_n_size_cells(const struct device_node *np)
{
	if (np && np->parent)
		np = np->parent;
	return of_bus_n_size_cells(np);
}

/* Property changes */

extern "C" int __of_add_property(struct device_node *np, struct property *prop)
{
	struct property **next;
	prop->next = nullptr;
	for (next = &np->properties; *next; next = &(*next)->next)
		if (!strcmp(prop->name, (*next)->name))
			return -EEXIST;
	*next = prop;
	return 0;
}

extern "C" int of_add_property(struct device_node *np, struct property *prop)
{
	Guard<mutex> mguard(&of_mutex);
	int rc;
	{
		Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
		rc = __of_add_property(np, prop);
	}
	if (!rc)
		__of_add_property_sysfs(np, prop);
	return rc;
}

extern "C" int __of_remove_property(struct device_node *np, struct property *prop)
{
	for (struct property **next = &np->properties; *next; next = &(*next)->next) {
		if (*next == prop) {
			*next = prop->next;
			prop->next = np->deadprops;
			np->deadprops = prop;
			return 0;
		}
	}
	return -ENODEV;
}

extern "C" int of_remove_property(struct device_node *np, struct property *prop)
{
	if (!prop)
		return -ENODEV;
	Guard<mutex> mguard(&of_mutex);
	int rc;
	{
		Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
		rc = __of_remove_property(np, prop);
	}
	if (!rc)
		__of_remove_property_sysfs(np, prop);
	return rc;
}

extern "C" int __of_update_property(struct device_node *np, struct property *newprop, struct property **oldpropp)
{
	struct property **next, *oldprop;
	for (next = &np->properties; *next; next = &(*next)->next)
		if (!strcmp((*next)->name, newprop->name))
			break;
	*oldpropp = oldprop = *next;
	if (oldprop) {
		// Anybody still holding the old value keeps reading it.
		newprop->next = oldprop->next;
		*next = newprop;
		oldprop->next = np->deadprops;
		np->deadprops = oldprop;
	} else {
		newprop->next = nullptr;
		*next = newprop;
	}
	return 0;
}

extern "C" int of_update_property(struct device_node *np, struct property *newprop)
{
	if (!newprop->name)
		return -EINVAL;
	Guard<mutex> mguard(&of_mutex);
	struct property *oldprop;
	{
		Guard<raw_spinlock_t, IrqSave> guard(&devtree_lock);
		__of_update_property(np, newprop, &oldprop);
	}
	__of_update_property_sysfs(np, newprop, oldprop);
	return 0;
}

/* Phandle lists */

extern "C" int of_phandle_iterator_init(struct of_phandle_iterator *it, const struct device_node *np,
					const char *list_name, const char *cells_name, int cell_count)
{
	memset(it, 0, sizeof(*it));
	// A list without a cells property needs a fixed argument count.
	if (cell_count < 0 && !cells_name)
		return -EINVAL;
	int size;
	const __be32 *list = (const __be32 *)of_get_property(np, list_name, &size);
	if (!list)
		return -ENOENT;
	if (size < 0) // a corrupt length must not move the end before the start
		return -EINVAL;
	it->cells_name = cells_name;
	it->cell_count = cell_count;
	it->parent = np;
	it->list_end = list + (size_t)size / sizeof(*list);
	it->phandle_end = list;
	it->cur = list;
	return 0;
}

extern "C" int of_phandle_iterator_next(struct of_phandle_iterator *it)
{
	u32 count = 0;

	of_node_put(it->node);
	it->node = nullptr;

	if (!it->cur || it->phandle_end >= it->list_end)
		return -ENOENT;

	it->cur = it->phandle_end;
	it->phandle = of_be32(it->cur++);

	if (it->phandle) {
		it->node = of_find_node_by_phandle(it->phandle);
		if (it->cells_name) {
			if (!it->node) {
				pr_err("%pOF: could not find phandle %d\n", it->parent, it->phandle);
				goto err;
			}
			if (of_property_read_u32(it->node, it->cells_name, &count)) {
				// A provider lacking the cells property may fall back to a fixed count.
				if (it->cell_count >= 0) {
					count = (u32)it->cell_count;
				} else {
					pr_err("%pOF: could not get %s for %pOF\n", it->parent, it->cells_name,
					       it->node);
					goto err;
				}
			}
		} else {
			count = (u32)it->cell_count;
		}

		// Compared as counts: a huge count must not wrap the pointer.
		if (count > (u32)(it->list_end - it->cur)) {
			if (it->cells_name)
				pr_err("%pOF: %s = %d found %td\n", it->parent, it->cells_name, count,
				       it->list_end - it->cur);
			else
				pr_err("%pOF: phandle %s needs %d, found %td\n", it->parent,
				       of_node_full_name(it->node), count, it->list_end - it->cur);
			goto err;
		}
	}

	it->phandle_end = it->cur + count;
	it->cur_count = count;
	return 0;

err:
	of_node_put(it->node);
	it->node = nullptr;
	return -EINVAL;
}

extern "C" int of_phandle_iterator_args(struct of_phandle_iterator *it, u32 *args, int size)
{
	int count = (int)it->cur_count;
	if (WARN_ON(size < count))
		count = size;
	for (int i = 0; i < count; i++)
		args[i] = of_be32(it->cur + i);
	return count;
}

extern "C" int __of_parse_phandle_with_args(const struct device_node *np, const char *list_name,
					    const char *cells_name, int cell_count, int index,
					    struct of_phandle_args *out_args)
{
	struct of_phandle_iterator it;
	int rc, cur_index = 0;

	if (index < 0)
		return -EINVAL;

	// A missing list makes the first step report -ENOENT.
	(void)of_phandle_iterator_init(&it, np, list_name, cells_name, cell_count);
	while ((rc = of_phandle_iterator_next(&it)) == 0) {
		if (cur_index == index) {
			if (!it.phandle)
				return -ENOENT;
			if (out_args) {
				int c = of_phandle_iterator_args(&it, out_args->args, MAX_PHANDLE_ARGS);
				out_args->np = it.node;
				out_args->args_count = c;
			} else {
				of_node_put(it.node);
			}
			return 0;
		}
		cur_index++;
	}
	return rc;
}

extern "C" int of_count_phandle_with_args(const struct device_node *np, const char *list_name,
					  const char *cells_name)
{
	struct of_phandle_iterator it;
	int rc, cur_index = 0;

	// Without a cells property every cell is an entry.
	if (!cells_name) {
		int size;
		const __be32 *list = (const __be32 *)of_get_property(np, list_name, &size);
		if (!list)
			return -ENOENT;
		return size / (int)sizeof(*list);
	}

	rc = of_phandle_iterator_init(&it, np, list_name, cells_name, -1);
	if (rc)
		return rc;
	while ((rc = of_phandle_iterator_next(&it)) == 0)
		cur_index++;
	if (rc != -ENOENT)
		return rc;
	return cur_index;
}

extern "C" void of_print_phandle_args(const char *msg, const struct of_phandle_args *args)
{
	printk("%s %pOF", msg, args->np);
	for (int i = 0; i < args->args_count; i++) {
		const char delim = i ? ',' : ':';
		pr_cont("%c%08x", delim, args->args[i]);
	}
	pr_cont("\n");
}

/* Nexus translation */

namespace {

// The four property names built from a nexus stem; freed on scope exit.
struct map_names {
	char *cells = nullptr, *map = nullptr, *mask = nullptr, *pass = nullptr;
	~map_names()
	{
		kfree(cells);
		kfree(map);
		kfree(mask);
		kfree(pass);
	}
	bool build(const char *stem)
	{
		cells = kasprintf(GFP_KERNEL, "#%s-cells", stem);
		map = kasprintf(GFP_KERNEL, "%s-map", stem);
		mask = kasprintf(GFP_KERNEL, "%s-map-mask", stem);
		pass = kasprintf(GFP_KERNEL, "%s-map-pass-thru", stem);
		return cells && map && mask && pass;
	}
};

/*
 * Reads an optional per-cell property of a nexus into cells[0..n): missing
 * or empty gives dflt for every cell; one shorter than n cells is malformed.
 */
bool read_map_cells(const struct device_node *np, const char *name, __be32 *cells, u32 n, __be32 dflt)
{
	int len;
	const __be32 *p = (const __be32 *)of_get_property(np, name, &len);
	if (!p || len <= 0) {
		for (u32 i = 0; i < n; i++)
			cells[i] = dflt;
		return true;
	}
	if ((u32)len / 4 < n)
		return false;
	memcpy(cells, p, n * 4);
	return true;
}

} // namespace

extern "C" int of_parse_phandle_with_args_map(const struct device_node *np, const char *list_name,
					      const char *stem_name, int index, struct of_phandle_args *out_args)
{
	__be32 match_array[MAX_PHANDLE_ARGS];
	__be32 mask[MAX_PHANDLE_ARGS];
	__be32 pass[MAX_PHANDLE_ARGS];
	map_names names;
	struct device_node *cur, *newnode = nullptr;
	u32 list_size, new_size;
	int ret;

	if (index < 0)
		return -EINVAL;
	if (!names.build(stem_name))
		return -ENOMEM;

	ret = __of_parse_phandle_with_args(np, list_name, names.cells, -1, index, out_args);
	if (ret)
		return ret;

	cur = out_args->np;
	ret = of_property_read_u32(cur, names.cells, &list_size);
	if (ret < 0)
		return ret;
	// The specifier came through a 16-cell record; a larger count cannot match it.
	if (list_size > MAX_PHANDLE_ARGS || (int)list_size > out_args->args_count)
		return -EINVAL;
	for (u32 i = 0; i < list_size; i++)
		match_array[i] = __builtin_bswap32(out_args->args[i]);

	for (;;) {
		if (!cur)
			return -EINVAL;
		int map_bytes;
		const __be32 *map = (const __be32 *)of_get_property(cur, names.map, &map_bytes);
		// A provider without a map is the final one.
		if (!map || map_bytes <= 0)
			return 0;
		u32 map_len = (u32)map_bytes / 4;

		if (!read_map_cells(cur, names.mask, mask, list_size, ~0u))
			return -EINVAL;

		bool match = false;
		while (map_len > list_size + 1 && !match) {
			match = true;
			for (u32 i = 0; i < list_size; i++, map_len--)
				if ((match_array[i] ^ *map++) & mask[i])
					match = false;

			newnode = of_find_node_by_phandle(of_be32(map));
			map++;
			map_len--;
			if (!newnode)
				return -EINVAL;
			if (!of_device_is_available(newnode))
				match = false;

			ret = of_property_read_u32(newnode, names.cells, &new_size);
			if (ret)
				return ret;
			if (WARN_ON(new_size > MAX_PHANDLE_ARGS))
				return -EINVAL;
			if (map_len < new_size)
				return -EINVAL;
			map += new_size;
			map_len -= new_size;
		}
		if (!match)
			return -ENOENT;

		// Pass-thru bits of the consumer's specifier survive the translation.
		if (!read_map_cells(cur, names.pass, pass, min(new_size, list_size), 0))
			return -EINVAL;
		for (u32 i = 0; i < new_size; i++) {
			__be32 val = *(map - new_size + i);
			if (i < list_size) {
				val &= ~pass[i];
				val |= __builtin_bswap32(out_args->args[i]) & pass[i];
			}
			match_array[i] = val;
			out_args->args[i] = __builtin_bswap32(val);
		}
		out_args->args_count = (int)new_size;
		out_args->np = newnode;
		list_size = new_size;
		cur = newnode;
	}
}

/* Id maps */

extern "C" int of_map_id(struct device_node *np, u32 id, const char *map_name, const char *map_mask_name,
			 struct device_node **target, u32 *id_out)
{
	u32 map_mask, masked_id;
	int map_len;
	const __be32 *map = nullptr;

	if (!np || !map_name || (!target && !id_out))
		return -EINVAL;

	map = (const __be32 *)of_get_property(np, map_name, &map_len);
	if (!map) {
		if (target)
			return -ENODEV;
		// Otherwise, no map implies no translation.
		*id_out = id;
		return 0;
	}

	// An empty map is a broken one, not a missing one.
	if (!map_len || map_len % (4 * (int)sizeof(*map))) {
		pr_err("%pOF: Error: Bad %s length: %d\n", np, map_name, map_len);
		return -EINVAL;
	}

	// The default is to select all bits.
	map_mask = 0xffffffff;
	if (map_mask_name)
		of_property_read_u32(np, map_mask_name, &map_mask);
	masked_id = map_mask & id;

	for (; map_len > 0; map_len -= 4 * (int)sizeof(*map), map += 4) {
		struct device_node *phandle_node;
		u32 id_base = of_be32(map + 0);
		u32 phandle = of_be32(map + 1);
		u32 out_base = of_be32(map + 2);
		u32 id_len = of_be32(map + 3);

		if (id_base & ~map_mask) {
			pr_err("%pOF: Invalid %s translation - %s-mask (0x%x) ignores id-base (0x%x)\n", np, map_name,
			       map_name, map_mask, id_base);
			return -EFAULT;
		}

		// Offset comparison: id_base + id_len may wrap.
		if (masked_id < id_base || masked_id - id_base >= id_len)
			continue;

		phandle_node = of_find_node_by_phandle(phandle);
		if (!phandle_node)
			return -ENODEV;

		if (target) {
			if (*target)
				of_node_put(phandle_node);
			else
				*target = phandle_node;
			if (*target != phandle_node)
				continue;
		}

		if (id_out)
			*id_out = masked_id - id_base + out_base;

		pr_debug("%pOF: %s, using mask %08x, id-base: %08x, out-base: %08x, length: %08x, id: %08x -> %08x\n",
			 np, map_name, map_mask, id_base, out_base, id_len, id, masked_id - id_base + out_base);
		return 0;
	}

	pr_info("%pOF: no %s translation for id 0x%x on %pOF\n", np, map_name, id, target && *target ? *target : nullptr);

	// Bypasses translation.
	if (id_out)
		*id_out = id;
	return 0;
}

/* Aliases and the chosen node */

static void of_alias_add(struct alias_prop *ap, struct device_node *np, int id, const char *stem, size_t stem_len)
{
	ap->np = np;
	ap->id = id;
	memcpy(ap->stem, stem, stem_len);
	ap->stem[stem_len] = 0;
	list_add_tail(&ap->link, &aliases_lookup);
	pr_debug("adding DT alias:%s: stem=%s id=%i node=%pOF\n", ap->alias, ap->stem, ap->id, np);
}

// The trailing decimal number of an alias name; false when there is none.
static bool of_alias_parse_id(const char *digits, int *id)
{
	if (!*digits)
		return false;
	long long v = 0;
	for (const char *p = digits; *p; p++) {
		v = v * 10 + (*p - '0');
		if (v > INT_MAX)
			return false;
	}
	*id = (int)v;
	return true;
}

extern "C" void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align))
{
	of_aliases = of_find_node_by_path("/aliases");
	of_chosen = of_find_node_by_path("/chosen");
	if (!of_chosen)
		of_chosen = of_find_node_by_path("/chosen@0");

	if (of_chosen) {
		const char *name = nullptr;
		if (of_property_read_string(of_chosen, "stdout-path", &name))
			of_property_read_string(of_chosen, "telvo,stdout-path", &name);
		if (name)
			of_stdout = of_find_node_opts_by_path(name, &of_stdout_options);
		if (of_stdout)
			of_stdout->fwnode.flags |= FWNODE_FLAG_BEST_EFFORT;
	}

	if (!of_aliases)
		return;

	struct property *pp;
	for_each_property_of_node(of_aliases, pp) {
		const char *start = pp->name;
		const char *end = start + strlen(start);
		struct device_node *np;
		struct alias_prop *ap;
		int id;

		// Skip the properties every node may carry.
		if (!strcmp(pp->name, "name") || !strcmp(pp->name, "phandle") || !strcmp(pp->name, "telvo,phandle"))
			continue;

		if (!of_prop_is_string(pp->value, pp->length))
			continue;
		np = of_find_node_by_path((const char *)pp->value);
		if (!np)
			continue;

		// The alias ends in its id: walk back over the digits.
		while (end > start && end[-1] >= '0' && end[-1] <= '9')
			end--;
		if (!of_alias_parse_id(end, &id))
			continue;

		size_t stem_len = (size_t)(end - start);
		ap = (struct alias_prop *)dt_alloc(sizeof(*ap) + stem_len + 1, 4);
		if (!ap)
			continue;
		memset(ap, 0, sizeof(*ap) + stem_len + 1);
		ap->alias = start;
		of_alias_add(ap, np, id, start, stem_len);
	}
}

extern "C" int of_alias_get_id(struct device_node *np, const char *stem)
{
	Guard<mutex> guard(&of_mutex);
	struct alias_prop *app;
	list_for_each_entry(app, &aliases_lookup, link) {
		if (strcmp(app->stem, stem) != 0)
			continue;
		if (np == app->np)
			return app->id;
	}
	return -ENODEV;
}

extern "C" int of_alias_get_highest_id(const char *stem)
{
	Guard<mutex> guard(&of_mutex);
	struct alias_prop *app;
	int id = -ENODEV;
	list_for_each_entry(app, &aliases_lookup, link) {
		if (strcmp(app->stem, stem) != 0)
			continue;
		if (app->id > id)
			id = app->id;
	}
	return id;
}

extern "C" bool of_console_check(struct device_node *dn, char *name, int index)
{
	if (!dn || dn != of_stdout || console_set_on_cmdline)
		return false;
	// The console named by the tree becomes preferred, unless the command line chose one.
	return !add_preferred_console(name, index, (char *)of_stdout_options);
}
