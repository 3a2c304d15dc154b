/*
 * /proc/sys at start-up, and the "sysctl." boot options written through a
 * private proc mount once every start-up call has run.
 */
#include "internal.h"
#include "sysctl_names.h"
#include <telvo/sysctl.h>
#include <telvo/moduleparam.h>
#include <telvo/mount.h>
#include <telvo/file.h>
#include <telvo/fcntl.h>
#include <telvo/init.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/panic.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {

int process_sysctl_arg(char *param, char *val, const char *unused, void *arg)
{
	struct vfsmount **proc_mnt = (struct vfsmount **)arg;
	const char *name = sysctl_arg_name(param);
	struct file_system_type *proc_fs_type;
	struct file *file;
	char *path;
	int len, err;
	loff_t pos = 0;
	ssize_t wret;

	if (!name)
		return 0;
	if (!val || !*val)
		return -EINVAL;

	// The first such option mounts proc for all of them.
	if (!*proc_mnt) {
		proc_fs_type = get_fs_type("proc");
		if (!proc_fs_type) {
			pr_err("Failed to find procfs to set sysctl from command line\n");
			return 0;
		}
		*proc_mnt = kern_mount(proc_fs_type);
		put_filesystem(proc_fs_type);
		if (IS_ERR(*proc_mnt)) {
			pr_err("Failed to mount procfs to set sysctl from command line\n");
			return 0;
		}
	}

	path = kasprintf(GFP_KERNEL, "sys/%s", name);
	if (!path)
		panic("%s: Failed to allocate path for %s\n", __func__, name);
	strreplace(path, '.', '/');

	struct path root = { *proc_mnt, (*proc_mnt)->mnt_root };
	file = file_open_root(&root, path, O_WRONLY, 0);
	if (IS_ERR(file)) {
		err = (int)PTR_ERR(file);
		if (err == -ENOENT)
			pr_err("Failed to set sysctl parameter '%s=%s': parameter not found\n", name, val);
		else if (err == -EACCES)
			pr_err("Failed to set sysctl parameter '%s=%s': permission denied (read-only?)\n", name, val);
		else
			pr_err("Error %pe opening proc file to set sysctl parameter '%s=%s'\n", file, name, val);
		goto out;
	}
	len = (int)strlen(val);
	wret = kernel_write(file, val, (size_t)len, &pos);
	if (wret < 0) {
		err = (int)wret;
		if (err == -EINVAL)
			pr_err("Failed to set sysctl parameter '%s=%s': invalid value\n", name, val);
		else
			pr_err("Error %pe writing to proc file to set sysctl parameter '%s=%s'\n", ERR_PTR(err), name,
			       val);
	} else if (wret != len) {
		pr_err("Wrote only %zd bytes of %d writing to proc file %s to set sysctl parameter '%s=%s\n", wret, len,
		       path, name, val);
	}
	err = filp_close(file, nullptr);
	if (err)
		pr_err("Error %pe closing proc file to set sysctl parameter '%s=%s\n", ERR_PTR(err), name, val);
out:
	kfree(path);
	return 0;
}

} // namespace

extern "C" {

void do_sysctl_args(void)
{
	char *command_line;
	struct vfsmount *proc_mnt = nullptr;

	command_line = kstrdup(saved_command_line, GFP_KERNEL);
	if (!command_line)
		panic("%s: Failed to allocate copy of command line\n", __func__);
	(void)parse_args("Setting sysctl args", command_line, nullptr, 0, -1, -1, &proc_mnt, process_sysctl_arg);
	if (proc_mnt)
		kern_unmount(proc_mnt);
	kfree(command_line);
}

int proc_sys_init(void)
{
	struct proc_dir_entry *proc_sys_root = proc_mkdir("sys", nullptr);
	// TODO: listing and file access of /proc/sys; the directory shows
	// nothing until then.
	if (proc_sys_root)
		proc_sys_root->nlink = 0;
	return sysctl_init_bases();
}

} // extern "C"
