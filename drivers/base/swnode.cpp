/*
 * Software nodes: device descriptions made by kernel code, registered under
 * /sys/kernel/software_nodes and answered through the firmware-node
 * operations, so that drivers read them like device-tree nodes.
 */
#include <telvo/property.h>
#include <telvo/device.h>
#include <telvo/kobject.h>
#include <telvo/sysfs.h>
#include <telvo/idr.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/kstrtox.h>
#include <telvo/init.h>
#include <telvo/guard.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

struct swnode {
	struct kobject kobj;
	struct fwnode_handle fwnode;
	const struct software_node *node;
	int id;
	struct ida child_ids;
	struct list_head entry;
	struct list_head children;
	struct swnode *parent;
	unsigned int allocated : 1;
	unsigned int managed : 1;
};

constinit DEFINE_IDA(swnode_root_ids);
struct kset *swnode_kset;

struct swnode *kobj_to_swnode(struct kobject *kobj)
{
	return container_of(kobj, struct swnode, kobj);
}

struct swnode *to_swnode(const struct fwnode_handle *fwnode)
{
	if (!is_software_node(fwnode))
		return nullptr;
	return container_of(const_cast<struct fwnode_handle *>(fwnode), struct swnode, fwnode);
}

struct swnode *software_node_to_swnode(const struct software_node *node)
{
	struct swnode *swnode = nullptr;
	struct kobject *k;

	if (!node || !swnode_kset)
		return nullptr;
	Guard<spinlock_t> guard(&swnode_kset->list_lock);
	list_for_each_entry(k, &swnode_kset->list, entry) {
		swnode = kobj_to_swnode(k);
		if (swnode->node == node)
			return swnode;
		swnode = nullptr;
	}
	return nullptr;
}

// Properties.

const struct property_entry *property_entry_get(const struct property_entry *prop, const char *name)
{
	if (!prop)
		return nullptr;
	for (; prop->name; prop++)
		if (!strcmp(name, prop->name))
			return prop;
	return nullptr;
}

const void *property_get_pointer(const struct property_entry *prop)
{
	if (!prop->length)
		return nullptr;
	return prop->is_inline ? (const void *)&prop->value : prop->pointer;
}

const void *property_entry_find(const struct property_entry *props, const char *propname, size_t length)
{
	const struct property_entry *prop = property_entry_get(props, propname);
	const void *pointer;

	if (!prop)
		return ERR_PTR(-EINVAL);
	pointer = property_get_pointer(prop);
	if (!pointer)
		return ERR_PTR(-ENODATA);
	if (length > prop->length)
		return ERR_PTR(-EOVERFLOW);
	return pointer;
}

int property_entry_count_elems_of_size(const struct property_entry *props, const char *propname, size_t length)
{
	const struct property_entry *prop = property_entry_get(props, propname);

	if (!prop)
		return -EINVAL;
	return (int)(prop->length / length);
}

int property_entry_read_int_array(const struct property_entry *props, const char *name, unsigned int elem_size,
				  void *val, size_t nval)
{
	const void *pointer;
	size_t length;

	if (!val)
		return property_entry_count_elems_of_size(props, name, elem_size);
	if (elem_size != 1 && elem_size != 2 && elem_size != 4 && elem_size != 8)
		return -ENXIO;
	length = nval * elem_size;
	pointer = property_entry_find(props, name, length);
	if (IS_ERR(pointer))
		return (int)PTR_ERR(pointer);
	memcpy(val, pointer, length);
	return 0;
}

int property_entry_read_string_array(const struct property_entry *props, const char *propname,
				     const char **strings, size_t nval)
{
	const void *pointer;
	size_t length;
	int array_len;

	array_len = property_entry_count_elems_of_size(props, propname, sizeof(const char *));
	if (array_len < 0)
		return array_len;
	if (!strings)
		return array_len;
	if ((size_t)array_len < nval)
		nval = (size_t)array_len;
	length = nval * sizeof(*strings);
	pointer = property_entry_find(props, propname, length);
	if (IS_ERR(pointer))
		return (int)PTR_ERR(pointer);
	memcpy(strings, pointer, length);
	return (int)nval;
}

void property_entry_free_data(const struct property_entry *p)
{
	const char *const *src_str;
	size_t i, nval;

	if (p->type == DEV_PROP_STRING) {
		src_str = (const char *const *)property_get_pointer(p);
		nval = p->length / sizeof(*src_str);
		for (i = 0; i < nval; i++)
			kfree(src_str[i]);
	}
	if (!p->is_inline)
		kfree(p->pointer);
	kfree(p->name);
}

bool property_copy_string_array(const char **dst_ptr, const char *const *src_ptr, size_t nval)
{
	for (size_t i = 0; i < nval; i++) {
		dst_ptr[i] = src_ptr[i] ? kstrdup(src_ptr[i], GFP_KERNEL) : nullptr;
		if (!dst_ptr[i] && src_ptr[i]) {
			while (i--)
				kfree(dst_ptr[i]);
			return false;
		}
	}
	return true;
}

int property_entry_copy_data(struct property_entry *dst, const struct property_entry *src)
{
	const void *pointer = property_get_pointer(src);
	void *dst_ptr;
	size_t nval;

	// Value-less properties must be marked inline.
	if (!src->is_inline && !src->length)
		return -ENODATA;
	// References are always out of line.
	if (src->type == DEV_PROP_REF && src->is_inline)
		return -EINVAL;

	if (src->length <= sizeof(dst->value)) {
		dst_ptr = &dst->value;
		dst->is_inline = true;
	} else {
		dst_ptr = kmalloc(src->length, GFP_KERNEL);
		if (!dst_ptr)
			return -ENOMEM;
		dst->pointer = dst_ptr;
	}

	if (src->type == DEV_PROP_STRING) {
		nval = src->length / sizeof(const char *);
		if (!property_copy_string_array((const char **)dst_ptr, (const char *const *)pointer, nval)) {
			if (!dst->is_inline)
				kfree(dst->pointer);
			return -ENOMEM;
		}
	} else if (src->length) {
		memcpy(dst_ptr, pointer, src->length);
	}

	dst->length = src->length;
	dst->type = src->type;
	dst->name = kstrdup(src->name, GFP_KERNEL);
	if (!dst->name) {
		property_entry_free_data(dst);
		return -ENOMEM;
	}
	return 0;
}

// Firmware-node operations.

struct fwnode_handle *software_node_get(struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);

	return swnode ? (kobject_get(&swnode->kobj) ? &swnode->fwnode : nullptr) : nullptr;
}

void software_node_put(struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);

	kobject_put(&swnode->kobj);
}

bool software_node_property_present(const struct fwnode_handle *fwnode, const char *propname)
{
	struct swnode *swnode = to_swnode(fwnode);

	return !!property_entry_get(swnode->node->properties, propname);
}

int software_node_read_int_array(const struct fwnode_handle *fwnode, const char *propname, unsigned int elem_size,
				 void *val, size_t nval)
{
	struct swnode *swnode = to_swnode(fwnode);

	return property_entry_read_int_array(swnode->node->properties, propname, elem_size, val, nval);
}

int software_node_read_string_array(const struct fwnode_handle *fwnode, const char *propname, const char **val,
				    size_t nval)
{
	struct swnode *swnode = to_swnode(fwnode);

	return property_entry_read_string_array(swnode->node->properties, propname, val, nval);
}

const char *software_node_get_name(const struct fwnode_handle *fwnode)
{
	const struct swnode *swnode = to_swnode(fwnode);

	return kobject_name(&swnode->kobj);
}

const char *software_node_get_name_prefix(const struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent;
	const char *prefix;

	parent = fwnode_get_parent(fwnode);
	if (!parent)
		return "";
	// Climb past the software nodes to the first node of another kind.
	while (is_software_node(parent))
		parent = fwnode_get_next_parent(parent);
	prefix = fwnode_get_name_prefix(parent);
	fwnode_handle_put(parent);
	return prefix ? prefix : "/";
}

struct fwnode_handle *software_node_get_parent(const struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);

	if (!swnode || !swnode->parent)
		return nullptr;
	return fwnode_handle_get(&swnode->parent->fwnode);
}

struct fwnode_handle *software_node_get_next_child(const struct fwnode_handle *fwnode,
						   struct fwnode_handle *child)
{
	struct swnode *p = to_swnode(fwnode);
	struct swnode *c = to_swnode(child);

	if (!p || list_empty(&p->children) || (c && list_is_last(&c->entry, &p->children))) {
		fwnode_handle_put(child);
		return nullptr;
	}
	if (c)
		c = list_next_entry(c, entry);
	else
		c = list_first_entry(&p->children, struct swnode, entry);
	fwnode_handle_put(child);
	return fwnode_handle_get(&c->fwnode);
}

struct fwnode_handle *software_node_get_named_child_node(const struct fwnode_handle *fwnode,
							 const char *childname)
{
	struct swnode *swnode = to_swnode(fwnode);
	struct swnode *child;

	if (!swnode || list_empty(&swnode->children))
		return nullptr;
	list_for_each_entry(child, &swnode->children, entry) {
		if (!strcmp(childname, kobject_name(&child->kobj))) {
			kobject_get(&child->kobj);
			return &child->fwnode;
		}
	}
	return nullptr;
}

int software_node_get_reference_args(const struct fwnode_handle *fwnode, const char *propname,
				     const char *nargs_prop, unsigned int nargs, unsigned int index,
				     struct fwnode_reference_args *args)
{
	struct swnode *swnode = to_swnode(fwnode);
	const struct software_node_ref_args *ref_array;
	const struct software_node_ref_args *ref;
	const struct property_entry *prop;
	struct fwnode_handle *refnode;
	u32 nargs_prop_val;
	int error;

	prop = property_entry_get(swnode->node->properties, propname);
	if (!prop)
		return -ENOENT;
	if (prop->type != DEV_PROP_REF)
		return -EINVAL;
	// References are never stored inline.
	if (prop->is_inline)
		return -EINVAL;
	if ((size_t)(index + 1) * sizeof(*ref) > prop->length)
		return -ENOENT;

	ref_array = (const struct software_node_ref_args *)prop->pointer;
	ref = &ref_array[index];

	refnode = software_node_fwnode(ref->node);
	if (!refnode)
		return -ENOENT;

	if (nargs_prop) {
		error = property_entry_read_int_array(ref->node->properties, nargs_prop, sizeof(u32),
						      &nargs_prop_val, 1);
		if (error)
			return error;
		nargs = nargs_prop_val;
	}
	if (nargs > NR_FWNODE_REFERENCE_ARGS)
		return -EINVAL;
	if (!args)
		return 0;

	args->fwnode = software_node_get(refnode);
	args->nargs = nargs;
	for (unsigned int i = 0; i < nargs; i++)
		args->args[i] = ref->args[i];
	return 0;
}

struct fwnode_handle *swnode_graph_find_next_port(const struct fwnode_handle *parent, struct fwnode_handle *port)
{
	struct fwnode_handle *old = port;

	while ((port = software_node_get_next_child(parent, old))) {
		// A child without a description name is never a port.
		const char *name = to_swnode(port)->node->name;
		if (name && !strncmp(name, "port@", 5))
			return port;
		old = port;
	}
	return nullptr;
}

struct fwnode_handle *software_node_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
							    struct fwnode_handle *endpoint)
{
	struct swnode *swnode = to_swnode(fwnode);
	struct fwnode_handle *parent;
	struct fwnode_handle *port;

	if (!swnode)
		return nullptr;
	if (endpoint) {
		port = software_node_get_parent(endpoint);
		parent = software_node_get_parent(port);
	} else {
		parent = software_node_get_named_child_node(fwnode, "ports");
		if (!parent)
			parent = software_node_get(&swnode->fwnode);
		port = swnode_graph_find_next_port(parent, nullptr);
	}
	for (; port; port = swnode_graph_find_next_port(parent, port)) {
		endpoint = software_node_get_next_child(port, endpoint);
		if (endpoint) {
			fwnode_handle_put(port);
			break;
		}
	}
	fwnode_handle_put(parent);
	return endpoint;
}

struct fwnode_handle *software_node_graph_get_remote_endpoint(const struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);
	const struct software_node_ref_args *ref;
	const struct property_entry *prop;

	if (!swnode)
		return nullptr;
	prop = property_entry_get(swnode->node->properties, "remote-endpoint");
	if (!prop || prop->type != DEV_PROP_REF || prop->is_inline)
		return nullptr;
	ref = (const struct software_node_ref_args *)prop->pointer;
	return software_node_get(software_node_fwnode(ref[0].node));
}

struct fwnode_handle *software_node_graph_get_port_parent(struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);

	swnode = swnode->parent;
	if (swnode && swnode->node->name && !strcmp(swnode->node->name, "ports"))
		swnode = swnode->parent;
	return swnode ? software_node_get(&swnode->fwnode) : nullptr;
}

int software_node_graph_parse_endpoint(const struct fwnode_handle *fwnode, struct fwnode_endpoint *endpoint)
{
	struct swnode *swnode = to_swnode(fwnode);
	const char *parent_name = swnode->parent ? swnode->parent->node->name : nullptr;
	int ret;

	if (!parent_name || strlen("port@") >= strlen(parent_name) || strncmp(parent_name, "port@", strlen("port@")))
		return -EINVAL;
	ret = kstrtouint(parent_name + strlen("port@"), 10, &endpoint->port);
	if (ret)
		return ret;
	endpoint->id = (unsigned int)swnode->id;
	endpoint->local_fwnode = fwnode;
	return 0;
}

void software_node_release(struct kobject *kobj)
{
	struct swnode *swnode = kobj_to_swnode(kobj);

	if (swnode->parent) {
		ida_free(&swnode->parent->child_ids, (unsigned int)swnode->id);
		list_del(&swnode->entry);
	} else {
		ida_free(&swnode_root_ids, (unsigned int)swnode->id);
	}
	if (swnode->allocated) {
		property_entries_free(swnode->node->properties);
		kfree(swnode->node);
	}
	ida_destroy(&swnode->child_ids);
	kfree(swnode);
}

const struct kobj_type software_node_type = {
	software_node_release, &kobj_sysfs_ops, nullptr, nullptr, nullptr, nullptr,
};

struct fwnode_handle *swnode_register(const struct software_node *node, struct swnode *parent, unsigned int allocated)
{
	struct swnode *swnode;
	int ret;

	swnode = (struct swnode *)kzalloc(sizeof(*swnode), GFP_KERNEL);
	if (!swnode)
		return (struct fwnode_handle *)ERR_PTR(-ENOMEM);

	ret = ida_alloc(parent ? &parent->child_ids : &swnode_root_ids, GFP_KERNEL);
	if (ret < 0) {
		kfree(swnode);
		return (struct fwnode_handle *)ERR_PTR(ret);
	}

	swnode->id = ret;
	swnode->node = node;
	swnode->parent = parent;
	swnode->kobj.kset = swnode_kset;
	fwnode_init(&swnode->fwnode, &software_node_ops);
	ida_init(&swnode->child_ids);
	INIT_LIST_HEAD(&swnode->entry);
	INIT_LIST_HEAD(&swnode->children);

	if (node->name)
		ret = kobject_init_and_add(&swnode->kobj, &software_node_type, parent ? &parent->kobj : nullptr, "%s",
					   node->name);
	else
		ret = kobject_init_and_add(&swnode->kobj, &software_node_type, parent ? &parent->kobj : nullptr,
					   "node%d", swnode->id);
	if (ret) {
		kobject_put(&swnode->kobj);
		return (struct fwnode_handle *)ERR_PTR(ret);
	}

	// Set only now: a failed registration leaves the description alone.
	swnode->allocated = allocated;
	if (parent)
		list_add_tail(&swnode->entry, &parent->children);
	kobject_uevent(&swnode->kobj, KOBJ_ADD);
	return &swnode->fwnode;
}

struct swnode *dev_to_swnode(struct device *dev)
{
	struct fwnode_handle *fwnode = dev_fwnode(dev);

	if (!fwnode)
		return nullptr;
	if (!is_software_node(fwnode))
		fwnode = fwnode->secondary;
	return to_swnode(fwnode);
}

} // namespace

extern "C" {

const struct fwnode_operations software_node_ops = {
	software_node_get,
	software_node_put,
	nullptr, // device_is_available
	nullptr, // device_get_match_data
	nullptr, // device_dma_supported
	nullptr, // device_get_dma_attr
	software_node_property_present,
	software_node_read_int_array,
	software_node_read_string_array,
	software_node_get_name,
	software_node_get_name_prefix,
	software_node_get_parent,
	software_node_get_next_child,
	software_node_get_named_child_node,
	software_node_get_reference_args,
	software_node_graph_get_next_endpoint,
	software_node_graph_get_remote_endpoint,
	software_node_graph_get_port_parent,
	software_node_graph_parse_endpoint,
	nullptr, // iomap
	nullptr, // irq_get
	nullptr, // add_links
};

bool is_software_node(const struct fwnode_handle *fwnode)
{
	return !IS_ERR_OR_NULL(fwnode) && fwnode->ops == &software_node_ops;
}

const struct software_node *to_software_node(const struct fwnode_handle *fwnode)
{
	const struct swnode *swnode = to_swnode(fwnode);

	return swnode ? swnode->node : nullptr;
}

struct fwnode_handle *software_node_fwnode(const struct software_node *node)
{
	struct swnode *swnode = software_node_to_swnode(node);

	return swnode ? &swnode->fwnode : nullptr;
}

const struct software_node *software_node_find_by_name(const struct software_node *parent, const char *name)
{
	struct swnode *swnode = nullptr;
	struct kobject *k;

	if (!name || !swnode_kset)
		return nullptr;
	Guard<spinlock_t> guard(&swnode_kset->list_lock);
	list_for_each_entry(k, &swnode_kset->list, entry) {
		swnode = kobj_to_swnode(k);
		if (parent == swnode->node->parent && swnode->node->name && !strcmp(name, swnode->node->name)) {
			kobject_get(&swnode->kobj);
			return swnode->node;
		}
	}
	return nullptr;
}

struct property_entry *property_entries_dup(const struct property_entry *properties)
{
	struct property_entry *p;
	int i, n = 0;
	int ret;

	if (!properties)
		return nullptr;
	while (properties[n].name)
		n++;
	p = (struct property_entry *)kcalloc((size_t)n + 1, sizeof(*p), GFP_KERNEL);
	if (!p)
		return (struct property_entry *)ERR_PTR(-ENOMEM);
	for (i = 0; i < n; i++) {
		ret = property_entry_copy_data(&p[i], &properties[i]);
		if (ret) {
			while (--i >= 0)
				property_entry_free_data(&p[i]);
			kfree(p);
			return (struct property_entry *)ERR_PTR(ret);
		}
	}
	return p;
}

void property_entries_free(const struct property_entry *properties)
{
	if (!properties)
		return;
	for (const struct property_entry *p = properties; p->name; p++)
		property_entry_free_data(p);
	kfree(properties);
}

int software_node_register(const struct software_node *node)
{
	struct swnode *parent = software_node_to_swnode(node->parent);

	if (software_node_to_swnode(node))
		return -EEXIST;
	if (node->parent && !parent)
		return -EINVAL;
	return (int)PTR_ERR_OR_ZERO(swnode_register(node, parent, 0));
}

void software_node_unregister(const struct software_node *node)
{
	struct swnode *swnode = software_node_to_swnode(node);

	if (swnode)
		fwnode_remove_software_node(&swnode->fwnode);
}

int software_node_register_nodes(const struct software_node *nodes)
{
	int ret;
	int i;

	for (i = 0; nodes[i].name; i++) {
		const struct software_node *parent = nodes[i].parent;

		if (parent && !software_node_to_swnode(parent)) {
			ret = -EINVAL;
			goto err_unregister_nodes;
		}
		ret = software_node_register(&nodes[i]);
		if (ret)
			goto err_unregister_nodes;
	}
	return 0;

err_unregister_nodes:
	software_node_unregister_nodes(nodes);
	return ret;
}

void software_node_unregister_nodes(const struct software_node *nodes)
{
	int i;

	for (i = 0; nodes[i].name; i++)
		;
	while (--i >= 0)
		software_node_unregister(&nodes[i]);
}

int software_node_register_node_group(const struct software_node **node_group)
{
	unsigned int i;
	int ret;

	if (!node_group)
		return 0;
	for (i = 0; node_group[i]; i++) {
		ret = software_node_register(node_group[i]);
		if (ret) {
			software_node_unregister_node_group(node_group);
			return ret;
		}
	}
	return 0;
}

void software_node_unregister_node_group(const struct software_node **node_group)
{
	unsigned int i = 0;

	if (!node_group)
		return;
	while (node_group[i])
		i++;
	while (i--)
		software_node_unregister(node_group[i]);
}

struct fwnode_handle *fwnode_create_software_node(const struct property_entry *properties,
						  const struct fwnode_handle *parent)
{
	struct fwnode_handle *fwnode;
	struct software_node *node;
	struct swnode *p;

	if (IS_ERR(parent))
		return const_cast<struct fwnode_handle *>(parent);
	p = to_swnode(parent);
	if (parent && !p)
		return (struct fwnode_handle *)ERR_PTR(-EINVAL);

	struct property_entry *props = property_entries_dup(properties);
	if (IS_ERR(props))
		return (struct fwnode_handle *)props;
	node = (struct software_node *)kzalloc(sizeof(*node), GFP_KERNEL);
	if (!node) {
		property_entries_free(props);
		return (struct fwnode_handle *)ERR_PTR(-ENOMEM);
	}
	node->properties = props;
	if (p)
		node->parent = p->node;

	fwnode = swnode_register(node, p, 1);
	if (IS_ERR(fwnode)) {
		property_entries_free(node->properties);
		kfree(node);
	}
	return fwnode;
}

void fwnode_remove_software_node(struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);

	if (swnode)
		kobject_put(&swnode->kobj);
}

int device_add_software_node(struct device *dev, const struct software_node *node)
{
	struct swnode *swnode;
	int ret;

	// Only one software node per device.
	if (dev_to_swnode(dev))
		return -EBUSY;

	swnode = software_node_to_swnode(node);
	if (swnode) {
		kobject_get(&swnode->kobj);
	} else {
		ret = software_node_register(node);
		if (ret)
			return ret;
		swnode = software_node_to_swnode(node);
	}
	set_secondary_fwnode(dev, &swnode->fwnode);
	if (device_is_registered(dev))
		software_node_notify(dev);
	return 0;
}

void device_remove_software_node(struct device *dev)
{
	struct swnode *swnode = dev_to_swnode(dev);

	if (!swnode)
		return;
	if (device_is_registered(dev))
		software_node_notify_remove(dev);
	set_secondary_fwnode(dev, nullptr);
	kobject_put(&swnode->kobj);
}

int device_create_managed_software_node(struct device *dev, const struct property_entry *properties,
					const struct software_node *parent)
{
	struct fwnode_handle *p = software_node_fwnode(parent);
	struct fwnode_handle *fwnode;

	if (parent && !p)
		return -EINVAL;
	fwnode = fwnode_create_software_node(properties, p);
	if (IS_ERR(fwnode))
		return (int)PTR_ERR(fwnode);
	to_swnode(fwnode)->managed = true;
	set_secondary_fwnode(dev, fwnode);
	if (device_is_registered(dev))
		software_node_notify(dev);
	return 0;
}

void software_node_notify(struct device *dev)
{
	struct swnode *swnode = dev_to_swnode(dev);
	int ret;

	if (!swnode)
		return;
	ret = sysfs_create_link(&dev->kobj, &swnode->kobj, "software_node");
	if (ret)
		return;
	ret = sysfs_create_link(&swnode->kobj, &dev->kobj, dev_name(dev));
	if (ret) {
		sysfs_remove_link(&dev->kobj, "software_node");
		return;
	}
	kobject_get(&swnode->kobj);
}

void software_node_notify_remove(struct device *dev)
{
	struct swnode *swnode = dev_to_swnode(dev);

	if (!swnode)
		return;
	sysfs_remove_link(&swnode->kobj, dev_name(dev));
	sysfs_remove_link(&dev->kobj, "software_node");
	kobject_put(&swnode->kobj);
	if (swnode->managed) {
		set_secondary_fwnode(dev, nullptr);
		kobject_put(&swnode->kobj);
	}
}

int software_node_init(void)
{
	swnode_kset = kset_create_and_add("software_nodes", nullptr, kernel_kobj);
	return swnode_kset ? 0 : -ENOMEM;
}

} // extern "C"

postcore_initcall(software_node_init);
