/*
 * The registry of file-system types: a list in registration order, read
 * by lookups and listings, written by registration and removal.
 */
#include <telvo/fs.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/rwlock.h>
#include <telvo/rcupdate.h>
#include <telvo/module.h>
#include <telvo/kmod.h>
#include <telvo/seq_file.h>
#include <telvo/proc_fs.h>
#include <telvo/init.h>

namespace {
constinit struct file_system_type *file_systems;
constinit DEFINE_RWLOCK(file_systems_lock);

// The link that points at the type named by name[0..len), or the final
// NULL link when none is.
struct file_system_type **find_filesystem(const char *name, size_t len)
{
	struct file_system_type **p;
	for (p = &file_systems; *p; p = &(*p)->next)
		if (strncmp((*p)->name, name, len) == 0 && !(*p)->name[len])
			break;
	return p;
}

struct file_system_type *__get_fs_type(const char *name, size_t len)
{
	read_lock(&file_systems_lock);
	struct file_system_type *fs = *find_filesystem(name, len);
	if (fs && !try_module_get(fs->owner))
		fs = nullptr;
	read_unlock(&file_systems_lock);
	return fs;
}
} // namespace

extern "C" {
int register_filesystem(struct file_system_type *fs)
{
	BUG_ON(strchr(fs->name, '.'));
	if (fs->next)
		return -EBUSY;

	write_lock(&file_systems_lock);
	int res = 0;
	struct file_system_type **p = find_filesystem(fs->name, strlen(fs->name));
	if (*p)
		res = -EBUSY;
	else
		*p = fs;
	write_unlock(&file_systems_lock);
	return res;
}

int unregister_filesystem(struct file_system_type *fs)
{
	write_lock(&file_systems_lock);
	for (struct file_system_type **tmp = &file_systems; *tmp; tmp = &(*tmp)->next) {
		if (fs == *tmp) {
			*tmp = fs->next;
			fs->next = nullptr;
			write_unlock(&file_systems_lock);
			synchronize_rcu();
			return 0;
		}
	}
	write_unlock(&file_systems_lock);
	return -EINVAL;
}

struct file_system_type *get_filesystem(struct file_system_type *fs)
{
	__module_get(fs->owner);
	return fs;
}

void put_filesystem(struct file_system_type *fs)
{
	module_put(fs->owner);
}

struct file_system_type *get_fs_type(const char *name)
{
	// "type.subtype" names the type before the dot.
	const char *dot = strchr(name, '.');
	int len = dot ? (int)(dot - name) : (int)strlen(name);

	struct file_system_type *fs = __get_fs_type(name, len);
	if (!fs && request_module("fs-%.*s", len, name) == 0) {
		fs = __get_fs_type(name, len);
		if (!fs)
			pr_warn_once("request_module fs-%.*s succeeded, but still no fs?\n", len, name);
	}

	if (dot && fs && !(fs->fs_flags & FST_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}

int list_bdev_fs_names(char *buf, size_t size)
{
	int count = 0;

	read_lock(&file_systems_lock);
	for (struct file_system_type *p = file_systems; p; p = p->next) {
		if (!(p->fs_flags & FST_REQUIRES_DEV))
			continue;
		size_t len = strlen(p->name) + 1;
		if (len > size) {
			pr_warn("%s: truncating file system list\n", __func__);
			break;
		}
		memcpy(buf, p->name, len);
		buf += len;
		size -= len;
		count++;
	}
	read_unlock(&file_systems_lock);
	// The root-mount code reads up to an empty name.
	if (size)
		*buf = '\0';
	return count;
}

int filesystems_proc_show(struct seq_file *m, void *v)
{
	read_lock(&file_systems_lock);
	for (struct file_system_type *p = file_systems; p; p = p->next)
		seq_printf(m, "%s\t%s\n", (p->fs_flags & FST_REQUIRES_DEV) ? "" : "nodev", p->name);
	read_unlock(&file_systems_lock);
	return 0;
}
}

static int proc_filesystems_init(void)
{
	proc_create_single("filesystems", 0, nullptr, filesystems_proc_show);
	return 0;
}
device_initcall(proc_filesystems_init);
