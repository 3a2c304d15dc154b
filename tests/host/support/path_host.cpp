// Programs without the filesystem core: no task's root or working
// directory is ever set, so the paths the process code copies and drops
// are empty. Weak: the filesystem core's own take their place.
#include <telvo/path.h>
#include <telvo/compiler.h>

extern "C" {
__weak void path_get(const struct path *path) {}
__weak void path_put(const struct path *path) {}
}
