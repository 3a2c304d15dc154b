#pragma once
// The system's identity strings (uname) and the UTS namespaces holding them.
#include <telvo/types.h>
#include <telvo/ns_common.h>

#define __NEW_UTS_LEN 64
#define PROC_UTS_INIT_INO 0xEFFFFFFEU

// Fixed when the kernel is built.
#define UTS_SYSNAME "Telvo"
#define UTS_RELEASE "6.1.0-0.vqx9.40-rt-tarno"
#define UTS_VERSION "#1 SMP PREEMPT_RT Vossil 6.1.153-1~vqx9u1 (2025-10-15)"

struct new_utsname {
	char sysname[__NEW_UTS_LEN + 1];
	char nodename[__NEW_UTS_LEN + 1];
	char release[__NEW_UTS_LEN + 1];
	char version[__NEW_UTS_LEN + 1];
	char machine[__NEW_UTS_LEN + 1];
	char domainname[__NEW_UTS_LEN + 1];
};
static_assert(sizeof(struct new_utsname) == 390, "layout user space sees");

struct user_namespace;
struct ucounts;
struct rw_semaphore;

struct uts_namespace {
	struct new_utsname name;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	struct ns_common ns;
};

// Which sysctl file uts_proc_notify wakes the pollers of.
enum uts_proc {
	UTS_PROC_ARCH,
	UTS_PROC_OSTYPE,
	UTS_PROC_OSRELEASE,
	UTS_PROC_VERSION,
	UTS_PROC_HOSTNAME,
	UTS_PROC_DOMAINNAME,
};

// The release the personality flag asks old programs to be shown.
#define UNAME26 0x0020000

extern "C" {
extern struct uts_namespace init_uts_ns;
extern const char telvo_banner[];
extern const char telvo_proc_banner[];
// Readers copy a whole name under it; the setters hold it for writing.
extern struct rw_semaphore uts_sem;
extern const struct proc_ns_operations utsns_operations;

// The old namespace with a reference, or a copy of it for CLONE_NEW_UTS_NS.
struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns, struct uts_namespace *old_ns);
void free_uts_ns(struct uts_namespace *ns);
void uts_proc_notify(enum uts_proc proc);
struct ctl_table;
// The handler of the six files: the entry's field in the caller's namespace.
int proc_do_uts_string(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
}

static inline void get_uts_ns(struct uts_namespace *ns) { refcount_inc(&ns->ns.count); }

static inline void put_uts_ns(struct uts_namespace *ns)
{
	if (refcount_dec_and_test(&ns->ns.count))
		free_uts_ns(ns);
}
