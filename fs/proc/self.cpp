// The "self" and "thread-self" links of every mount.
#include "internal.h"

extern "C" {

// TODO: the "self" and "thread-self" links come with the namespace links;
// until then the listing leaves them out and mounts have none.
int proc_setup_self(struct super_block *sb) { return 0; }
int proc_setup_thread_self(struct super_block *sb) { return 0; }
void proc_self_init(void) {}
void proc_thread_self_init(void) {}

} // extern "C"
