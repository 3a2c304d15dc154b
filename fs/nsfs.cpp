// Namespace files: what /proc/<pid>/ns links name and lead to.
#include <telvo/proc_ns.h>
#include <telvo/sprintf.h>
#include <telvo/errno.h>

extern "C" {

int ns_get_name(char *buf, size_t size, struct task_struct *task, const struct proc_ns_operations *ns_ops)
{
	struct ns_common *ns = ns_ops->get(task);
	if (!ns)
		return -ENOENT;
	const char *name = ns_ops->real_ns_name ? ns_ops->real_ns_name : ns_ops->name;
	int res = snprintf(buf, size, "%s:[%u]", name, ns->inum);
	ns_ops->put(ns);
	return res;
}

// TODO: the namespace filesystem; until it exists a namespace has no file
// to open, so following an ns link fails while reading it works.
int ns_get_path(struct path *path, struct task_struct *task, const struct proc_ns_operations *ns_ops)
{
	return -ENOENT;
}

} // extern "C"
