// The recording file tree of vfs_fake.h.
#include <cstdarg>
#include "kernel_test.h"
#include "vfs_fake.h"
#include <telvo/init_syscalls.h>
#include <telvo/fs.h>
#include <telvo/fcntl.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/blkdev.h>

namespace {
FakeVfs the_vfs;

struct FakeFile {
	struct file f;
	std::string name;
};

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
	char buf[8192];
	va_list ap;
	va_start(ap, f);
	::vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

void log(const std::string &s) { the_vfs.calls.push_back(s); }

FakeFile *fake_file(struct file *f) { return reinterpret_cast<FakeFile *>(f); }
// The path is the file's, wherever the file keeps it.
FakeFile *fake_file(const struct path *p)
{
	return reinterpret_cast<FakeFile *>(reinterpret_cast<char *>(const_cast<struct path *>(p)) -
					    offsetof(struct file, f_path));
}

bool exists(const char *p) { return the_vfs.nodes.count(p) != 0; }

int create(const char *p, unsigned mode)
{
	if (the_vfs.refuse.count(p))
		return -EACCES;
	if (exists(p))
		return -EEXIST;
	the_vfs.nodes[p].mode = mode;
	return 0;
}
} // namespace

FakeVfs &fake_vfs() { return the_vfs; }
void fake_vfs_reset() { the_vfs = FakeVfs(); }

extern "C" {
int init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags, void *data_page)
{
	log(fmt("mount %s %s %s %#lx %s", dev_name, dir_name, type_page ? type_page : "-", flags,
		data_page ? (const char *)data_page : "-"));
	if (!type_page)
		return the_vfs.mounted ? 0 : -EINVAL;
	auto it = the_vfs.mount_result.find(type_page);
	int err = it == the_vfs.mount_result.end() ? -ENODEV : it->second;
	if (!err)
		the_vfs.mounted = true;
	return err;
}
int init_umount(const char *name, int flags) { return -ENOENT; }
int init_chdir(const char *filename)
{
	log(fmt("chdir %s", filename));
	return the_vfs.mounted ? 0 : -ENOENT;
}
int init_chroot(const char *filename)
{
	log(fmt("chroot %s", filename));
	return the_vfs.mounted ? 0 : -ENOENT;
}
int init_chown(const char *filename, uid_t user, gid_t group, int flags)
{
	log(fmt("chown %s %u %u%s", filename, user, group, flags & AT_SYMLINK_NOFOLLOW ? " nofollow" : ""));
	return exists(filename) ? 0 : -ENOENT;
}
int init_chmod(const char *filename, umode_t mode)
{
	log(fmt("chmod %s %o", filename, mode));
	if (!exists(filename))
		return -ENOENT;
	the_vfs.nodes[filename].mode = mode;
	return 0;
}
int init_eaccess(const char *filename) { return exists(filename) ? 0 : -ENOENT; }
int init_stat(const char *filename, struct kstat *stat, int flags)
{
	if (the_vfs.mounted && !strcmp(filename, ".")) {
		*stat = {};
		stat->dev = the_vfs.root_dev;
		stat->mode = 040755;
		return 0;
	}
	if (!exists(filename))
		return -ENOENT;
	const FakeNode &n = the_vfs.nodes[filename];
	stat->dev = 0;
	stat->mode = n.mode;
	stat->rdev = n.rdev;
	stat->size = n.data->size();
	return 0;
}
int init_mknod(const char *filename, umode_t mode, unsigned int dev)
{
	log(fmt("mknod %s %o %#x", filename, mode, dev));
	int err = create(filename, mode);
	if (!err)
		the_vfs.nodes[filename].rdev = dev;
	return err;
}
int init_link(const char *oldname, const char *newname)
{
	log(fmt("link %s %s", oldname, newname));
	if (!exists(oldname))
		return -ENOENT;
	if (the_vfs.refuse.count(newname))
		return -EACCES;
	if (exists(newname))
		return -EEXIST;
	the_vfs.nodes[newname] = the_vfs.nodes[oldname];
	return 0;
}
int init_symlink(const char *oldname, const char *newname)
{
	log(fmt("symlink %s %s", oldname, newname));
	int err = create(newname, 0120777);
	if (!err)
		the_vfs.nodes[newname].target = oldname;
	return err;
}
int init_unlink(const char *pathname)
{
	log(fmt("unlink %s", pathname));
	return the_vfs.nodes.erase(pathname) ? 0 : -ENOENT;
}
int init_mkdir(const char *pathname, umode_t mode)
{
	log(fmt("mkdir %s %o", pathname, mode));
	return create(pathname, mode);
}
int init_rmdir(const char *pathname)
{
	log(fmt("rmdir %s", pathname));
	return the_vfs.nodes.erase(pathname) ? 0 : -ENOENT;
}
int init_utimes(const char *filename, struct timespec64 *ts)
{
	log(fmt("utimes %s %lld", filename, (long long)ts[1].tv_sec));
	return exists(filename) ? 0 : -ENOENT;
}
int init_dup(struct file *file) { return -EBADF; }

struct file *filp_open(const char *filename, int flags, umode_t mode)
{
	log(fmt("open %s %#o %o", filename, flags, mode));
	if (the_vfs.refuse.count(filename))
		return (struct file *)ERR_PTR(-EACCES);
	if (!exists(filename)) {
		if (!(flags & O_CREAT))
			return (struct file *)ERR_PTR(-ENOENT);
		the_vfs.nodes[filename].mode = mode;
	} else if (flags & O_TRUNC) {
		the_vfs.nodes[filename].data->clear();
	}
	FakeFile *f = new FakeFile;
	f->f.f_path = {};
	f->name = filename;
	the_vfs.open_files++;
	return &f->f;
}
void fput(struct file *file)
{
	log(fmt("close %s", fake_file(file)->name.c_str()));
	the_vfs.open_files--;
	delete fake_file(file);
}
void flush_delayed_fput(void) {}
ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	const char *p = (const char *)buf;
	if (p < the_vfs.window_lo || p + count > the_vfs.window_hi)
		the_vfs.writes_outside++;
	if (the_vfs.interrupt_once) {
		the_vfs.interrupt_once = false;
		return -EINTR;
	}
	if (the_vfs.write_chunk && count > the_vfs.write_chunk)
		count = the_vfs.write_chunk;
	auto it = the_vfs.nodes.find(fake_file(file)->name);
	if (it == the_vfs.nodes.end())
		return -ENOENT;
	std::string &d = *it->second.data;
	if (d.size() < (size_t)*pos + count)
		d.resize(*pos + count);
	d.replace(*pos, count, p, count);
	*pos += count;
	return count;
}
int vfs_truncate(const struct path *path, loff_t length)
{
	FakeFile *f = fake_file(path);
	log(fmt("truncate %s %lld", f->name.c_str(), (long long)length));
	the_vfs.nodes[f->name].data->resize(length);
	return 0;
}
int vfs_fchown(struct file *file, uid_t user, gid_t group)
{
	log(fmt("fchown %s %u %u", fake_file(file)->name.c_str(), user, group));
	return 0;
}
int vfs_fchmod(struct file *file, umode_t mode)
{
	log(fmt("fchmod %s %o", fake_file(file)->name.c_str(), mode));
	return 0;
}
int vfs_utimes(const struct path *path, struct timespec64 *times)
{
	log(fmt("futimes %s %lld", fake_file(path)->name.c_str(), (long long)times[1].tv_sec));
	return 0;
}

// File-system types: those the test declares.
struct file_system_type *get_fs_type(const char *name)
{
	static std::map<std::string, struct file_system_type> types;
	for (auto &[n, flags] : the_vfs.fs_types) {
		if (n == name) {
			struct file_system_type &t = types[n];
			t.name = n.c_str();
			t.fs_flags = flags;
			return &t;
		}
	}
	return nullptr;
}
void put_filesystem(struct file_system_type *fs) {}
int list_bdev_fs_names(char *buf, size_t size)
{
	int count = 0;
	for (auto &[n, flags] : the_vfs.fs_types) {
		if (flags & FST_REQUIRES_DEV) {
			memcpy(buf, n.c_str(), n.size() + 1);
			buf += n.size() + 1;
			count++;
		}
	}
	*buf = '\0';
	return count;
}

// The block layer's lookups: the disks the test declares.
dev_t blk_lookup_devt(const char *name, int partno)
{
	auto it = the_vfs.disks.find(fmt("%s:%d", name, partno));
	return it == the_vfs.disks.end() ? 0 : it->second;
}
dev_t part_devt(struct gendisk *disk, u8 partno) { return blk_lookup_devt(disk->disk_name, partno); }
void printk_all_partitions(void) {}

}
