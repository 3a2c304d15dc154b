// The initial user namespace.
#include <telvo/user_namespace.h>

extern "C" {
// TODO: the id maps and owner of the initial namespace.
struct user_namespace init_user_ns = { 0 };
}
