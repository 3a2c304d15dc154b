/*
 * Capabilities: the privilege checks every subsystem asks, and the
 * capget/capset calls through which user space reads and sets its own.
 */
#include <telvo/capability.h>
#include <telvo/cred.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/user_namespace.h>
#include <telvo/mnt_idmapping.h>
#include <telvo/security.h>
#include <telvo/uaccess.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/init.h>
#include <telvo/pid.h>
#include <telvo/fs.h>

extern "C" {
int file_caps_enabled = 1;
}

// TODO: its "fscaps" file in the kernel's sysfs directory comes with that directory.
static int file_caps_disable(char *str)
{
	file_caps_enabled = 0;
	return 1;
}
__setup("no_file_caps", file_caps_disable);

namespace {
bool warned_32bit;
bool warned_v2;

void warn_legacy_capability_use(void)
{
	if (!warned_32bit) {
		warned_32bit = true;
		pr_info("capability: warning: `%s' uses 32-bit capabilities (legacy support in use)\n", current->comm);
	}
}

void warn_deprecated_v2(void)
{
	if (!warned_v2) {
		warned_v2 = true;
		pr_info("capability: warning: `%s' uses deprecated v2 capabilities in a way that may be insecure\n",
			current->comm);
	}
}

// The number of data words the header's version carries; an unknown
// version gets the preferred one written back.
int cap_validate_magic(cap_user_header_t header, unsigned int *tocopy)
{
	u32 version;

	if (copy_from_user(&version, &header->version, sizeof(version)))
		return -EFAULT;
	switch (version) {
	case TELVO_CAPABILITY_VERSION_1:
		warn_legacy_capability_use();
		*tocopy = TELVO_CAPABILITY_U32S_1;
		return 0;
	case TELVO_CAPABILITY_VERSION_2:
		warn_deprecated_v2();
		*tocopy = TELVO_CAPABILITY_U32S_3;
		return 0;
	case TELVO_CAPABILITY_VERSION_3:
		*tocopy = TELVO_CAPABILITY_U32S_3;
		return 0;
	default:
		version = TELVO_CAPABILITY_VERSION_3;
		if (copy_to_user(&header->version, &version, sizeof(version)))
			return -EFAULT;
		return -EINVAL;
	}
}

int cap_get_target_pid(int pid, kernel_cap_t *effective, kernel_cap_t *inheritable, kernel_cap_t *permitted)
{
	if (pid && pid != task_pid_vnr(current)) {
		rcu_read_lock();
		struct task_struct *target = find_task_by_vpid(pid);
		int ret = target ? security_capget(target, effective, inheritable, permitted) : -ESRCH;
		rcu_read_unlock();
		return ret;
	}
	return security_capget(current, effective, inheritable, permitted);
}

bool ns_capable_common(struct user_namespace *ns, int cap, unsigned int opts)
{
	if (cap < 0 || cap > CAP_LAST_CAP) {
		pr_crit("capability: capable() called with invalid cap=%u\n", cap);
		BUG();
	}
	if (security_capable(current_cred(), ns, cap, opts) == 0) {
		current->flags |= TASKF_SUPERPRIV;
		return true;
	}
	return false;
}

bool has_ns_capability_opts(struct task_struct *t, struct user_namespace *ns, int cap, unsigned int opts)
{
	rcu_read_lock();
	int ret = security_capable(__task_cred(t), ns, cap, opts);
	rcu_read_unlock();
	return ret == 0;
}
} // namespace

extern "C" long sys_capget(cap_user_header_t header, cap_user_data_t dataptr)
{
	struct __user_cap_data_struct kdata[TELVO_CAPABILITY_U32S_3];
	kernel_cap_t pE, pI, pP;
	unsigned int tocopy;
	int pid, ret;

	ret = cap_validate_magic(header, &tocopy);
	if (!dataptr || ret)
		// A caller learns the preferred version with a null data pointer.
		return (!dataptr && ret == -EINVAL) ? 0 : ret;
	if (copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	if (pid < 0)
		return -EINVAL;
	ret = cap_get_target_pid(pid, &pE, &pI, &pP);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < tocopy; i++) {
		kdata[i].effective = pE.cap[i];
		kdata[i].permitted = pP.cap[i];
		kdata[i].inheritable = pI.cap[i];
	}
	if (copy_to_user(dataptr, kdata, tocopy * sizeof(kdata[0])))
		return -EFAULT;
	return 0;
}

extern "C" long sys_capset(cap_user_header_t header, const cap_user_data_t data)
{
	struct __user_cap_data_struct kdata[TELVO_CAPABILITY_U32S_3] = {};
	kernel_cap_t inheritable, permitted, effective;
	unsigned int tocopy;
	struct cred *new_cred;
	int pid, ret;

	ret = cap_validate_magic(header, &tocopy);
	if (ret)
		return ret;
	if (copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	// Only a task's own capabilities can be set.
	if (pid != 0 && pid != task_pid_vnr(current))
		return -EPERM;
	if (copy_from_user(kdata, data, tocopy * sizeof(kdata[0])))
		return -EFAULT;
	for (unsigned int i = 0; i < TELVO_CAPABILITY_U32S_3; i++) {
		effective.cap[i] = kdata[i].effective;
		permitted.cap[i] = kdata[i].permitted;
		inheritable.cap[i] = kdata[i].inheritable;
	}
	effective.cap[1] &= CAP_LAST_U32_VALID_MASK;
	permitted.cap[1] &= CAP_LAST_U32_VALID_MASK;
	inheritable.cap[1] &= CAP_LAST_U32_VALID_MASK;

	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	ret = security_capset(new_cred, current_cred(), &effective, &inheritable, &permitted);
	if (ret < 0) {
		abort_creds(new_cred);
		return ret;
	}
	// TODO: record the change with the audit context once audit exists.
	return commit_creds(new_cred);
}

extern "C" bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return has_ns_capability_opts(t, ns, cap, CAP_OPT_NONE);
}

extern "C" bool has_capability(struct task_struct *t, int cap) { return has_ns_capability(t, &init_user_ns, cap); }

extern "C" bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return has_ns_capability_opts(t, ns, cap, CAP_OPT_NOAUDIT);
}

extern "C" bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return has_ns_capability_noaudit(t, &init_user_ns, cap);
}

extern "C" bool ns_capable(struct user_namespace *ns, int cap) { return ns_capable_common(ns, cap, CAP_OPT_NONE); }

extern "C" bool ns_capable_noaudit(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NOAUDIT);
}

extern "C" bool ns_capable_setid(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_INSETID);
}

extern "C" bool capable(int cap) { return ns_capable(&init_user_ns, cap); }

// Judged on the opener's credentials, so a file handed to another task
// carries no more privilege than its opener had.
extern "C" bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap)
{
	if (WARN_ON_ONCE(cap < 0 || cap > CAP_LAST_CAP))
		return false;
	return security_capable(file->f_cred, ns, cap, CAP_OPT_NONE) == 0;
}

extern "C" bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns)
{
	bool ret = true;

	rcu_read_lock();
	const struct cred *cred = rcu_dereference(tsk->ptracer_cred);
	if (cred)
		ret = security_capable(cred, ns, CAP_SYS_PTRACE, CAP_OPT_NOAUDIT) == 0;
	rcu_read_unlock();
	return ret;
}

extern "C" bool privileged_wrt_inode_uidgid(struct user_namespace *ns, struct user_namespace *mnt_userns,
					   const struct inode *inode)
{
	return kuid_has_mapping(ns, i_uid_into_mnt(mnt_userns, inode)) &&
	       kgid_has_mapping(ns, i_gid_into_mnt(mnt_userns, inode));
}

extern "C" bool capable_wrt_inode_uidgid(struct user_namespace *mnt_userns, const struct inode *inode, int cap)
{
	struct user_namespace *ns = current_user_ns();

	return ns_capable(ns, cap) && privileged_wrt_inode_uidgid(ns, mnt_userns, inode);
}
