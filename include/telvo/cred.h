#pragma once
// Task credentials: user and group identities and capability sets.
#include <telvo/types.h>
#include <telvo/capability.h>
#include <telvo/uidgid.h>

struct task_struct;

// TODO: reference counts, the user namespace, keyrings, security data and
// the remaining capability sets, once processes have credentials of their own.
struct cred {
	kuid_t uid;   // real
	kgid_t gid;
	kuid_t suid;  // saved
	kgid_t sgid;
	kuid_t euid;  // effective
	kgid_t egid;
	kuid_t fsuid; // for file system access
	kgid_t fsgid;
	kernel_cap_t cap_effective;
};

extern "C" {
extern struct cred init_cred;
// TODO: every task uses the initial credentials until tasks carry their own.
const struct cred *current_cred(void);
const struct cred *__task_cred(const struct task_struct *task);
}
