/*
 * The list of file-system types, in registration order.
 *
 * TODO: the list's lock and module references once types register after
 * start-up (modules, subsystem 32); until then they register from
 * initcalls, one at a time.
 */
#include <telvo/fs.h>
#include <telvo/string.h>
#include <telvo/errno.h>

namespace {
constinit struct file_system_type *file_systems;

struct file_system_type **find_filesystem(const char *name, size_t len)
{
	struct file_system_type **p;
	for (p = &file_systems; *p; p = &(*p)->next)
		if (strncmp((*p)->name, name, len) == 0 && !(*p)->name[len])
			break;
	return p;
}
} // namespace

extern "C" {
int register_filesystem(struct file_system_type *fs)
{
	if (fs->next)
		return -EBUSY;
	struct file_system_type **p = find_filesystem(fs->name, strlen(fs->name));
	if (*p)
		return -EBUSY;
	*p = fs;
	return 0;
}

struct file_system_type *get_fs_type(const char *name)
{
	// "type.subtype" names the type before the dot.
	const char *dot = strchr(name, '.');
	size_t len = dot ? (size_t)(dot - name) : strlen(name);
	return *find_filesystem(name, len);
}

void put_filesystem(struct file_system_type *fs) {}

int list_bdev_fs_names(char *buf, size_t size)
{
	int count = 0;
	for (struct file_system_type *p = file_systems; p; p = p->next) {
		if (!(p->fs_flags & FS_REQUIRES_DEV))
			continue;
		size_t len = strlen(p->name) + 1;
		// Room for the name and the empty name that ends the list.
		if (len + 1 > size)
			break;
		memcpy(buf, p->name, len);
		buf += len;
		size -= len;
		count++;
	}
	if (size)
		*buf = '\0';
	return count;
}
}
