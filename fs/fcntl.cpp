/*
 * File control: descriptor and status flags, the owner of a file's
 * asynchronous signals, and the lists of files that want those signals.
 */
#include <telvo/fcntl.h>
#include <telvo/file.h>
#include <telvo/fdtable.h>
#include <telvo/fs.h>
#include <telvo/pipe_fs_i.h>
#include <telvo/poll.h>
#include <telvo/pid.h>
#include <telvo/sched.h>
#include <telvo/sched/signal.h>
#include <telvo/sched/task.h>
#include <telvo/signal.h>
#include <telvo/cred.h>
#include <telvo/security.h>
#include <telvo/slab.h>
#include <telvo/spinlock.h>
#include <telvo/rcupdate.h>
#include <telvo/uaccess.h>
#include <telvo/syscalls.h>
#include <telvo/init.h>
#include <telvo/bug.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/user_namespace.h>
#include <telvo/mount.h>
#include <telvo/stat.h>
#include <telvo/rwsem.h>

namespace {

constinit struct kmem_cache *fasync_cache;
constinit DEFINE_SPINLOCK(fasync_lock);


// Flock records of the lock commands.
struct flock {
	short l_type;
	short l_whence;
	int l_start;
	int l_len;
	int l_pid;
};
static_assert(sizeof(struct flock) == 16);

struct flock64 {
	short l_type;
	short l_whence;
	long long l_start;
	long long l_len;
	int l_pid;
};
static_assert(sizeof(struct flock64) == 32);

// TODO: file locks, leases, change notification and seals are not built:
// lock commands refuse with -ENOLCK (never a pretended lock), the others
// with -EINVAL.
int fcntl_getlk(struct file *filp, unsigned int cmd, struct flock *flock) { return -ENOLCK; }
int fcntl_setlk(unsigned int fd, struct file *filp, unsigned int cmd, struct flock *flock) { return -ENOLCK; }
int fcntl_getlk64(struct file *filp, unsigned int cmd, struct flock64 *flock) { return -ENOLCK; }
int fcntl_setlk64(unsigned int fd, struct file *filp, unsigned int cmd, struct flock64 *flock) { return -ENOLCK; }
int fcntl_setlease(unsigned int fd, struct file *filp, long arg) { return -EINVAL; }
int fcntl_getlease(struct file *filp) { return -EINVAL; }
int fcntl_dirnotify(int fd, struct file *filp, unsigned long arg) { return -EINVAL; }
long memfd_fcntl(struct file *file, unsigned int cmd, unsigned long arg) { return -EINVAL; }

int setfl(int fd, struct file *filp, unsigned int arg)
{
	struct inode *inode = file_inode(filp);
	int error = 0;

	// An append-only file stays append-only.
	if (((arg ^ filp->f_flags) & OF_APPEND) && (inode->i_flags & IFL_APPEND_ONLY))
		return -EPERM;
	if ((arg & OF_NOATIME) && !(filp->f_flags & OF_NOATIME))
		if (!inode_owner_or_capable(filp->f_path.mnt->mnt_userns, inode))
			return -EPERM;
	// On a FIFO the direct bit selects packet mode.
	if ((arg & OF_DIRECT) && !S_ISFIFO(inode->i_mode) && !(filp->f_mode & FMODE_CAN_ODIRECT))
		return -EINVAL;
	if (filp->f_op->check_flags)
		error = filp->f_op->check_flags((int)arg);
	if (error)
		return error;

	if (((arg ^ filp->f_flags) & OF_FASYNC) && filp->f_op->fasync) {
		error = filp->f_op->fasync(fd, filp, (arg & OF_FASYNC) != 0);
		if (error < 0)
			return error;
		if (error > 0)
			error = 0;
	}
	spin_lock(&filp->f_lock);
	filp->f_flags = setfl_flags(filp->f_flags, arg);
	filp->f_iocb_flags = file_iocb_flags(filp);
	spin_unlock(&filp->f_lock);
	return error;
}

int f_setown_ex(struct file *filp, unsigned long arg)
{
	struct f_owner_ex owner;
	struct pid *pid;
	int type;

	if (copy_from_user(&owner, (void __user *)arg, sizeof(owner)))
		return -EFAULT;
	switch (owner.type) {
	case F_OWNER_TID:
		type = PIDTYPE_PID;
		break;
	case F_OWNER_PID:
		type = PIDTYPE_TGID;
		break;
	case F_OWNER_PGRP:
		type = PIDTYPE_PGID;
		break;
	default:
		return -EINVAL;
	}
	rcu_read_lock();
	pid = find_vpid(owner.pid);
	if (owner.pid && !pid) {
		rcu_read_unlock();
		return -ESRCH;
	}
	__f_setown(filp, pid, type, 1);
	rcu_read_unlock();
	return 0;
}

int f_getown_ex(struct file *filp, unsigned long arg)
{
	struct f_owner_ex owner = {};
	int ret = 0;

	read_lock(&filp->f_owner.lock);
	rcu_read_lock();
	if (filp->f_owner.pid && pid_task(filp->f_owner.pid, (enum pid_type)filp->f_owner.pid_type))
		owner.pid = pid_vnr(filp->f_owner.pid);
	rcu_read_unlock();
	switch (filp->f_owner.pid_type) {
	case PIDTYPE_PID:
		owner.type = F_OWNER_TID;
		break;
	case PIDTYPE_TGID:
		owner.type = F_OWNER_PID;
		break;
	case PIDTYPE_PGID:
		owner.type = F_OWNER_PGRP;
		break;
	default:
		WARN_ON(1);
		ret = -EINVAL;
		break;
	}
	read_unlock(&filp->f_owner.lock);

	if (!ret && copy_to_user((void __user *)arg, &owner, sizeof(owner)))
		ret = -EFAULT;
	return ret;
}

// Unmapped ids read as the overflow id.
u32 uid_munged(struct user_namespace *ns, kuid_t kuid)
{
	uid_t uid = from_kuid(ns, kuid);

	return uid == (uid_t)-1 ? 65534 : uid;
}

int f_getowner_uids(struct file *filp, unsigned long arg)
{
	struct user_namespace *user_ns = current_user_ns();
	u32 ids[2];

	read_lock(&filp->f_owner.lock);
	ids[0] = uid_munged(user_ns, filp->f_owner.uid);
	ids[1] = uid_munged(user_ns, filp->f_owner.euid);
	read_unlock(&filp->f_owner.lock);

	int err = copy_to_user((void __user *)arg, &ids[0], 4) ? -EFAULT : 0;
	err |= copy_to_user((void __user *)(arg + 4), &ids[1], 4) ? -EFAULT : 0;
	return err;
}

long fcntl_rw_hint(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = file_inode(file);
	u64 h;

	switch (cmd) {
	case F_GET_RW_HINT:
		h = inode->i_write_hint;
		return copy_to_user((void __user *)arg, &h, sizeof(h)) ? -EFAULT : 0;
	case F_SET_RW_HINT:
		if (copy_from_user(&h, (const void __user *)arg, sizeof(h)))
			return -EFAULT;
		if (h > WRITE_LIFE_EXTREME)
			return -EINVAL;
		down_write(&inode->i_rwsem);
		inode->i_write_hint = (u8)h;
		up_write(&inode->i_rwsem);
		return 0;
	default:
		return -EINVAL;
	}
}

long do_fcntl(int fd, unsigned int cmd, unsigned long arg, struct file *filp)
{
	void __user *argp = (void __user *)arg;
	int argi = (int)arg;
	struct flock flock;
	long err = -EINVAL;

	switch (cmd) {
	case F_DUPFD:
		err = f_dupfd(argi, filp, 0);
		break;
	case F_DUPFD_CLOEXEC:
		err = f_dupfd(argi, filp, OF_CLOEXEC);
		break;
	case F_GETFD:
		err = get_close_on_exec(fd) ? FD_CLOEXEC : 0;
		break;
	case F_SETFD:
		err = 0;
		set_close_on_exec(fd, argi & FD_CLOEXEC);
		break;
	case F_GETFL:
		err = filp->f_flags;
		break;
	case F_SETFL:
		err = setfl(fd, filp, argi);
		break;
	case F_GETLK:
		if (copy_from_user(&flock, argp, sizeof(flock)))
			return -EFAULT;
		err = fcntl_getlk(filp, cmd, &flock);
		if (!err && copy_to_user(argp, &flock, sizeof(flock)))
			return -EFAULT;
		break;
	case F_SETLK:
	case F_SETLKW:
		if (copy_from_user(&flock, argp, sizeof(flock)))
			return -EFAULT;
		err = fcntl_setlk(fd, filp, cmd, &flock);
		break;
	case F_GETOWN:
		// A process-group owner is reported negative.
		err = f_getown(filp);
		break;
	case F_SETOWN:
		err = f_setown(filp, argi, 1);
		break;
	case F_GETOWN_EX:
		err = f_getown_ex(filp, arg);
		break;
	case F_SETOWN_EX:
		err = f_setown_ex(filp, arg);
		break;
	case F_GETOWNER_UIDS:
		err = f_getowner_uids(filp, arg);
		break;
	case F_GETSIG:
		err = filp->f_owner.signum;
		break;
	case F_SETSIG:
		if (!valid_signal(argi))
			break;
		WRITE_ONCE(filp->f_owner.signum, argi);
		err = 0;
		break;
	case F_GETLEASE:
		err = fcntl_getlease(filp);
		break;
	case F_SETLEASE:
		err = fcntl_setlease(fd, filp, argi);
		break;
	case F_NOTIFY:
		err = fcntl_dirnotify(fd, filp, arg);
		break;
	case F_SETPIPE_SZ:
	case F_GETPIPE_SZ:
		err = pipe_fcntl(filp, cmd, arg);
		break;
	case F_ADD_SEALS:
	case F_GET_SEALS:
		err = memfd_fcntl(filp, cmd, arg);
		break;
	case F_GET_RW_HINT:
	case F_SET_RW_HINT:
		err = fcntl_rw_hint(filp, cmd, arg);
		break;
	default:
		break;
	}
	return err;
}

bool check_fcntl_cmd(unsigned int cmd)
{
	switch (cmd) {
	case F_DUPFD:
	case F_DUPFD_CLOEXEC:
	case F_GETFD:
	case F_SETFD:
	case F_GETFL:
		return true;
	}
	return false;
}

// The owner's credentials against the target's: root, or a matching real or
// saved id.
bool sigio_perm(struct task_struct *p, struct fown_struct *fown, int sig)
{
	const struct cred *cred;
	bool ret;

	rcu_read_lock();
	cred = __task_cred(p);
	ret = ((uid_eq(fown->euid, GLOBAL_ROOT_UID) || uid_eq(fown->euid, cred->suid) ||
		uid_eq(fown->euid, cred->uid) || uid_eq(fown->uid, cred->suid) || uid_eq(fown->uid, cred->uid)) &&
	       !security_file_send_sigiotask(p, fown, sig));
	rcu_read_unlock();
	return ret;
}

void send_sigio_to_task(struct task_struct *p, struct fown_struct *fown, int fd, int reason, enum pid_type type)
{
	// One read: a concurrent F_SETSIG must not mix two values.
	int signum = READ_ONCE(fown->signum);

	if (!sigio_perm(p, fown, signum))
		return;

	if (signum) {
		kernel_siginfo_t si;

		memset(&si, 0, sizeof(si));
		si.si_signo = signum;
		si.si_errno = 0;
		si.si_code = reason;
		// Signals with codes of their own say "raised by I/O" instead.
		if (signum != SIGPOLL && sig_specific_sicodes(signum))
			si.si_code = SI_SIGIO;
		BUG_ON(reason < POLL_IN || reason > POLL_HUP);
		si.si_band = sigio_band(reason);
		si.si_fd = fd;
		if (!do_send_sig_info(signum, &si, p, type))
			return;
		// The queue is full: fall back to the plain signal.
	}
	(void)do_send_sig_info(SIGPOLL, SEND_SIG_PRIV, p, type);
}

void send_sigurg_to_task(struct task_struct *p, struct fown_struct *fown, enum pid_type type)
{
	if (sigio_perm(p, fown, SIGURG))
		(void)do_send_sig_info(SIGURG, SEND_SIG_PRIV, p, type);
}

struct task_struct *pgrp_task(struct hlist_node *node)
{
	return (struct task_struct *)((char *)(node - PIDTYPE_PGID) - offsetof(struct task_struct, pid_links));
}

/*
 * Signals every task the owner names: one thread or process, or each
 * member of a process group. 1 when an owner is set, else 0.
 */
int for_each_sigio_target(struct fown_struct *fown, int fd, int band, bool urgent)
{
	enum pid_type type;
	struct pid *pid;
	int ret = 0;

	read_lock(&fown->lock);
	type = (enum pid_type)fown->pid_type;
	pid = fown->pid;
	if (!pid)
		goto out_unlock_fown;
	ret = 1;
	if (type <= PIDTYPE_TGID) {
		rcu_read_lock();
		struct task_struct *p = pid_task(pid, PIDTYPE_PID);
		if (p && urgent)
			send_sigurg_to_task(p, fown, type);
		else if (p)
			send_sigio_to_task(p, fown, fd, band, type);
		rcu_read_unlock();
	} else {
		spin_lock(&tasklist_lock);
		for (struct hlist_node *node = pid->tasks[PIDTYPE_PGID].first; node; node = node->next) {
			if (urgent)
				send_sigurg_to_task(pgrp_task(node), fown, type);
			else
				send_sigio_to_task(pgrp_task(node), fown, fd, band, type);
		}
		spin_unlock(&tasklist_lock);
	}
out_unlock_fown:
	read_unlock(&fown->lock);
	return ret;
}

void fasync_free_rcu(struct callback_head *head)
{
	kmem_cache_free(fasync_cache, container_of(head, struct fasync_struct, fa_rcu));
}

int fcntl_init(void)
{
	fasync_cache = kmem_cache_create("fasync_cache", sizeof(struct fasync_struct), 0,
					 SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	return 0;
}

} // namespace

device_initcall(fcntl_init);

extern "C" {

void __f_setown(struct file *filp, struct pid *pid, int type, int force)
{
	write_lock_irq(&filp->f_owner.lock);
	if (force || !filp->f_owner.pid) {
		put_pid(filp->f_owner.pid);
		filp->f_owner.pid = get_pid(pid);
		filp->f_owner.pid_type = type;
		if (pid) {
			const struct cred *cred = current_cred();
			security_file_set_fowner(filp);
			filp->f_owner.uid = cred->uid;
			filp->f_owner.euid = cred->euid;
		}
	}
	write_unlock_irq(&filp->f_owner.lock);
}

int f_setown(struct file *filp, int who, int force)
{
	enum pid_type type = PIDTYPE_TGID;
	struct pid *pid = nullptr;
	int ret = 0;

	if (who < 0) {
		// The group of -INT_MIN cannot be named.
		if (who == INT_MIN)
			return -EINVAL;
		type = PIDTYPE_PGID;
		who = -who;
	}
	rcu_read_lock();
	if (who) {
		pid = find_vpid(who);
		if (!pid)
			ret = -ESRCH;
	}
	if (!ret)
		__f_setown(filp, pid, type, force);
	rcu_read_unlock();
	return ret;
}

void f_delown(struct file *filp) { __f_setown(filp, nullptr, PIDTYPE_TGID, 1); }

int f_getown(struct file *filp)
{
	int pid = 0;

	read_lock_irq(&filp->f_owner.lock);
	rcu_read_lock();
	if (filp->f_owner.pid && pid_task(filp->f_owner.pid, (enum pid_type)filp->f_owner.pid_type)) {
		pid = pid_vnr(filp->f_owner.pid);
		if (filp->f_owner.pid_type == PIDTYPE_PGID)
			pid = -pid;
	}
	rcu_read_unlock();
	read_unlock_irq(&filp->f_owner.lock);
	return pid;
}

void send_sigio(struct fown_struct *fown, int fd, int band) { (void)for_each_sigio_target(fown, fd, band, false); }

int send_sigurg(struct fown_struct *fown) { return for_each_sigio_target(fown, 0, 0, true); }

int fasync_remove_entry(struct file *filp, struct fasync_struct **fapp)
{
	struct fasync_struct *fa, **fp;
	int result = 0;

	spin_lock(&filp->f_lock);
	spin_lock(&fasync_lock);
	for (fp = fapp; (fa = *fp) != nullptr; fp = &fa->fa_next) {
		if (fa->fa_file != filp)
			continue;
		write_lock_irq(&fa->fa_lock);
		fa->fa_file = nullptr;
		write_unlock_irq(&fa->fa_lock);
		*fp = fa->fa_next;
		call_rcu(&fa->fa_rcu, fasync_free_rcu);
		filp->f_flags &= ~OF_FASYNC;
		result = 1;
		break;
	}
	spin_unlock(&fasync_lock);
	spin_unlock(&filp->f_lock);
	return result;
}

struct fasync_struct *fasync_alloc(void) { return (struct fasync_struct *)kmem_cache_alloc(fasync_cache, GFP_KERNEL); }

void fasync_free(struct fasync_struct *fa) { kmem_cache_free(fasync_cache, fa); }

struct fasync_struct *fasync_insert_entry(int fd, struct file *filp, struct fasync_struct **fapp,
					  struct fasync_struct *new_fa)
{
	struct fasync_struct *fa, **fp;

	spin_lock(&filp->f_lock);
	spin_lock(&fasync_lock);
	for (fp = fapp; (fa = *fp) != nullptr; fp = &fa->fa_next) {
		if (fa->fa_file != filp)
			continue;
		write_lock_irq(&fa->fa_lock);
		fa->fa_fd = fd;
		write_unlock_irq(&fa->fa_lock);
		goto out;
	}
	rwlock_init(&new_fa->fa_lock);
	new_fa->magic = FASYNC_MAGIC;
	new_fa->fa_file = filp;
	new_fa->fa_fd = fd;
	new_fa->fa_next = *fapp;
	smp_store_release(fapp, new_fa);
	filp->f_flags |= OF_FASYNC;
out:
	spin_unlock(&fasync_lock);
	spin_unlock(&filp->f_lock);
	return fa;
}

int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp)
{
	if (!on)
		return fasync_remove_entry(filp, fapp);

	struct fasync_struct *new_fa = fasync_alloc();
	if (!new_fa)
		return -ENOMEM;
	// Already listed: only the descriptor was updated.
	if (fasync_insert_entry(fd, filp, fapp, new_fa)) {
		fasync_free(new_fa);
		return 0;
	}
	return 1;
}

void kill_fasync(struct fasync_struct **fp, int sig, int band)
{
	// Most objects have nobody listening: no lock for that case.
	if (!*fp)
		return;
	rcu_read_lock();
	for (struct fasync_struct *fa = rcu_dereference(*fp); fa; fa = rcu_dereference(fa->fa_next)) {
		if (fa->magic != FASYNC_MAGIC) {
			printk(KERN_ERR "kill_fasync: bad magic number in fasync_struct!\n");
			break;
		}
		read_lock_irq(&fa->fa_lock);
		if (fa->fa_file) {
			struct fown_struct *fown = &fa->fa_file->f_owner;
			// SIGURG has its own path (send_sigurg) unless a signal was chosen.
			if (!(sig == SIGURG && fown->signum == 0))
				send_sigio(fown, fa->fa_fd, band);
		}
		read_unlock_irq(&fa->fa_lock);
	}
	rcu_read_unlock();
}

long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget_raw(fd);
	long err = -EBADF;

	if (!f.file)
		return err;
	if (unlikely(f.file->f_mode & FMODE_PATH) && !check_fcntl_cmd(cmd))
		goto out;
	err = security_file_fcntl(f.file, cmd, arg);
	if (!err)
		err = do_fcntl(fd, cmd, arg, f.file);
out:
	fdput(f);
	return err;
}

long sys_fcntl64(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;
	struct fd f = fdget_raw(fd);
	struct flock64 flock;
	long err = -EBADF;

	if (!f.file)
		return err;
	if (unlikely(f.file->f_mode & FMODE_PATH) && !check_fcntl_cmd(cmd))
		goto out;
	err = security_file_fcntl(f.file, cmd, arg);
	if (err)
		goto out;

	switch (cmd) {
	case F_GETLK64:
	case F_OFD_GETLK:
		err = -EFAULT;
		if (copy_from_user(&flock, argp, sizeof(flock)))
			break;
		err = fcntl_getlk64(f.file, cmd, &flock);
		if (!err && copy_to_user(argp, &flock, sizeof(flock)))
			err = -EFAULT;
		break;
	case F_SETLK64:
	case F_SETLKW64:
	case F_OFD_SETLK:
	case F_OFD_SETLKW:
		err = -EFAULT;
		if (copy_from_user(&flock, argp, sizeof(flock)))
			break;
		err = fcntl_setlk64(fd, f.file, cmd, &flock);
		break;
	default:
		err = do_fcntl(fd, cmd, arg, f.file);
		break;
	}
out:
	fdput(f);
	return err;
}

} // extern "C"
