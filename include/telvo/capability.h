#pragma once
// Capabilities: the sets in credentials and the privilege checks.
#include <telvo/types.h>

#define CAP_CHOWN 0
#define CAP_KILL 5
#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_SETPCAP 8
// Setting or clearing the append-only and immutable flags.
#define CAP_IMMUTABLE 9
#define CAP_SYS_MODULE 16
#define CAP_SYS_RAWIO 17
#define CAP_SYS_CHROOT 18
#define CAP_SYS_PTRACE 19
#define CAP_SYS_ADMIN 21
#define CAP_SYS_NICE 23
#define CAP_SYS_RESOURCE 24
#define CAP_SYS_TIME 25
// Setting file capabilities; also needed to map a namespace's root to the parent's.
#define CAP_SETFCAP 31
#define CAP_SYSLOG 34
#define CAP_CHECKPOINT_RESTORE 40
#define CAP_LAST_CAP 40

// Valid bits of the upper word (capabilities 32..40).
#define CAP_LAST_U32_VALID_MASK 0x1ffu

// A capability set: capability n is bit n % 32 of word n / 32.
typedef struct kernel_cap_struct {
	u32 cap[2];
} kernel_cap_t;

#define CAP_EMPTY_SET (kernel_cap_t{ { 0, 0 } })
#define CAP_FULL_SET (kernel_cap_t{ { 0xffffffffu, CAP_LAST_U32_VALID_MASK } })

static inline bool cap_raised(kernel_cap_t c, int flag) { return (c.cap[flag >> 5] >> (flag & 31)) & 1; }
static inline void cap_raise(kernel_cap_t *c, int flag) { c->cap[flag >> 5] |= 1u << (flag & 31); }
static inline void cap_lower(kernel_cap_t *c, int flag) { c->cap[flag >> 5] &= ~(1u << (flag & 31)); }
static inline bool cap_isclear(kernel_cap_t c) { return !(c.cap[0] | c.cap[1]); }
// Every capability of a is in set.
static inline bool cap_issubset(kernel_cap_t a, kernel_cap_t set)
{
	return !(a.cap[0] & ~set.cap[0]) && !(a.cap[1] & ~set.cap[1]);
}
static inline kernel_cap_t cap_combine(kernel_cap_t a, kernel_cap_t b)
{
	return kernel_cap_t{ { a.cap[0] | b.cap[0], a.cap[1] | b.cap[1] } };
}
static inline kernel_cap_t cap_intersect(kernel_cap_t a, kernel_cap_t b)
{
	return kernel_cap_t{ { a.cap[0] & b.cap[0], a.cap[1] & b.cap[1] } };
}
static inline bool cap_equal(kernel_cap_t a, kernel_cap_t b) { return a.cap[0] == b.cap[0] && a.cap[1] == b.cap[1]; }

// Options of a check, passed to the security modules.
#define CAP_OPT_NONE 0x0
#define CAP_OPT_NOAUDIT 0x2
#define CAP_OPT_INSETID 0x4

// The user-space interface of capget and capset.
#define TELVO_CAPABILITY_VERSION_1 0x19980330
#define TELVO_CAPABILITY_U32S_1 1
#define TELVO_CAPABILITY_VERSION_2 0x20071026
#define TELVO_CAPABILITY_VERSION_3 0x20080522
#define TELVO_CAPABILITY_U32S_3 2

struct __user_cap_header_struct {
	u32 version;
	int pid;
};
typedef struct __user_cap_header_struct *cap_user_header_t;

struct __user_cap_data_struct {
	u32 effective;
	u32 permitted;
	u32 inheritable;
};
typedef struct __user_cap_data_struct *cap_user_data_t;
static_assert(sizeof(struct __user_cap_header_struct) == 8);
static_assert(sizeof(struct __user_cap_data_struct) == 12);

struct task_struct;
struct user_namespace;

extern "C" {
// 1 unless "no_file_caps" was given: exec honours file capabilities.
extern int file_caps_enabled;
// The current task holds cap in the initial namespace; marks its use of privilege.
bool capable(int cap);
bool ns_capable(struct user_namespace *ns, int cap);
bool ns_capable_noaudit(struct user_namespace *ns, int cap);
bool ns_capable_setid(struct user_namespace *ns, int cap);
struct file;
// Whether the credentials the file was opened with held cap in ns.
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap);
// Whether the task's objective credentials hold the capability; never
// marks the task.
bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap);
bool has_capability(struct task_struct *t, int cap);
bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap);
// The same, writing no audit record.
bool has_capability_noaudit(struct task_struct *t, int cap);
// The tracer recorded at attach held the tracing capability in ns (true without one).
bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns);
struct inode;
// The caller's namespace maps the inode's owner and group as seen through the mount.
bool privileged_wrt_inode_uidgid(struct user_namespace *ns, struct user_namespace *mnt_userns,
				 const struct inode *inode);
// cap held in the caller's namespace, over an inode whose ids that namespace maps.
bool capable_wrt_inode_uidgid(struct user_namespace *mnt_userns, const struct inode *inode, int cap);
long sys_capget(cap_user_header_t header, cap_user_data_t dataptr);
long sys_capset(cap_user_header_t header, const cap_user_data_t data);
}
