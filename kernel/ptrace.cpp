/*
 * Access checks of one task on another.
 *
 * TODO: the tracing subsystem: dumpability, user-namespace capabilities and
 * security hooks. Until then a task may access another of the same
 * credentials, or with CAP_SYS_PTRACE.
 */
#include <telvo/ptrace.h>
#include <telvo/sched.h>
#include <telvo/sched/mm.h>
#include <telvo/sched/signal.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/rwsem.h>
#include <telvo/mm_types.h>
#include <telvo/err.h>
#include <telvo/errno.h>

extern "C" {

bool ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	if (task->group_leader == current->group_leader)
		return true;
	const struct cred *cred = current_cred();
	kuid_t caller_uid = (mode & PTRACE_MODE_FSCREDS) ? cred->fsuid : cred->uid;
	kgid_t caller_gid = (mode & PTRACE_MODE_FSCREDS) ? cred->fsgid : cred->gid;
	bool same;
	{
		Guard<RcuRead> rcu;
		const struct cred *tcred = __task_cred(task);
		same = uid_eq(caller_uid, tcred->euid) && uid_eq(caller_uid, tcred->suid) &&
		       uid_eq(caller_uid, tcred->uid) && gid_eq(caller_gid, tcred->egid) &&
		       gid_eq(caller_gid, tcred->sgid) && gid_eq(caller_gid, tcred->gid);
	}
	return same || capable(CAP_SYS_PTRACE);
}

struct mm_struct *mm_access(struct task_struct *task, unsigned int mode)
{
	int err = down_read_killable(&task->signal->exec_update_lock);
	if (err)
		return (struct mm_struct *)ERR_PTR(err);
	struct mm_struct *mm = get_task_mm(task);
	if (mm && mm != current->mm && !ptrace_may_access(task, mode)) {
		mmput(mm);
		mm = (struct mm_struct *)ERR_PTR(-EACCES);
	}
	up_read(&task->signal->exec_update_lock);
	return mm;
}

} // extern "C"
