#pragma once
// The system's identity strings (uname).
#include <telvo/types.h>

#define __NEW_UTS_LEN 64
#define PROC_UTS_INIT_INO 0xEFFFFFFEU

struct new_utsname {
	char sysname[__NEW_UTS_LEN + 1];
	char nodename[__NEW_UTS_LEN + 1];
	char release[__NEW_UTS_LEN + 1];
	char version[__NEW_UTS_LEN + 1];
	char machine[__NEW_UTS_LEN + 1];
	char domainname[__NEW_UTS_LEN + 1];
};
static_assert(sizeof(struct new_utsname) == 390, "layout user space sees");

// TODO: the namespace's reference count, owner and inode once namespaces exist.
struct uts_namespace {
	struct new_utsname name;
	unsigned int inum;
};

extern "C" {
extern struct uts_namespace init_uts_ns;
extern const char telvo_banner[];
extern const char telvo_proc_banner[];
}
