// The root of sysfs.
#include <telvo/sysfs.h>
#include <telvo/stat.h>

/*
 * TODO: the sysfs file system type and its mount; until the virtual file
 * system exists the root is a fixed directory node that is never freed.
 */
namespace {
constinit struct kernfs_node sysfs_root_node = {
	.count = ATOMIC_INIT(1),
	.parent = nullptr,
	.name = "",
	.sibling = LIST_HEAD_INIT(sysfs_root_node.sibling),
	.children = LIST_HEAD_INIT(sysfs_root_node.children),
	.target_kn = nullptr,
	.ns = nullptr,
	.priv = nullptr,
	.size = 0,
	.flags = (unsigned short)KERNFS_DIR | KERNFS_ACTIVATED,
	.mode = S_IFDIR | 0755,
	.uid = { 0 },
	.gid = { 0 },
};
} // namespace

extern "C" {
constinit struct kernfs_node *sysfs_root_kn = &sysfs_root_node;
}
