#pragma once
// Namespace files as /proc/<pid>/ns shows them.
#include <telvo/ns_common.h>
#include <telvo/types.h>

struct path;

extern "C" {
// The kinds a task's "ns" directory lists.
extern const struct proc_ns_operations netns_operations;
extern const struct proc_ns_operations utsns_operations;
extern const struct proc_ns_operations ipcns_operations;
extern const struct proc_ns_operations pidns_operations;
extern const struct proc_ns_operations pidns_for_children_operations;
extern const struct proc_ns_operations userns_operations;
extern const struct proc_ns_operations mntns_operations;
extern const struct proc_ns_operations cgroupns_operations;

// "kind:[inode]" of the task's namespace of that kind; -ENOENT without one.
[[nodiscard]] int ns_get_name(char *buf, size_t size, struct task_struct *task, const struct proc_ns_operations *ns_ops);
// The namespace file of the task's namespace of that kind, referenced.
[[nodiscard]] int ns_get_path(struct path *path, struct task_struct *task, const struct proc_ns_operations *ns_ops);
}
