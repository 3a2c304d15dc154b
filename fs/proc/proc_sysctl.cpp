/*
 * The registry of tunable tables: per set, a tree of directories whose
 * leaves are the registered entries. Namespace sets join the global tree
 * through link groups. A header leaves the tree only once the users inside
 * its handlers are gone.
 */
#include <telvo/sysctl.h>
#include <telvo/moduleparam.h>
#include <telvo/spinlock.h>
#include <telvo/completion.h>
#include <telvo/guard.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/printk.h>
#include <telvo/dump_stack.h>
#include <telvo/bug.h>
#include <telvo/stat.h>
#include <telvo/fs.h>
#include <telvo/kernel.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include "sysctl_names.h"

extern "C" {
void proc_invalidate_siblings_dcache(struct hlist_head *inodes, spinlock_t *lock);
}

namespace {

constinit struct ctl_table root_table[] = {
	{ .procname = "", .mode = S_IFDIR | S_IRUGO | S_IXUGO },
	{},
};

DEFINE_SPINLOCK(sysctl_lock);

// The marker of a header being unregistered with nobody to wait for.
inline struct completion *unregistering_marker() { return (struct completion *)ERR_PTR(-EINVAL); }

inline bool is_empty_dir(struct ctl_table_header *head) { return head->ctl_table[0].child == sysctl_mount_point; }

inline void set_empty_dir(struct ctl_dir *dir) { dir->header.ctl_table[0].child = sysctl_mount_point; }

inline void clear_empty_dir(struct ctl_dir *dir) { dir->header.ctl_table[0].child = nullptr; }

// Entries of a terminated table.
size_t table_entries(const struct ctl_table *table)
{
	size_t n = 0;
	for (const struct ctl_table *e = table; e->procname; e++)
		n++;
	return n;
}

int namecmp(const char *name1, size_t len1, const char *name2, size_t len2)
{
	return sysctl_namecmp(name1, len1, name2, len2);
}

// The entry of a directory with that name, and its header; sysctl_lock held.
struct ctl_table *find_entry(struct ctl_table_header **phead, struct ctl_dir *dir, const char *name, size_t namelen)
{
	struct rb_node *node = dir->root.rb_node;

	while (node) {
		struct ctl_node *ctl_node = rb_entry(node, struct ctl_node, node);
		struct ctl_table_header *head = ctl_node->header;
		struct ctl_table *entry = &head->ctl_table[ctl_node - head->node];
		const char *procname = entry->procname;
		int cmp = namecmp(name, namelen, procname, strlen(procname));
		if (cmp < 0) {
			node = node->rb_left;
		} else if (cmp > 0) {
			node = node->rb_right;
		} else {
			*phead = head;
			return entry;
		}
	}
	return nullptr;
}

void sysctl_print_dir(struct ctl_dir *dir)
{
	if (dir->header.parent)
		sysctl_print_dir(dir->header.parent);
	pr_cont("%s/", dir->header.ctl_table[0].procname);
}

int insert_entry(struct ctl_table_header *head, struct ctl_table *entry)
{
	struct rb_node *node = &head->node[entry - head->ctl_table].node;
	struct rb_node **p = &head->parent->root.rb_node;
	struct rb_node *parent = nullptr;
	const char *name = entry->procname;
	size_t namelen = strlen(name);

	while (*p) {
		struct ctl_node *parent_node = rb_entry(*p, struct ctl_node, node);
		struct ctl_table_header *parent_head = parent_node->header;
		struct ctl_table *parent_entry = &parent_head->ctl_table[parent_node - parent_head->node];
		const char *parent_name = parent_entry->procname;
		parent = *p;
		int cmp = namecmp(name, namelen, parent_name, strlen(parent_name));
		if (cmp < 0) {
			p = &(*p)->rb_left;
		} else if (cmp > 0) {
			p = &(*p)->rb_right;
		} else {
			pr_err("sysctl duplicate entry: ");
			sysctl_print_dir(head->parent);
			pr_cont("%s\n", entry->procname);
			return -EEXIST;
		}
	}
	rb_link_node(node, parent, p);
	rb_insert_color(node, &head->parent->root);
	return 0;
}

void erase_entry(struct ctl_table_header *head, struct ctl_table *entry)
{
	struct rb_node *node = &head->node[entry - head->ctl_table].node;
	rb_erase(node, &head->parent->root);
}

void init_header(struct ctl_table_header *head, struct ctl_table_root *root, struct ctl_table_set *set,
		 struct ctl_node *node, struct ctl_table *table)
{
	head->ctl_table = table;
	head->ctl_table_arg = table;
	head->used = 0;
	head->count = 1;
	head->nreg = 1;
	head->unregistering = nullptr;
	head->root = root;
	head->set = set;
	head->parent = nullptr;
	head->node = node;
	INIT_HLIST_HEAD(&head->inodes);
	if (node) {
		for (struct ctl_table *entry = table; entry->procname; entry++, node++)
			node->header = head;
	}
}

void erase_header(struct ctl_table_header *head)
{
	for (struct ctl_table *entry = head->ctl_table; entry->procname; entry++)
		erase_entry(head, entry);
}

void drop_sysctl_table(struct ctl_table_header *header);
int insert_links(struct ctl_table_header *head);
void put_links(struct ctl_table_header *header);

int insert_header(struct ctl_dir *dir, struct ctl_table_header *header)
{
	struct ctl_table *entry;
	struct ctl_table_header *dir_h = &dir->header;
	int err;

	if (is_empty_dir(dir_h))
		return -EROFS;
	if (header->ctl_table == sysctl_mount_point) {
		if (!RB_EMPTY_ROOT(&dir->root))
			return -EINVAL;
		set_empty_dir(dir);
	}
	dir_h->nreg++;
	header->parent = dir;
	err = insert_links(header);
	if (err)
		goto fail_links;
	for (entry = header->ctl_table; entry->procname; entry++) {
		err = insert_entry(header, entry);
		if (err)
			goto fail;
	}
	return 0;
fail:
	// Only this header's entries that went in before the refused one.
	for (struct ctl_table *e = header->ctl_table; e != entry; e++)
		erase_entry(header, e);
	put_links(header);
fail_links:
	if (header->ctl_table == sysctl_mount_point)
		clear_empty_dir(dir);
	header->parent = nullptr;
	drop_sysctl_table(dir_h);
	return err;
}

void proc_sys_prune_dcache(struct ctl_table_header *head)
{
	proc_invalidate_siblings_dcache(&head->inodes, &sysctl_lock);
}

// Waits for the users inside the header's handlers; sysctl_lock held and
// dropped meanwhile.
void start_unregistering(struct ctl_table_header *p) __no_thread_safety_analysis
{
	if (unlikely(p->used)) {
		struct completion wait;
		init_completion(&wait);
		p->unregistering = &wait;
		spin_unlock(&sysctl_lock);
		wait_for_completion(&wait);
	} else {
		p->unregistering = unregistering_marker();
		spin_unlock(&sysctl_lock);
	}
	// The dentries go before the entries leave the tree.
	proc_sys_prune_dcache(p);
	spin_lock(&sysctl_lock);
	erase_header(p);
}

void free_head(struct rcu_head *rcu)
{
	struct ctl_table_header *head = container_of(rcu, struct ctl_table_header, rcu);
	kfree(head);
}

void drop_sysctl_table(struct ctl_table_header *header) __no_thread_safety_analysis
{
	for (;;) {
		struct ctl_dir *parent = header->parent;
		if (--header->nreg)
			return;
		if (parent) {
			put_links(header);
			start_unregistering(header);
		}
		if (!--header->count)
			call_rcu(&header->rcu, free_head);
		if (!parent)
			return;
		header = &parent->header;
	}
}

struct ctl_dir *find_subdir(struct ctl_dir *dir, const char *name, size_t namelen)
{
	struct ctl_table_header *head;
	struct ctl_table *entry = find_entry(&head, dir, name, namelen);

	if (!entry)
		return (struct ctl_dir *)ERR_PTR(-ENOENT);
	if (!S_ISDIR(entry->mode))
		return (struct ctl_dir *)ERR_PTR(-ENOTDIR);
	return container_of(head, struct ctl_dir, header);
}

struct ctl_dir *new_dir(struct ctl_table_set *set, const char *name, size_t namelen)
{
	struct ctl_dir *new_d;
	struct ctl_node *node;
	struct ctl_table *table;
	char *new_name;

	new_d = (struct ctl_dir *)kzalloc(sizeof(*new_d) + sizeof(struct ctl_node) + sizeof(struct ctl_table) * 2 +
						  namelen + 1,
					  GFP_KERNEL);
	if (!new_d)
		return nullptr;
	node = (struct ctl_node *)(new_d + 1);
	table = (struct ctl_table *)(node + 1);
	new_name = (char *)(table + 2);
	memcpy(new_name, name, namelen);
	table[0].procname = new_name;
	table[0].mode = S_IFDIR | S_IRUGO | S_IXUGO;
	init_header(&new_d->header, set->dir.header.root, set, node, table);
	return new_d;
}

struct ctl_dir *get_subdir(struct ctl_dir *dir, const char *name, size_t namelen) __no_thread_safety_analysis
{
	struct ctl_table_set *set = dir->header.set;
	struct ctl_dir *subdir, *new_d = nullptr;
	int err;

	spin_lock(&sysctl_lock);
	subdir = find_subdir(dir, name, namelen);
	if (!IS_ERR(subdir))
		goto found;
	if (PTR_ERR(subdir) != -ENOENT)
		goto failed;
	spin_unlock(&sysctl_lock);
	new_d = new_dir(set, name, namelen);
	spin_lock(&sysctl_lock);
	subdir = (struct ctl_dir *)ERR_PTR(-ENOMEM);
	if (!new_d)
		goto failed;
	// Somebody may have made it meanwhile.
	subdir = find_subdir(dir, name, namelen);
	if (!IS_ERR(subdir))
		goto found;
	if (PTR_ERR(subdir) != -ENOENT)
		goto failed;
	err = insert_header(dir, &new_d->header);
	subdir = (struct ctl_dir *)ERR_PTR(err);
	if (err)
		goto failed;
	subdir = new_d;
found:
	subdir->header.nreg++;
failed:
	if (IS_ERR(subdir)) {
		pr_err("sysctl could not get directory: ");
		sysctl_print_dir(dir);
		pr_cont("%*.*s %ld\n", (int)namelen, (int)namelen, name, PTR_ERR(subdir));
	}
	drop_sysctl_table(&dir->header);
	if (new_d)
		drop_sysctl_table(&new_d->header);
	spin_unlock(&sysctl_lock);
	return subdir;
}

struct ctl_dir *xlate_dir(struct ctl_table_set *set, struct ctl_dir *dir)
{
	struct ctl_dir *parent;
	const char *procname;

	if (!dir->header.parent)
		return &set->dir;
	parent = xlate_dir(set, dir->header.parent);
	if (IS_ERR(parent))
		return parent;
	procname = dir->header.ctl_table[0].procname;
	return find_subdir(parent, procname, strlen(procname));
}

struct ctl_table_header *new_links(struct ctl_dir *dir, struct ctl_table *table, struct ctl_table_root *link_root)
{
	struct ctl_table_header *links;
	struct ctl_table *link_table, *entry, *link;
	struct ctl_node *node;
	char *link_name;
	size_t nr_entries = 0, name_bytes = 0;

	for (entry = table; entry->procname; entry++) {
		nr_entries++;
		name_bytes += strlen(entry->procname) + 1;
	}
	links = (struct ctl_table_header *)kzalloc(sizeof(struct ctl_table_header) +
							   sizeof(struct ctl_node) * nr_entries +
							   sizeof(struct ctl_table) * (nr_entries + 1) + name_bytes,
						   GFP_KERNEL);
	if (!links)
		return nullptr;
	node = (struct ctl_node *)(links + 1);
	link_table = (struct ctl_table *)(node + nr_entries);
	link_name = (char *)&link_table[nr_entries + 1];
	for (link = link_table, entry = table; entry->procname; link++, entry++) {
		size_t len = strlen(entry->procname) + 1;
		memcpy(link_name, entry->procname, len);
		link->procname = link_name;
		link->mode = S_IFLNK | S_IRWXUGO;
		link->data = link_root;
		link_name += len;
	}
	init_header(links, dir->header.root, dir->header.set, node, link_table);
	links->nreg = (int)nr_entries;
	return links;
}

bool get_links(struct ctl_dir *dir, struct ctl_table *table, struct ctl_table_root *link_root)
{
	struct ctl_table_header *head;
	struct ctl_table *entry, *link;

	// Every entry must have its counterpart already.
	for (entry = table; entry->procname; entry++) {
		const char *procname = entry->procname;
		link = find_entry(&head, dir, procname, strlen(procname));
		if (!link)
			return false;
		if (S_ISDIR(link->mode) && S_ISDIR(entry->mode))
			continue;
		if (S_ISLNK(link->mode) && (link->data == link_root))
			continue;
		return false;
	}
	for (entry = table; entry->procname; entry++) {
		const char *procname = entry->procname;
		link = find_entry(&head, dir, procname, strlen(procname));
		head->nreg++;
	}
	return true;
}

int insert_links(struct ctl_table_header *head) __no_thread_safety_analysis
{
	struct ctl_table_set *root_set = &sysctl_table_root.default_set;
	struct ctl_dir *core_parent;
	struct ctl_table_header *links;
	int err;

	if (head->set == root_set)
		return 0;
	core_parent = xlate_dir(root_set, head->parent);
	if (IS_ERR(core_parent))
		return 0;
	if (get_links(core_parent, head->ctl_table, head->root))
		return 0;
	core_parent->header.nreg++;
	spin_unlock(&sysctl_lock);
	links = new_links(core_parent, head->ctl_table, head->root);
	spin_lock(&sysctl_lock);
	err = -ENOMEM;
	if (!links)
		goto out;
	err = 0;
	if (get_links(core_parent, head->ctl_table, head->root)) {
		kfree(links);
		goto out;
	}
	err = insert_header(core_parent, links);
	if (err)
		kfree(links);
out:
	drop_sysctl_table(&core_parent->header);
	return err;
}

void put_links(struct ctl_table_header *header)
{
	struct ctl_table_set *root_set = &sysctl_table_root.default_set;
	struct ctl_table_root *root = header->root;
	struct ctl_dir *parent = header->parent;
	struct ctl_dir *core_parent;

	if (header->set == root_set)
		return;
	core_parent = xlate_dir(root_set, parent);
	if (IS_ERR(core_parent))
		return;
	for (struct ctl_table *entry = header->ctl_table; entry->procname; entry++) {
		struct ctl_table_header *link_head;
		const char *name = entry->procname;
		struct ctl_table *link = find_entry(&link_head, core_parent, name, strlen(name));
		if (link && ((S_ISDIR(link->mode) && S_ISDIR(entry->mode)) ||
			     (S_ISLNK(link->mode) && (link->data == root)))) {
			drop_sysctl_table(link_head);
		} else {
			pr_err("sysctl link missing during unregister: ");
			sysctl_print_dir(parent);
			pr_cont("%s\n", name);
		}
	}
}

__printf(4, 5) int sysctl_err(const char *path, const struct ctl_table *table, int err, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	pr_err("sysctl table check failed: %s/%s %pV\n", path, table->procname, &vaf);
	va_end(args);
	return -EINVAL;
}

// TODO: the string, vector, byte and time handlers join this list as
// they are built.
bool is_checked_handler(proc_handler_t *handler)
{
	return handler == proc_dointvec || handler == proc_douintvec || handler == proc_dointvec_minmax ||
	       handler == proc_doulongvec_minmax;
}

int sysctl_check_table_array(const char *path, const struct ctl_table *table)
{
	if (table->proc_handler == proc_douintvec && table->maxlen != sizeof(unsigned int))
		return sysctl_err(path, table, -EINVAL, "array not allowed");
	return 0;
}

int sysctl_check_table(const char *path, const struct ctl_table *table)
{
	int err = 0;

	for (; table->procname; table++) {
		if (table->child)
			err |= sysctl_err(path, table, -EINVAL, "Not a file");
		if (is_checked_handler(table->proc_handler)) {
			if (!table->data)
				err |= sysctl_err(path, table, -EINVAL, "No data");
			if (!table->maxlen)
				err |= sysctl_err(path, table, -EINVAL, "No maxlen");
			else
				err |= sysctl_check_table_array(path, table);
		}
		if (!table->proc_handler)
			err |= sysctl_err(path, table, -EINVAL, "No proc_handler");
		if ((table->mode & (S_IRUGO | S_IWUGO)) != table->mode)
			err |= sysctl_err(path, table, -EINVAL, "bogus .mode 0%o", table->mode);
	}
	return err;
}

// Headers a (possibly nested) table needs.
int count_subheaders(struct ctl_table *table)
{
	int has_files = 0, nr_subheaders = 0;

	if (!table || !table->procname)
		return 1;
	for (struct ctl_table *entry = table; entry->procname; entry++) {
		if (entry->child)
			nr_subheaders += count_subheaders(entry->child);
		else
			has_files = 1;
	}
	return nr_subheaders + has_files;
}

int register_leaf_sysctl_tables(char *path, char *pos, struct ctl_table_header ***subheader,
				struct ctl_table_set *set, struct ctl_table *table)
{
	struct ctl_table *ctl_table_arg = nullptr, *entry, *files;
	int nr_files = 0, nr_dirs = 0, err = -ENOMEM;

	for (entry = table; entry->procname; entry++) {
		if (entry->child)
			nr_dirs++;
		else
			nr_files++;
	}
	files = table;
	// Files mixed with directories go into a copy of their own.
	if (nr_dirs && nr_files) {
		struct ctl_table *new_table = (struct ctl_table *)kcalloc((size_t)nr_files + 1, sizeof(*files),
									  GFP_KERNEL);
		if (!new_table)
			goto out;
		ctl_table_arg = files = new_table;
		for (entry = table; entry->procname; entry++) {
			if (entry->child)
				continue;
			*new_table = *entry;
			new_table++;
		}
	}
	if (nr_files || !nr_dirs) {
		struct ctl_table_header *header = __register_sysctl_table(set, path, files);
		if (!header) {
			kfree(ctl_table_arg);
			goto out;
		}
		header->ctl_table_arg = ctl_table_arg;
		**subheader = header;
		(*subheader)++;
	}
	for (entry = table; entry->procname; entry++) {
		char *child_pos;
		if (!entry->child)
			continue;
		err = -ENAMETOOLONG;
		child_pos = sysctl_append_path(path, pos, entry->procname);
		if (!child_pos)
			goto out;
		err = register_leaf_sysctl_tables(path, child_pos, subheader, set, entry->child);
		*pos = '\0';
		if (err)
			goto out;
	}
	err = 0;
out:
	return err;
}

} // namespace

extern "C" {

constinit struct ctl_table sysctl_mount_point[] = { {} };

constinit struct ctl_table_root sysctl_table_root = {
	.default_set = {
		.is_seen = nullptr,
		.dir = {
			.header = {
				.ctl_table = root_table,
				.used = 0,
				.count = 1,
				.nreg = 1,
				.rcu = {},
				.unregistering = nullptr,
				.ctl_table_arg = root_table,
				.root = &sysctl_table_root,
				.set = &sysctl_table_root.default_set,
				.parent = nullptr,
				.node = nullptr,
				.inodes = {},
			},
			.root = RB_ROOT,
		},
	},
	.lookup = nullptr,
	.set_ownership = nullptr,
	.permissions = nullptr,
};

struct ctl_table_header *__register_sysctl_table(struct ctl_table_set *set, const char *path,
						 struct ctl_table *table)
{
	struct ctl_table_root *root = set->dir.header.root;
	struct ctl_table_header *header;
	const char *name, *nextname;
	struct ctl_dir *dir;
	size_t nr_entries = table_entries(table);

	header = (struct ctl_table_header *)kzalloc(sizeof(struct ctl_table_header) +
							    sizeof(struct ctl_node) * nr_entries,
						    GFP_KERNEL_ACCOUNT);
	if (!header)
		return nullptr;
	init_header(header, root, set, (struct ctl_node *)(header + 1), table);
	if (sysctl_check_table(path, table))
		goto fail;

	spin_lock(&sysctl_lock);
	dir = &set->dir;
	// A walking reference moves from each directory to the next.
	dir->header.nreg++;
	spin_unlock(&sysctl_lock);

	for (name = path; name; name = nextname) {
		size_t namelen;
		nextname = strchr(name, '/');
		if (nextname) {
			namelen = (size_t)(nextname - name);
			nextname++;
		} else {
			namelen = strlen(name);
		}
		if (namelen == 0)
			continue;
		dir = get_subdir(dir, name, namelen);
		if (IS_ERR(dir))
			goto fail;
	}

	spin_lock(&sysctl_lock);
	if (insert_header(dir, header))
		goto fail_put_dir_locked;
	drop_sysctl_table(&dir->header);
	spin_unlock(&sysctl_lock);
	return header;

fail_put_dir_locked:
	drop_sysctl_table(&dir->header);
	spin_unlock(&sysctl_lock);
fail:
	kfree(header);
	dump_stack();
	return nullptr;
}

struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table)
{
	return __register_sysctl_table(&sysctl_table_root.default_set, path, table);
}

struct ctl_table_header *register_sysctl_mount_point(const char *path)
{
	return register_sysctl(path, sysctl_mount_point);
}

void __register_sysctl_init(const char *path, struct ctl_table *table, const char *table_name)
{
	struct ctl_table_header *hdr = register_sysctl(path, table);

	if (unlikely(!hdr))
		pr_err("failed when register_sysctl %s to %s\n", table_name, path);
}

struct ctl_table_header *__register_sysctl_paths(struct ctl_table_set *set, const struct ctl_path *path,
						 struct ctl_table *table)
{
	struct ctl_table *ctl_table_arg = table;
	int nr_subheaders = count_subheaders(table);
	struct ctl_table_header *header = nullptr, **subheaders, **subheader;
	char *new_path, *pos;

	pos = new_path = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	if (!new_path)
		return nullptr;
	pos[0] = '\0';
	for (const struct ctl_path *component = path; component->procname; component++) {
		pos = sysctl_append_path(new_path, pos, component->procname);
		if (!pos)
			goto out;
	}
	while (table->procname && table->child && !table[1].procname) {
		pos = sysctl_append_path(new_path, pos, table->procname);
		if (!pos)
			goto out;
		table = table->child;
	}
	if (nr_subheaders == 1) {
		header = __register_sysctl_table(set, new_path, table);
		if (header)
			header->ctl_table_arg = ctl_table_arg;
	} else {
		header = (struct ctl_table_header *)kzalloc(sizeof(*header) + sizeof(*subheaders) * (size_t)nr_subheaders,
							    GFP_KERNEL);
		if (!header)
			goto out;
		subheaders = (struct ctl_table_header **)(header + 1);
		subheader = subheaders;
		header->ctl_table_arg = ctl_table_arg;
		if (register_leaf_sysctl_tables(new_path, pos, &subheader, set, table))
			goto err_register_leaves;
	}
out:
	kfree(new_path);
	return header;

err_register_leaves:
	while (subheader > subheaders) {
		struct ctl_table_header *subh = *(--subheader);
		struct ctl_table *copied = subh->ctl_table_arg;
		unregister_sysctl_table(subh);
		kfree(copied);
	}
	kfree(header);
	header = nullptr;
	goto out;
}

struct ctl_table_header *register_sysctl_paths(const struct ctl_path *path, struct ctl_table *table)
{
	return __register_sysctl_paths(&sysctl_table_root.default_set, path, table);
}

struct ctl_table_header *register_sysctl_table(struct ctl_table *table)
{
	static constexpr struct ctl_path null_path[] = { {} };
	return register_sysctl_paths(null_path, table);
}

int __register_sysctl_base(struct ctl_table *table)
{
	(void)register_sysctl_table(table);
	return 0;
}

void unregister_sysctl_table(struct ctl_table_header *header)
{
	if (header == nullptr)
		return;
	int nr_subheaders = count_subheaders(header->ctl_table_arg);
	if (unlikely(nr_subheaders > 1)) {
		struct ctl_table_header **subheaders = (struct ctl_table_header **)(header + 1);
		for (int i = nr_subheaders - 1; i >= 0; i--) {
			struct ctl_table_header *subh = subheaders[i];
			struct ctl_table *table = subh->ctl_table_arg;
			unregister_sysctl_table(subh);
			kfree(table);
		}
		kfree(header);
		return;
	}
	spin_lock(&sysctl_lock);
	drop_sysctl_table(header);
	spin_unlock(&sysctl_lock);
}

void setup_sysctl_set(struct ctl_table_set *set, struct ctl_table_root *root, int (*is_seen)(struct ctl_table_set *))
{
	memset(set, 0, sizeof(*set));
	set->is_seen = is_seen;
	init_header(&set->dir.header, root, set, nullptr, root_table);
}

void retire_sysctl_set(struct ctl_table_set *set) { WARN_ON(!RB_EMPTY_ROOT(&set->dir.root)); }

void proc_sys_poll_notify(struct ctl_table_poll *poll)
{
	if (!poll)
		return;
	atomic_inc(&poll->event);
	wake_up_interruptible(&poll->wait);
}

struct ctl_table_header *sysctl_head_grab(struct ctl_table_header *head)
{
	Guard<spinlock_t> guard(&sysctl_lock);
	if (unlikely(head->unregistering))
		return (struct ctl_table_header *)ERR_PTR(-ENOENT);
	head->used++;
	return head;
}

void sysctl_head_finish(struct ctl_table_header *head)
{
	if (!head)
		return;
	Guard<spinlock_t> guard(&sysctl_lock);
	// The last user out lets a waiting unregistration go on.
	if (!--head->used && head->unregistering)
		complete(head->unregistering);
}

bool sysctl_is_alias(char *param) { return sysctl_alias_of(param) != nullptr; }

} // extern "C"
