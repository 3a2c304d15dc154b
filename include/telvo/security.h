#pragma once
// Hooks of the security modules.
#include <telvo/types.h>
#include <telvo/gfp.h>
#include <telvo/capability.h>

extern "C" int security_syslog(int type);

// Why a caller asks whether the kernel is locked down.
enum lockdown_reason {
	LOCKDOWN_NONE,
	LOCKDOWN_MODULE_SIGNATURE = 1,
	LOCKDOWN_MODULE_PARAMETERS = 13,
};

// 0 when allowed, a negative error when lockdown forbids the action.
extern "C" int security_locked_down(enum lockdown_reason what);
struct dentry;
struct inode;
extern "C" void security_d_instantiate(struct dentry *dentry, struct inode *inode);

struct task_struct;
extern "C" {
// Whether the current task may change, read or renice p's scheduling.
int security_task_setscheduler(struct task_struct *p);
int security_task_getscheduler(struct task_struct *p);
int security_task_setnice(struct task_struct *p, int nice);
}
struct timespec64;
struct timezone;

// 0 when the caller may set the time or time zone, else a negative error.
extern "C" int security_settime64(const struct timespec64 *ts, const struct timezone *tz);

struct cred;
struct user_namespace;
extern "C" {
// 0 if cred holds cap in ns (or owns ns from a parent namespace), else -EPERM.
int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
int security_capget(const struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
		    kernel_cap_t *permitted);
// Applies the requested sets to new_cred when the current ones allow it.
int security_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
		    const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
int security_prepare_creds(struct cred *new_cred, const struct cred *old, gfp_t gfp);
int security_cred_alloc_blank(struct cred *cred, gfp_t gfp);
void security_cred_free(struct cred *cred);
int security_kernel_act_as(struct cred *new_cred, u32 secid);
// Which set*id call changed the ids.
#define LSM_SETID_ID 1
#define LSM_SETID_RE 2
#define LSM_SETID_RES 4
#define LSM_SETID_FS 8
// Drops capabilities as a uid change demands.
int security_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags);
int security_task_fix_setgid(struct cred *new_cred, const struct cred *old, int flags);
int security_task_fix_setgroups(struct cred *new_cred, const struct cred *old);
int security_create_user_ns(const struct cred *cred);
struct inode;
struct dentry;
int security_inode_permission(struct inode *inode, int mask);
int security_inode_follow_link(struct dentry *dentry, struct inode *inode, bool rcu);
int security_inode_need_killpriv(struct dentry *dentry);
struct qstr;
// Labels an anonymous inode of its own, from the context inode if any.
int security_inode_init_security_anon(struct inode *inode, const struct qstr *name, const struct inode *context_inode);
// The device control group's answer on a device node access (type 1 block, 2 char).
int devcgroup_check_permission(short type, u32 major, u32 minor, short access);
// Program execution.
struct telvo_binprm;
struct file;
int security_bprm_creds_for_exec(struct telvo_binprm *bprm);
int security_bprm_creds_from_file(struct telvo_binprm *bprm, struct file *file);
int security_bprm_check(struct telvo_binprm *bprm);
void security_bprm_committing_creds(struct telvo_binprm *bprm);
void security_bprm_committed_creds(struct telvo_binprm *bprm);
}

struct file;
struct fown_struct;
extern "C" {
// File control, device control and asynchronous-signal checks.
int security_file_fcntl(struct file *file, unsigned int cmd, unsigned long arg);
int security_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
void security_file_set_fowner(struct file *file);
int security_file_send_sigiotask(struct task_struct *tsk, struct fown_struct *fown, int sig);
// Process attributes (/proc/<pid>/attr): the first module that has them, or
// the module named by lsm.
int security_getprocattr(struct task_struct *p, const char *lsm, const char *name, char **value);
int security_setprocattr(const char *lsm, const char *name, void *value, size_t size);
}
