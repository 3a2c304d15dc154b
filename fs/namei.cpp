/*
 * Path names: copying them in from user space, the name hash, the path
 * walk (lockless first, then with references), mount crossing, "..",
 * symbolic links, and the permission checks the walk and its callers use.
 */
#include <telvo/fs.h>
#include <telvo/namei.h>
#include <telvo/fs_struct.h>
#include <telvo/sched.h>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include <telvo/security.h>
#include <telvo/rcupdate.h>
#include <telvo/wait.h>
#include <telvo/rwsem.h>
#include <telvo/lockref.h>
#include <telvo/stat.h>
#include <telvo/sysctl.h>
#include <telvo/init.h>
#include <telvo/kdev_t.h>
#include <telvo/fcntl.h>
#include <telvo/file.h>
#include <telvo/pagemap.h>
#include <telvo/highmem.h>
#include <telvo/mm.h>
#include "mount.h"
#include "internal.h"

#ifndef O_APPEND
#define O_APPEND 00002000
#endif
#ifndef O_NOATIME
#define O_NOATIME 01000000
#endif
#include <telvo/dcache.h>
#include <telvo/mount.h>
#include <telvo/string.h>
#include <telvo/slab.h>
#include <telvo/uaccess.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>

namespace {
constexpr u32 GOLDEN_RATIO_32 = 0x61C88647u;

inline u32 rol32(u32 w, unsigned s) { return (w << s) | (w >> (32 - s)); }

inline u32 load_le(const unsigned char *p, unsigned n)
{
	u32 v = 0;
	for (unsigned i = 0; i < n; i++)
		v |= (u32)p[i] << (8 * i);
	return v;
}

// The salt is the parent dentry's address, so one name hashes differently
// in different directories.
struct NameHash {
	u32 x = 0, y;
	explicit NameHash(const void *salt) : y((u32)(unsigned long)salt) {}
	void word(u32 a)
	{
		x ^= a;
		y ^= x;
		x = rol32(x, 7) + y;
		y = rol32(y, 20) * 9;
	}
	u32 finish() const { return (y ^ (x * GOLDEN_RATIO_32)) * GOLDEN_RATIO_32; }
};
} // namespace

extern "C" u32 full_name_hash(const void *salt, const char *name, unsigned int len)
{
	const unsigned char *p = (const unsigned char *)name;
	NameHash h(salt);

	for (; len >= 4; len -= 4, p += 4)
		h.word(load_le(p, 4));
	if (len)
		h.x ^= load_le(p, len);
	return h.finish();
}

extern "C" u64 hashlen_string(const void *salt, const char *name)
{
	size_t len = strlen(name);
	return hashlen_create(full_name_hash(salt, name, len), len);
}

/*
 * Name records. Most names fit behind the header in one names-cache
 * object; a longer one takes the whole object and a small separate header.
 */
static_assert(EMBEDDED_NAME_MAX == PATH_MAX - 4 * sizeof(void *));

namespace {
// TODO: the audit subsystem; until it exists no call has an audit context,
// so names are never reused and never recorded.
struct filename *audit_reusename(const char __user *uptr) { return nullptr; }
void audit_getname(struct filename *name) {}
} // namespace

extern "C" {
struct filename *getname_flags(const char __user *filename, int flags, int *empty)
{
	struct filename *result;
	char *kname;
	long len;

	result = audit_reusename(filename);
	if (result)
		return result;
	result = (struct filename *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);

	kname = (char *)result->iname;
	result->name = kname;
	len = strncpy_from_user(kname, filename, EMBEDDED_NAME_MAX);
	if (unlikely(len < 0)) {
		kmem_cache_free(names_cachep, result);
		return (struct filename *)ERR_PTR(len);
	}
	// Too long to embed: the object becomes the name, the header moves out.
	if (unlikely(len == (long)EMBEDDED_NAME_MAX)) {
		const size_t size = __builtin_offsetof(struct filename, iname[1]);
		kname = (char *)result;
		result = (struct filename *)kzalloc(size, GFP_KERNEL);
		if (unlikely(!result)) {
			kmem_cache_free(names_cachep, kname);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		result->name = kname;
		len = strncpy_from_user(kname, filename, PATH_MAX);
		if (unlikely(len < 0)) {
			kmem_cache_free(names_cachep, kname);
			kfree(result);
			return (struct filename *)ERR_PTR(len);
		}
		if (unlikely(len == PATH_MAX)) {
			kmem_cache_free(names_cachep, kname);
			kfree(result);
			return (struct filename *)ERR_PTR(-ENAMETOOLONG);
		}
	}
	atomic_set(&result->refcnt, 1);
	if (unlikely(!len)) {
		if (empty)
			*empty = 1;
		if (!(flags & LKUP_EMPTY)) {
			putname(result);
			return (struct filename *)ERR_PTR(-ENOENT);
		}
	}
	result->uptr = filename;
	result->aname = nullptr;
	audit_getname(result);
	return result;
}

struct filename *getname_uflags(const char __user *filename, int uflags)
{
	int flags = (uflags & AT_EMPTY_PATH) ? LKUP_EMPTY : 0;
	return getname_flags(filename, flags, nullptr);
}

struct filename *getname(const char __user *filename) { return getname_flags(filename, 0, nullptr); }

struct filename *getname_kernel(const char *filename)
{
	struct filename *result;
	size_t len = strlen(filename) + 1;

	result = (struct filename *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);
	if (len <= EMBEDDED_NAME_MAX) {
		result->name = (char *)result->iname;
	} else if (len <= PATH_MAX) {
		const size_t size = __builtin_offsetof(struct filename, iname[1]);
		struct filename *tmp = (struct filename *)kmalloc(size, GFP_KERNEL);
		if (unlikely(!tmp)) {
			kmem_cache_free(names_cachep, result);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		tmp->name = (char *)result;
		result = tmp;
	} else {
		kmem_cache_free(names_cachep, result);
		return (struct filename *)ERR_PTR(-ENAMETOOLONG);
	}
	memcpy((char *)result->name, filename, len);
	result->uptr = nullptr;
	result->aname = nullptr;
	atomic_set(&result->refcnt, 1);
	audit_getname(result);
	return result;
}

void putname(struct filename *name)
{
	if (IS_ERR(name))
		return;
	if (WARN_ON_ONCE(!atomic_read(&name->refcnt)))
		return;
	if (!atomic_dec_and_test(&name->refcnt))
		return;
	if (name->name != name->iname) {
		kmem_cache_free(names_cachep, (void *)name->name);
		kfree(name);
	} else {
		kmem_cache_free(names_cachep, name);
	}
}

/*
 * Paths.
 */
void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}
}

/*
 * Permission checks.
 */
extern "C" {
constinit int sysctl_protected_symlinks = 1;
constinit int sysctl_protected_hardlinks = 1;
constinit int sysctl_protected_fifos = 0;
constinit int sysctl_protected_regular = 0;
}

namespace {
constexpr int AUDIT_ANOM_LINK = 1702;
constexpr int AUDIT_ANOM_CREAT = 1703;
constexpr int AUDIT_INODE_PARENT = 1;
constexpr int AUDIT_INODE_NOEVAL = 4;
constexpr int AUDIT_TYPE_CHILD_DELETE = 3;
constexpr int AUDIT_TYPE_CHILD_CREATE = 4;

constexpr int CAP_DAC_OVERRIDE = 1;
constexpr int CAP_DAC_READ_SEARCH = 2;
constexpr int CAP_FOWNER = 3;

// TODO: the audit subsystem; no call has an audit context yet, so there
// is nothing to record.
void audit_inode(struct filename *name, const struct dentry *dentry, unsigned int flags) {}
void audit_inode_child(struct inode *parent, const struct dentry *dentry, unsigned char type) {}
void audit_log_path_denied(int type, const char *operation) {}

// TODO: POSIX ACLs; nothing is ever cached, so the mode bits decide.
int check_acl(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	return -EAGAIN;
}

inline struct user_namespace *mnt_user_ns(const struct vfsmount *mnt) { return mnt->mnt_userns; }

inline bool is_sxid(umode_t mode) { return (mode & S_ISUID) || ((mode & S_ISGID) && (mode & S_IXGRP)); }

int acl_permission_check(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	unsigned int mode = inode->i_mode;

	// The owner's bits are final for the owner.
	if (likely(uid_eq(current_fsuid(), i_uid_into_mnt(mnt_userns, inode)))) {
		mask &= 7;
		mode >>= 6;
		return (mask & ~mode) ? -EACCES : 0;
	}
	if ((inode->i_sb->s_flags & SBF_POSIXACL) && (mode & S_IRWXG)) {
		int error = check_acl(mnt_userns, inode, mask);
		if (error != -EAGAIN)
			return error;
	}
	mask &= 7;
	// Group bits matter only where they differ from the other bits.
	if (mask & (mode ^ (mode >> 3))) {
		if (in_group_p(i_gid_into_mnt(mnt_userns, inode)))
			mode >>= 3;
	}
	return (mask & ~mode) ? -EACCES : 0;
}

int do_inode_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	if (unlikely(!(inode->i_opflags & IOPF_FAST_PERM))) {
		if (likely(inode->i_op->permission))
			return inode->i_op->permission(mnt_userns, inode, mask);
		// Remember that there is no method so later checks skip the test.
		spin_lock(&inode->i_lock);
		inode->i_opflags |= IOPF_FAST_PERM;
		spin_unlock(&inode->i_lock);
	}
	return generic_permission(mnt_userns, inode, mask);
}

int sb_permission(struct super_block *sb, struct inode *inode, int mask)
{
	if (unlikely(mask & MAY_WRITE)) {
		umode_t mode = inode->i_mode;
		if ((sb->s_flags & SBF_READONLY) && (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)))
			return -EROFS;
	}
	return 0;
}

int devcgroup_inode_permission(struct inode *inode, int mask)
{
	short type, access = 0;

	if (likely(!inode->i_rdev))
		return 0;
	if (S_ISBLK(inode->i_mode))
		type = 1;
	else if (S_ISCHR(inode->i_mode))
		type = 2;
	else
		return 0;
	if (mask & MAY_WRITE)
		access |= 4;
	if (mask & MAY_READ)
		access |= 2;
	return devcgroup_check_permission(type, MAJOR(inode->i_rdev), MINOR(inode->i_rdev), access);
}
} // namespace

extern "C" {
int generic_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	int ret = acl_permission_check(mnt_userns, inode, mask);
	if (ret != -EACCES)
		return ret;

	if (S_ISDIR(inode->i_mode)) {
		if (!(mask & MAY_WRITE) && capable_wrt_inode_uidgid(mnt_userns, inode, CAP_DAC_READ_SEARCH))
			return 0;
		if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_DAC_OVERRIDE))
			return 0;
		return -EACCES;
	}
	mask &= MAY_READ | MAY_WRITE | MAY_EXEC;
	if (mask == MAY_READ && capable_wrt_inode_uidgid(mnt_userns, inode, CAP_DAC_READ_SEARCH))
		return 0;
	// Execution needs at least one execute bit even for the privileged.
	if (!(mask & MAY_EXEC) || (inode->i_mode & S_IXUGO))
		if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_DAC_OVERRIDE))
			return 0;
	return -EACCES;
}

int inode_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	int retval = sb_permission(inode->i_sb, inode, mask);
	if (retval)
		return retval;

	if (unlikely(mask & MAY_WRITE)) {
		if (unlikely(inode->i_flags & IFL_IMMUTABLE))
			return -EPERM;
		// Ids the filesystem cannot represent must not be written with.
		if (HAS_UNMAPPED_ID(mnt_userns, inode))
			return -EACCES;
	}
	retval = do_inode_permission(mnt_userns, inode, mask);
	if (retval)
		return retval;
	retval = devcgroup_inode_permission(inode, mask);
	if (retval)
		return retval;
	return security_inode_permission(inode, mask);
}

bool fsuidgid_has_mapping(struct super_block *sb, struct user_namespace *mnt_userns)
{
	struct user_namespace *fs_userns = sb->s_user_ns;
	kuid_t kuid = mapped_kuid_user(mnt_userns, fs_userns, current_fsuid());
	kgid_t kgid = mapped_kgid_user(mnt_userns, fs_userns, current_fsgid());

	if (!uid_valid(kuid) || !gid_valid(kgid))
		return false;
	return kuid_has_mapping(fs_userns, kuid) && kgid_has_mapping(fs_userns, kgid);
}

int __check_sticky(struct user_namespace *mnt_userns, struct inode *dir, struct inode *inode)
{
	kuid_t fsuid = current_fsuid();

	if (uid_eq(i_uid_into_mnt(mnt_userns, inode), fsuid))
		return 0;
	if (uid_eq(i_uid_into_mnt(mnt_userns, dir), fsuid))
		return 0;
	return !capable_wrt_inode_uidgid(mnt_userns, inode, CAP_FOWNER);
}

bool may_open_dev(const struct path *path)
{
	return !(path->mnt->mnt_flags & MNTF_NODEV) && !(path->mnt->mnt_sb->s_iflags & SBI_NODEV);
}

int may_open(struct user_namespace *mnt_userns, const struct path *path, int acc_mode, int flag)
{
	struct dentry *dentry = path->dentry;
	struct inode *inode = dentry->d_inode;
	int error;

	if (!inode)
		return -ENOENT;

	switch (inode->i_mode & S_IFMT) {
	case S_IFLNK:
		return -ELOOP;
	case S_IFDIR:
		if (acc_mode & MAY_WRITE)
			return -EISDIR;
		if (acc_mode & MAY_EXEC)
			return -EACCES;
		break;
	case S_IFBLK:
	case S_IFCHR:
		if (!may_open_dev(path))
			return -EACCES;
		[[fallthrough]];
	case S_IFIFO:
	case S_IFSOCK:
		if (acc_mode & MAY_EXEC)
			return -EACCES;
		flag &= ~O_TRUNC;
		break;
	case S_IFREG:
		if ((acc_mode & MAY_EXEC) && path_noexec(path))
			return -EACCES;
		break;
	}

	error = inode_permission(mnt_userns, inode, MAY_OPEN_CALL | acc_mode);
	if (error)
		return error;

	if (inode->i_flags & IFL_APPEND_ONLY) {
		if ((flag & 3) && !(flag & O_APPEND))
			return -EPERM;
		if (flag & O_TRUNC)
			return -EPERM;
	}
	if ((flag & O_NOATIME) && !inode_owner_or_capable(mnt_userns, inode))
		return -EPERM;
	return 0;
}

int may_create(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *child)
{
	audit_inode_child(dir, child, AUDIT_TYPE_CHILD_CREATE);
	if (child->d_inode)
		return -EEXIST;
	if (dir->i_flags & IFL_DEAD_DIR)
		return -ENOENT;
	if (!fsuidgid_has_mapping(dir->i_sb, mnt_userns))
		return -EOVERFLOW;
	return inode_permission(mnt_userns, dir, MAY_WRITE | MAY_EXEC);
}

int may_delete(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *victim, bool isdir)
{
	struct inode *inode = victim->d_inode;
	int error;

	if (d_is_negative(victim))
		return -ENOENT;
	BUG_ON(victim->d_parent->d_inode != dir);

	if (HAS_UNMAPPED_ID(mnt_userns, inode))
		return -EOVERFLOW;
	audit_inode_child(dir, victim, AUDIT_TYPE_CHILD_DELETE);

	error = inode_permission(mnt_userns, dir, MAY_WRITE | MAY_EXEC);
	if (error)
		return error;
	if (dir->i_flags & IFL_APPEND_ONLY)
		return -EPERM;
	if (check_sticky(mnt_userns, dir, inode) ||
	    (inode->i_flags & (IFL_APPEND_ONLY | IFL_IMMUTABLE | IFL_SWAP_ACTIVE)) ||
	    HAS_UNMAPPED_ID(mnt_userns, inode))
		return -EPERM;
	if (isdir) {
		if (!d_is_dir(victim))
			return -ENOTDIR;
		if (IS_ROOT(victim))
			return -EBUSY;
	} else if (d_is_dir(victim)) {
		return -EISDIR;
	}
	if (dir->i_flags & IFL_DEAD_DIR)
		return -ENOENT;
	if (victim->d_flags & DFL_NFSFS_RENAMED)
		return -EBUSY;
	return 0;
}
} // extern "C"

namespace {
// A file a hard link may be made to without owning it.
bool safe_hardlink_source(struct user_namespace *mnt_userns, struct inode *inode)
{
	umode_t mode = inode->i_mode;

	if (!S_ISREG(mode))
		return false;
	if (mode & S_ISUID)
		return false;
	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP))
		return false;
	if (inode_permission(mnt_userns, inode, MAY_READ | MAY_WRITE))
		return false;
	return true;
}
} // namespace

extern "C" int may_linkat(struct user_namespace *mnt_userns, const struct path *link)
{
	struct inode *inode = link->dentry->d_inode;

	if (HAS_UNMAPPED_ID(mnt_userns, inode))
		return -EOVERFLOW;
	if (!sysctl_protected_hardlinks)
		return 0;
	if (safe_hardlink_source(mnt_userns, inode) || inode_owner_or_capable(mnt_userns, inode))
		return 0;
	audit_log_path_denied(AUDIT_ANOM_LINK, "linkat");
	return -EPERM;
}

namespace {
int zero = 0, one = 1, two = 2;

constinit struct ctl_table namei_sysctls[] = {
	{
		.procname = "protected_symlinks",
		.data = &sysctl_protected_symlinks,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = &zero,
		.extra2 = &one,
	},
	{
		.procname = "protected_hardlinks",
		.data = &sysctl_protected_hardlinks,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = &zero,
		.extra2 = &one,
	},
	{
		.procname = "protected_fifos",
		.data = &sysctl_protected_fifos,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = &zero,
		.extra2 = &two,
	},
	{
		.procname = "protected_regular",
		.data = &sysctl_protected_regular,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = &zero,
		.extra2 = &two,
	},
	{},
};
} // namespace

extern "C" int init_fs_namei_sysctls(void)
{
	register_sysctl_init("fs", namei_sysctls);
	return 0;
}
fs_initcall(init_fs_namei_sysctls);

/*
 * The walk.
 */
namespace {
constexpr unsigned EMBEDDED_LEVELS = 2;

enum { NDS_ROOT_PRESET = 1, NDS_ROOT_GRABBED = 2, NDS_JUMPED = 4 };
enum { WALK_TRAILING = 1, WALK_MORE = 2, WALK_NOFOLLOW = 4 };

struct saved {
	struct path link;
	struct delayed_call done;
	const char *name;
	unsigned seq;
};
} // namespace

struct nameidata {
	struct path path;
	struct qstr last;
	struct path root;
	struct inode *inode;
	unsigned int flags, state;
	unsigned seq, next_seq, m_seq, r_seq;
	int last_type;
	unsigned depth;
	int total_link_count;
	struct saved *stack, internal[EMBEDDED_LEVELS];
	struct filename *name;
	struct nameidata *saved;
	unsigned root_seq;
	int dfd;
	kuid_t dir_uid;
	umode_t dir_mode;
};

namespace {
// A dentry's sequence count, waiting (with priority lent) for a writer.
inline unsigned dentry_seq(const struct dentry *dentry)
{
	unsigned seq = __atomic_load_n(&dentry->d_seq.sequence, __ATOMIC_ACQUIRE);
	if (unlikely(seq & 1)) {
		rt_spin_lock_unlock(&const_cast<struct dentry *>(dentry)->d_lockref.lock);
		seq = __atomic_load_n(&dentry->d_seq.sequence, __ATOMIC_ACQUIRE);
	}
	smp_rmb();
	return seq & ~1u;
}

inline bool dentry_seq_changed(const struct dentry *dentry, unsigned seq)
{
	return read_seqcount_retry(&dentry->d_seq, seq);
}

inline unsigned fs_seq_begin(struct fs_struct *fs)
{
	for (;;) {
		unsigned seq = __atomic_load_n(&fs->seq.sequence, __ATOMIC_ACQUIRE);
		if (!(seq & 1))
			return seq;
		rt_spin_lock_unlock(&fs->lock);
	}
}

inline int d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (unlikely(dentry->d_flags & DFL_OP_REVALIDATE))
		return dentry->d_op->d_revalidate(dentry, flags);
	return 1;
}

void set_nameidata(struct nameidata *p, int dfd, struct filename *name, const struct path *root)
{
	struct nameidata *old = current->nameidata;

	p->stack = p->internal;
	p->depth = 0;
	p->dfd = dfd;
	p->name = name;
	p->flags = 0;
	p->path.mnt = nullptr;
	p->path.dentry = nullptr;
	p->total_link_count = old ? old->total_link_count : 0;
	p->saved = old;
	current->nameidata = p;
	p->state = 0;
	if (root) {
		p->state = NDS_ROOT_PRESET;
		p->root = *root;
	}
}

void restore_nameidata(void)
{
	struct nameidata *now = current->nameidata, *old = now->saved;

	current->nameidata = old;
	if (old)
		old->total_link_count = now->total_link_count;
	if (now->stack != now->internal)
		kfree(now->stack);
}

bool nd_alloc_stack(struct nameidata *nd)
{
	gfp_t gfp = (nd->flags & LKUP_RCU) ? GFP_NOWAIT : GFP_KERNEL;
	struct saved *p = (struct saved *)kmalloc(MAXSYMLINKS * sizeof(struct saved), gfp);

	if (unlikely(!p))
		return false;
	memcpy(p, nd->internal, sizeof(nd->internal));
	nd->stack = p;
	return true;
}

// ".." may not lead out of a bind-mounted subtree.
bool path_connected(struct vfsmount *mnt, struct dentry *dentry)
{
	struct super_block *sb = mnt->mnt_sb;

	if (mnt->mnt_root == sb->s_root)
		return true;
	return is_subdir(dentry, mnt->mnt_root);
}

void drop_links(struct nameidata *nd)
{
	int i = nd->depth;
	while (i--) {
		struct saved *last = nd->stack + i;
		do_delayed_call(&last->done);
		clear_delayed_call(&last->done);
	}
}

void leave_rcu(struct nameidata *nd)
{
	nd->flags &= ~LKUP_RCU;
	nd->seq = nd->next_seq = 0;
	rcu_read_unlock();
}

void terminate_walk(struct nameidata *nd)
{
	drop_links(nd);
	if (!(nd->flags & LKUP_RCU)) {
		path_put(&nd->path);
		for (unsigned i = 0; i < nd->depth; i++)
			path_put(&nd->stack[i].link);
		if (nd->state & NDS_ROOT_GRABBED) {
			path_put(&nd->root);
			nd->state &= ~NDS_ROOT_GRABBED;
		}
	} else {
		leave_rcu(nd);
	}
	nd->depth = 0;
	nd->path.mnt = nullptr;
	nd->path.dentry = nullptr;
}

// References taken stay in the path even on failure, for terminate_walk.
bool __legitimize_path(struct path *path, unsigned seq, unsigned mseq)
{
	int res = __legitimize_mnt(path->mnt, mseq);
	if (unlikely(res)) {
		if (res > 0)
			path->mnt = nullptr;
		path->dentry = nullptr;
		return false;
	}
	if (unlikely(!lockref_get_not_dead(&path->dentry->d_lockref))) {
		path->dentry = nullptr;
		return false;
	}
	return !dentry_seq_changed(path->dentry, seq);
}

inline bool legitimize_path(struct nameidata *nd, struct path *path, unsigned seq)
{
	return __legitimize_path(path, seq, nd->m_seq);
}

bool legitimize_links(struct nameidata *nd)
{
	if (unlikely(nd->flags & LKUP_CACHED)) {
		drop_links(nd);
		nd->depth = 0;
		return false;
	}
	for (unsigned i = 0; i < nd->depth; i++) {
		struct saved *last = nd->stack + i;
		if (unlikely(!legitimize_path(nd, &last->link, last->seq))) {
			drop_links(nd);
			nd->depth = i + 1;
			return false;
		}
	}
	return true;
}

bool legitimize_root(struct nameidata *nd)
{
	if (!nd->root.mnt || (nd->state & NDS_ROOT_PRESET))
		return true;
	nd->state |= NDS_ROOT_GRABBED;
	return legitimize_path(nd, &nd->root, nd->root_seq);
}

bool try_to_unlazy(struct nameidata *nd)
{
	BUG_ON(!(nd->flags & LKUP_RCU));
	if (unlikely(!legitimize_links(nd)))
		goto out1;
	if (unlikely(!legitimize_path(nd, &nd->path, nd->seq)))
		goto out;
	if (unlikely(!legitimize_root(nd)))
		goto out;
	leave_rcu(nd);
	return true;

out1:
	nd->path.mnt = nullptr;
	nd->path.dentry = nullptr;
out:
	leave_rcu(nd);
	return false;
}

// Leaves lockless mode holding dentry, the child about to be stepped into.
bool try_to_unlazy_next(struct nameidata *nd, struct dentry *dentry)
{
	int res;

	BUG_ON(!(nd->flags & LKUP_RCU));
	if (unlikely(!legitimize_links(nd)))
		goto out2;
	res = __legitimize_mnt(nd->path.mnt, nd->m_seq);
	if (unlikely(res)) {
		if (res > 0)
			goto out2;
		goto out1;
	}
	if (unlikely(!lockref_get_not_dead(&nd->path.dentry->d_lockref)))
		goto out1;
	if (unlikely(!lockref_get_not_dead(&dentry->d_lockref)))
		goto out;
	if (dentry_seq_changed(dentry, nd->next_seq))
		goto out_dput;
	if (unlikely(!legitimize_root(nd)))
		goto out_dput;
	leave_rcu(nd);
	return true;

out2:
	nd->path.mnt = nullptr;
out1:
	nd->path.dentry = nullptr;
out:
	leave_rcu(nd);
	return false;
out_dput:
	leave_rcu(nd);
	dput(dentry);
	return false;
}

int complete_walk(struct nameidata *nd)
{
	struct dentry *dentry;
	int status;

	if (nd->flags & LKUP_RCU) {
		// A root that was only looked at was never referenced.
		if (!(nd->state & NDS_ROOT_PRESET) && !(nd->flags & LKUP_SCOPED))
			nd->root.mnt = nullptr;
		nd->flags &= ~LKUP_CACHED;
		if (!try_to_unlazy(nd))
			return -ECHILD;
	}
	if (unlikely(nd->flags & LKUP_SCOPED)) {
		if (!path_is_under(&nd->path, &nd->root))
			return -EXDEV;
	}
	dentry = nd->path.dentry;
	if (likely(!(nd->state & NDS_JUMPED)))
		return 0;
	if (likely(!(dentry->d_flags & DFL_OP_WEAK_REVALIDATE)))
		return 0;
	status = dentry->d_op->d_weak_revalidate(dentry, nd->flags);
	if (status > 0)
		return 0;
	if (!status)
		status = -ESTALE;
	return status;
}

/*
 * Mount crossing, the root and "..".
 */
int set_root(struct nameidata *nd)
{
	struct fs_struct *fs = current->fs;

	// A scoped walk has its root from the start.
	if (WARN_ON(nd->flags & LKUP_SCOPED))
		return -ENOTRECOVERABLE;
	if (nd->flags & LKUP_RCU) {
		unsigned seq;
		do {
			seq = fs_seq_begin(fs);
			nd->root = fs->root;
			nd->root_seq = dentry_seq(nd->root.dentry);
		} while (read_seqcount_retry(&fs->seq, seq));
	} else {
		get_fs_root(fs, &nd->root);
		nd->state |= NDS_ROOT_GRABBED;
	}
	return 0;
}

int nd_jump_root(struct nameidata *nd)
{
	if (unlikely(nd->flags & LKUP_BENEATH))
		return -EXDEV;
	if (unlikely(nd->flags & LKUP_NO_XDEV)) {
		// Only an absolute name at the start may change mount.
		if (nd->path.mnt && nd->path.mnt != nd->root.mnt)
			return -EXDEV;
	}
	if (!nd->root.mnt) {
		int error = set_root(nd);
		if (error)
			return error;
	}
	if (nd->flags & LKUP_RCU) {
		struct dentry *d;
		nd->path = nd->root;
		d = nd->path.dentry;
		nd->inode = d_inode_rcu(d);
		nd->seq = nd->root_seq;
		if (dentry_seq_changed(d, nd->seq))
			return -ECHILD;
	} else {
		path_put(&nd->path);
		nd->path = nd->root;
		path_get(&nd->path);
		nd->inode = nd->path.dentry->d_inode;
	}
	nd->state |= NDS_JUMPED;
	return 0;
}

// True when the walk may stay lockless on the (possibly changed) path.
bool __follow_mount_rcu(struct nameidata *nd, struct path *path)
{
	struct dentry *dentry = path->dentry;
	unsigned int flags = READ_ONCE(dentry->d_flags);

	if (likely(!(flags & DFL_MANAGED_MASK)))
		return true;
	if (unlikely(nd->flags & LKUP_NO_XDEV))
		return false;
	for (;;) {
		if (unlikely(flags & DFL_MANAGE_TRANSIT)) {
			int res = dentry->d_op->d_manage(path, true);
			if (res)
				return res == -EISDIR;
			flags = READ_ONCE(dentry->d_flags);
		}
		if (flags & DFL_MOUNTED) {
			struct mount *mounted = __lookup_mnt(path->mnt, dentry);
			if (mounted) {
				path->mnt = &mounted->mnt;
				dentry = path->dentry = mounted->mnt.mnt_root;
				nd->state |= NDS_JUMPED;
				nd->next_seq = dentry_seq(dentry);
				flags = READ_ONCE(dentry->d_flags);
				if (read_seqretry(&mount_lock, nd->m_seq))
					return false;
				continue;
			}
			if (read_seqretry(&mount_lock, nd->m_seq))
				return false;
		}
		return !(flags & DFL_NEED_AUTOMOUNT);
	}
}

// TODO: mounting what an automount point supplies comes with automount
// completion; until then every automount fails.
int finish_automount(struct vfsmount *m, const struct path *path)
{
	if (!IS_ERR_OR_NULL(m))
		mntput(m);
	if (IS_ERR(m))
		return PTR_ERR(m);
	return -ENOENT;
}

int follow_automount(struct path *path, int *count, unsigned lookup_flags)
{
	struct dentry *dentry = path->dentry;

	// A plain look at the point itself (a stat) leaves it alone.
	if (!(lookup_flags & (LKUP_PARENT | LKUP_DIRECTORY | LKUP_OPEN | LKUP_CREATE | LKUP_AUTOMOUNT)) &&
	    dentry->d_inode)
		return -EISDIR;
	if (count) {
		if (*count >= MAXSYMLINKS)
			return -ELOOP;
		(*count)++;
	}
	return finish_automount(dentry->d_op->d_automount(path), path);
}

int __traverse_mounts(struct path *path, unsigned flags, bool *jumped, int *count, unsigned lookup_flags)
{
	struct vfsmount *mnt = path->mnt;
	bool need_mntput = false;
	int ret = 0;

	while (flags & DFL_MANAGED_MASK) {
		if (flags & DFL_MANAGE_TRANSIT) {
			ret = path->dentry->d_op->d_manage(path, false);
			flags = smp_load_acquire(&path->dentry->d_flags);
			if (ret < 0)
				break;
		}
		if (flags & DFL_MOUNTED) {
			struct vfsmount *mounted = lookup_mnt(path);
			if (mounted) {
				dput(path->dentry);
				if (need_mntput)
					mntput(path->mnt);
				path->mnt = mounted;
				path->dentry = dget(mounted->mnt_root);
				flags = path->dentry->d_flags;
				need_mntput = true;
				continue;
			}
		}
		if (!(flags & DFL_NEED_AUTOMOUNT))
			break;
		ret = follow_automount(path, count, lookup_flags);
		flags = smp_load_acquire(&path->dentry->d_flags);
		if (ret < 0)
			break;
	}
	if (ret == -EISDIR)
		ret = 0;
	// Went down and, through concurrent moves, back where it started.
	if (need_mntput && path->mnt == mnt)
		mntput(path->mnt);
	if (!ret && unlikely((flags & DFL_TYPE_MASK) == DFL_TYPE_NEGATIVE))
		ret = -ENOENT;
	*jumped = need_mntput;
	return ret;
}

inline int traverse_mounts(struct path *path, bool *jumped, int *count, unsigned lookup_flags)
{
	unsigned flags = smp_load_acquire(&path->dentry->d_flags);

	if (likely(!(flags & DFL_MANAGED_MASK))) {
		*jumped = false;
		if (unlikely((flags & DFL_TYPE_MASK) == DFL_TYPE_NEGATIVE))
			return -ENOENT;
		return 0;
	}
	return __traverse_mounts(path, flags, jumped, count, lookup_flags);
}

int handle_mounts(struct nameidata *nd, struct dentry *dentry, struct path *path)
{
	bool jumped;
	int ret;

	path->mnt = nd->path.mnt;
	path->dentry = dentry;
	if (nd->flags & LKUP_RCU) {
		unsigned int seq = nd->next_seq;
		if (likely(__follow_mount_rcu(nd, path)))
			return 0;
		path->mnt = nd->path.mnt;
		path->dentry = dentry;
		nd->next_seq = seq;
		if (!try_to_unlazy_next(nd, dentry))
			return -ECHILD;
	}
	ret = traverse_mounts(path, &jumped, &nd->total_link_count, nd->flags);
	if (jumped) {
		if (unlikely(nd->flags & LKUP_NO_XDEV))
			ret = -EXDEV;
		else
			nd->state |= NDS_JUMPED;
	}
	if (unlikely(ret)) {
		dput(path->dentry);
		if (path->mnt != nd->path.mnt)
			mntput(path->mnt);
	}
	return ret;
}

// The mount point to climb to from the root of m; the root is never passed.
bool choose_mountpoint_rcu(struct mount *m, const struct path *root, struct path *path, unsigned *seqp)
{
	while (mnt_has_parent(m)) {
		struct dentry *mountpoint = m->mnt_mountpoint;

		m = m->mnt_parent;
		if (unlikely(root->dentry == mountpoint && root->mnt == &m->mnt))
			break;
		if (mountpoint != m->mnt.mnt_root) {
			path->mnt = &m->mnt;
			path->dentry = mountpoint;
			*seqp = dentry_seq(mountpoint);
			return true;
		}
	}
	return false;
}

bool choose_mountpoint(struct mount *m, const struct path *root, struct path *path)
{
	bool found;

	rcu_read_lock();
	for (;;) {
		unsigned seq, mseq = read_seqbegin(&mount_lock);

		found = choose_mountpoint_rcu(m, root, path, &seq);
		if (unlikely(!found)) {
			if (!read_seqretry(&mount_lock, mseq))
				break;
		} else {
			if (likely(__legitimize_path(path, seq, mseq)))
				break;
			rcu_read_unlock();
			path_put(path);
			rcu_read_lock();
		}
	}
	rcu_read_unlock();
	return found;
}

struct dentry *follow_dotdot_rcu(struct nameidata *nd)
{
	struct dentry *parent, *old;

	if (path_equal(&nd->path, &nd->root))
		goto in_root;
	if (unlikely(nd->path.dentry == nd->path.mnt->mnt_root)) {
		struct path path;
		unsigned seq;
		if (!choose_mountpoint_rcu(real_mount(nd->path.mnt), &nd->root, &path, &seq))
			goto in_root;
		if (unlikely(nd->flags & LKUP_NO_XDEV))
			return (struct dentry *)ERR_PTR(-ECHILD);
		nd->path = path;
		nd->inode = d_inode_rcu(path.dentry);
		nd->seq = seq;
		if (read_seqretry(&mount_lock, nd->m_seq))
			return (struct dentry *)ERR_PTR(-ECHILD);
		// The climb landed on the mount point; now step to its parent.
	}
	old = nd->path.dentry;
	parent = READ_ONCE(old->d_parent);
	nd->next_seq = dentry_seq(parent);
	if (dentry_seq_changed(old, nd->seq))
		return (struct dentry *)ERR_PTR(-ECHILD);
	if (unlikely(!path_connected(nd->path.mnt, parent)))
		return (struct dentry *)ERR_PTR(-ECHILD);
	return parent;
in_root:
	if (read_seqretry(&mount_lock, nd->m_seq))
		return (struct dentry *)ERR_PTR(-ECHILD);
	if (unlikely(nd->flags & LKUP_BENEATH))
		return (struct dentry *)ERR_PTR(-ECHILD);
	nd->next_seq = nd->seq;
	return nd->path.dentry;
}

struct dentry *follow_dotdot(struct nameidata *nd)
{
	struct dentry *parent;

	if (path_equal(&nd->path, &nd->root))
		goto in_root;
	if (unlikely(nd->path.dentry == nd->path.mnt->mnt_root)) {
		struct path path;
		if (!choose_mountpoint(real_mount(nd->path.mnt), &nd->root, &path))
			goto in_root;
		path_put(&nd->path);
		nd->path = path;
		nd->inode = path.dentry->d_inode;
		if (unlikely(nd->flags & LKUP_NO_XDEV))
			return (struct dentry *)ERR_PTR(-EXDEV);
	}
	parent = dget_parent(nd->path.dentry);
	if (unlikely(!path_connected(nd->path.mnt, parent))) {
		dput(parent);
		return (struct dentry *)ERR_PTR(-ENOENT);
	}
	return parent;
in_root:
	if (unlikely(nd->flags & LKUP_BENEATH))
		return (struct dentry *)ERR_PTR(-EXDEV);
	return dget(nd->path.dentry);
}

/*
 * Symbolic links.
 */
int may_follow_link(struct nameidata *nd, const struct inode *inode)
{
	struct user_namespace *mnt_userns;
	kuid_t i_uid;

	if (likely(!sysctl_protected_symlinks))
		return 0;
	mnt_userns = mnt_user_ns(nd->path.mnt);
	i_uid = i_uid_into_mnt(mnt_userns, inode);
	if (uid_eq(current_fsuid(), i_uid))
		return 0;
	// Only sticky world-writable directories are restricted.
	if ((nd->dir_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
		return 0;
	if (uid_valid(nd->dir_uid) && uid_eq(nd->dir_uid, i_uid))
		return 0;
	// The refusal is recorded in reference mode.
	if (nd->flags & LKUP_RCU)
		return -ECHILD;
	audit_inode(nd->name, nd->stack[0].link.dentry, 0);
	audit_log_path_denied(AUDIT_ANOM_LINK, "follow_link");
	return -EACCES;
}

int reserve_stack(struct nameidata *nd, struct path *link)
{
	if (unlikely(nd->total_link_count >= MAXSYMLINKS))
		return -ELOOP;
	nd->total_link_count++;
	if (likely(nd->depth != EMBEDDED_LEVELS))
		return 0;
	if (likely(nd->stack != nd->internal))
		return 0;
	if (likely(nd_alloc_stack(nd)))
		return 0;
	if (nd->flags & LKUP_RCU) {
		// Leave lockless mode holding the link, then allocate sleeping.
		bool grabbed_link = legitimize_path(nd, link, nd->next_seq);
		if (!try_to_unlazy(nd) || !grabbed_link)
			return -ECHILD;
		if (nd_alloc_stack(nd))
			return 0;
	}
	return -ENOMEM;
}

void put_link(struct nameidata *nd)
{
	struct saved *last = nd->stack + --nd->depth;
	do_delayed_call(&last->done);
	if (!(nd->flags & LKUP_RCU))
		path_put(&last->link);
}

const char *pick_link(struct nameidata *nd, struct path *link, struct inode *inode, int flags)
{
	struct saved *last;
	const char *res;
	int error = reserve_stack(nd, link);

	if (unlikely(error)) {
		if (!(nd->flags & LKUP_RCU))
			path_put(link);
		return (const char *)ERR_PTR(error);
	}
	last = nd->stack + nd->depth++;
	last->link = *link;
	clear_delayed_call(&last->done);
	last->seq = nd->next_seq;

	if (flags & WALK_TRAILING) {
		error = may_follow_link(nd, inode);
		if (unlikely(error))
			return (const char *)ERR_PTR(error);
	}
	if (unlikely(nd->flags & LKUP_NO_SYMLINKS) || unlikely(link->mnt->mnt_flags & MNTF_NOSYMFOLLOW))
		return (const char *)ERR_PTR(-ELOOP);

	if (!(nd->flags & LKUP_RCU)) {
		touch_atime(&last->link);
	} else if (atime_needs_update(&last->link, inode)) {
		if (!try_to_unlazy(nd))
			return (const char *)ERR_PTR(-ECHILD);
		touch_atime(&last->link);
	}

	error = security_inode_follow_link(link->dentry, inode, nd->flags & LKUP_RCU);
	if (unlikely(error))
		return (const char *)ERR_PTR(error);

	res = READ_ONCE(inode->i_link);
	if (!res) {
		const char *(*get)(struct dentry *, struct inode *, struct delayed_call *) = inode->i_op->get_link;
		if (nd->flags & LKUP_RCU) {
			res = get(nullptr, inode, &last->done);
			if (res == ERR_PTR(-ECHILD) && try_to_unlazy(nd))
				res = get(last->link.dentry, inode, &last->done);
		} else {
			res = get(last->link.dentry, inode, &last->done);
		}
		if (!res)
			goto all_done;
		if (IS_ERR(res))
			return res;
	}
	if (*res == '/') {
		error = nd_jump_root(nd);
		if (unlikely(error))
			return (const char *)ERR_PTR(error);
		while (unlikely(*++res == '/'))
			;
	}
	if (*res)
		return res;
all_done:
	put_link(nd);
	return nullptr;
}

/*
 * Components.
 */
const char *step_into(struct nameidata *nd, int flags, struct dentry *dentry)
{
	struct path path;
	struct inode *inode;
	int err = handle_mounts(nd, dentry, &path);

	if (err < 0)
		return (const char *)ERR_PTR(err);
	inode = d_inode_rcu(path.dentry);
	if (likely(!d_is_symlink(path.dentry)) || ((flags & WALK_TRAILING) && !(nd->flags & LKUP_FOLLOW)) ||
	    (flags & WALK_NOFOLLOW)) {
		if (nd->flags & LKUP_RCU) {
			if (dentry_seq_changed(path.dentry, nd->next_seq))
				return (const char *)ERR_PTR(-ECHILD);
			if (unlikely(!inode))
				return (const char *)ERR_PTR(-ENOENT);
		} else {
			dput(nd->path.dentry);
			if (nd->path.mnt != path.mnt)
				mntput(nd->path.mnt);
		}
		nd->path = path;
		nd->inode = inode;
		nd->seq = nd->next_seq;
		return nullptr;
	}
	if (nd->flags & LKUP_RCU) {
		if (dentry_seq_changed(path.dentry, nd->next_seq))
			return (const char *)ERR_PTR(-ECHILD);
		if (unlikely(!inode))
			return (const char *)ERR_PTR(-ENOENT);
	} else {
		// The stack entry holds a mount reference of its own.
		if (path.mnt == nd->path.mnt)
			mntget(path.mnt);
	}
	return pick_link(nd, &path, inode, flags);
}

const char *handle_dots(struct nameidata *nd, int type)
{
	if (type == LAST_DOTDOT) {
		const char *error = nullptr;
		struct dentry *parent;

		if (!nd->root.mnt) {
			error = (const char *)ERR_PTR(set_root(nd));
			if (error)
				return error;
		}
		if (nd->flags & LKUP_RCU)
			parent = follow_dotdot_rcu(nd);
		else
			parent = follow_dotdot(nd);
		if (IS_ERR(parent))
			return (const char *)ERR_CAST(parent);
		error = step_into(nd, WALK_NOFOLLOW, parent);
		if (unlikely(error))
			return error;

		if (unlikely(nd->flags & LKUP_SCOPED)) {
			// ".." may have escaped the root through a rename or mount change.
			smp_rmb();
			if (read_seqretry(&mount_lock, nd->m_seq))
				return (const char *)ERR_PTR(-EAGAIN);
			if (read_seqretry(&rename_lock, nd->r_seq))
				return (const char *)ERR_PTR(-EAGAIN);
		}
	}
	return nullptr;
}

// NULL: not cached, ask the filesystem.
struct dentry *lookup_fast(struct nameidata *nd)
{
	struct dentry *dentry, *parent = nd->path.dentry;
	int status = 1;

	if (nd->flags & LKUP_RCU) {
		dentry = __d_lookup_rcu(parent, &nd->last, &nd->next_seq);
		if (unlikely(!dentry)) {
			if (!try_to_unlazy(nd))
				return (struct dentry *)ERR_PTR(-ECHILD);
			return nullptr;
		}
		// The parent's count proves the child was really its child.
		if (dentry_seq_changed(parent, nd->seq))
			return (struct dentry *)ERR_PTR(-ECHILD);
		status = d_revalidate(dentry, nd->flags);
		if (likely(status > 0))
			return dentry;
		if (!try_to_unlazy_next(nd, dentry))
			return (struct dentry *)ERR_PTR(-ECHILD);
		if (status == -ECHILD)
			status = d_revalidate(dentry, nd->flags);
	} else {
		dentry = __d_lookup(parent, &nd->last);
		if (unlikely(!dentry))
			return nullptr;
		status = d_revalidate(dentry, nd->flags);
	}
	if (unlikely(status <= 0)) {
		if (!status)
			d_invalidate(dentry);
		dput(dentry);
		return (struct dentry *)ERR_PTR(status);
	}
	return dentry;
}

struct dentry *__lookup_slow(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct dentry *dentry, *old;
	struct inode *inode = dir->d_inode;
	struct wait_queue_head wq;

	init_waitqueue_head(&wq);
	if (unlikely(inode->i_flags & IFL_DEAD_DIR))
		return (struct dentry *)ERR_PTR(-ENOENT);
again:
	dentry = d_alloc_parallel(dir, name, &wq);
	if (IS_ERR(dentry))
		return dentry;
	if (unlikely(!d_in_lookup(dentry))) {
		int error = d_revalidate(dentry, flags);
		if (unlikely(error <= 0)) {
			if (!error) {
				d_invalidate(dentry);
				dput(dentry);
				goto again;
			}
			dput(dentry);
			dentry = (struct dentry *)ERR_PTR(error);
		}
	} else {
		old = inode->i_op->lookup(inode, dentry, flags);
		d_lookup_done(dentry);
		if (unlikely(old)) {
			dput(dentry);
			dentry = old;
		}
	}
	return dentry;
}

struct dentry *lookup_slow(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct inode *inode = dir->d_inode;
	struct dentry *res;

	down_read(&inode->i_rwsem);
	res = __lookup_slow(name, dir, flags);
	up_read(&inode->i_rwsem);
	return res;
}

int may_lookup(struct user_namespace *mnt_userns, struct nameidata *nd)
{
	if (nd->flags & LKUP_RCU) {
		int err = inode_permission(mnt_userns, nd->inode, MAY_EXEC | MAY_NO_SLEEP);
		if (err != -ECHILD || !try_to_unlazy(nd))
			return err;
	}
	return inode_permission(mnt_userns, nd->inode, MAY_EXEC);
}

const char *walk_component(struct nameidata *nd, int flags)
{
	struct dentry *dentry;

	if (unlikely(nd->last_type != LAST_NORM)) {
		if (!(flags & WALK_MORE) && nd->depth)
			put_link(nd);
		return handle_dots(nd, nd->last_type);
	}
	dentry = lookup_fast(nd);
	if (IS_ERR(dentry))
		return (const char *)ERR_CAST(dentry);
	if (unlikely(!dentry)) {
		dentry = lookup_slow(&nd->last, nd->path.dentry, nd->flags);
		if (IS_ERR(dentry))
			return (const char *)ERR_CAST(dentry);
	}
	// The body that named this component is no longer needed.
	if (!(flags & WALK_MORE) && nd->depth)
		put_link(nd);
	return step_into(nd, flags, dentry);
}

// The component's hash (salted with the directory) and length; the
// component ends at '/' or NUL. Bytes are read one at a time, so nothing
// past the terminator is touched.
inline u64 hash_name(const void *salt, const char *name)
{
	unsigned len = 0;

	while (name[len] && name[len] != '/')
		len++;
	return hashlen_create(full_name_hash(salt, name, len), len);
}

int link_path_walk(const char *name, struct nameidata *nd)
{
	int depth = 0; // bodies of links being walked now

	nd->last_type = LAST_ROOT;
	nd->flags |= LKUP_PARENT;
	if (IS_ERR(name))
		return PTR_ERR(name);
	while (*name == '/')
		name++;
	if (!*name) {
		nd->dir_mode = 0;
		return 0;
	}

	for (;;) {
		struct user_namespace *mnt_userns = mnt_user_ns(nd->path.mnt);
		const char *link;
		u64 hash_len;
		int type, err;

		err = may_lookup(mnt_userns, nd);
		if (err)
			return err;

		hash_len = hash_name(nd->path.dentry, name);
		type = LAST_NORM;
		if (name[0] == '.') {
			if (hashlen_len(hash_len) == 2 && name[1] == '.') {
				type = LAST_DOTDOT;
				nd->state |= NDS_JUMPED;
			} else if (hashlen_len(hash_len) == 1) {
				type = LAST_DOT;
			}
		}
		if (likely(type == LAST_NORM)) {
			struct dentry *parent = nd->path.dentry;
			nd->state &= ~NDS_JUMPED;
			if (unlikely(parent->d_flags & DFL_OP_HASH)) {
				struct qstr q;
				q.hash_len = hash_len;
				q.name = (const unsigned char *)name;
				err = parent->d_op->d_hash(parent, &q);
				if (err < 0)
					return err;
				hash_len = q.hash_len;
				name = (const char *)q.name;
			}
		}
		nd->last.hash_len = hash_len;
		nd->last.name = (const unsigned char *)name;
		nd->last_type = type;

		name += hashlen_len(hash_len);
		if (*name) {
			do {
				name++;
			} while (unlikely(*name == '/'));
		}
		if (unlikely(!*name)) {
			if (!depth) {
				nd->dir_uid = i_uid_into_mnt(mnt_userns, nd->inode);
				nd->dir_mode = nd->inode->i_mode;
				nd->flags &= ~LKUP_PARENT;
				return 0;
			}
			// The body of a link ended: resume the name that held it.
			name = nd->stack[--depth].name;
			link = walk_component(nd, 0);
		} else {
			link = walk_component(nd, WALK_MORE);
		}
		if (unlikely(link)) {
			if (IS_ERR(link))
				return PTR_ERR(link);
			nd->stack[depth++].name = name;
			name = link;
			continue;
		}
		if (unlikely(!d_can_lookup(nd->path.dentry))) {
			if (nd->flags & LKUP_RCU) {
				if (!try_to_unlazy(nd))
					return -ECHILD;
			}
			return -ENOTDIR;
		}
	}
}

const char *path_init(struct nameidata *nd, unsigned flags)
{
	int error;
	const char *s = nd->name->name;

	if ((flags & (LKUP_RCU | LKUP_CACHED)) == LKUP_CACHED) {
		nd->flags = flags;
		return (const char *)ERR_PTR(-EAGAIN);
	}
	// Empty names are walked in reference mode only.
	if (!*s)
		flags &= ~LKUP_RCU;
	if (flags & LKUP_RCU)
		rcu_read_lock();
	else
		nd->seq = nd->next_seq = 0;

	nd->flags = flags;
	nd->state |= NDS_JUMPED;

	nd->m_seq = read_seqbegin(&mount_lock);
	nd->r_seq = read_seqbegin(&rename_lock);
	smp_rmb();

	if (nd->state & NDS_ROOT_PRESET) {
		struct dentry *root = nd->root.dentry;
		struct inode *inode = root->d_inode;
		if (*s && unlikely(!d_can_lookup(root)))
			return (const char *)ERR_PTR(-ENOTDIR);
		nd->path = nd->root;
		nd->inode = inode;
		if (flags & LKUP_RCU) {
			nd->seq = dentry_seq(nd->path.dentry);
			nd->root_seq = nd->seq;
		} else {
			path_get(&nd->path);
		}
		return s;
	}

	nd->root.mnt = nullptr;

	if (*s == '/' && !(flags & LKUP_IN_ROOT)) {
		error = nd_jump_root(nd);
		if (unlikely(error))
			return (const char *)ERR_PTR(error);
		return s;
	}

	if (nd->dfd == AT_FDCWD) {
		struct fs_struct *fs = current->fs;
		if (flags & LKUP_RCU) {
			unsigned seq;
			do {
				seq = fs_seq_begin(fs);
				nd->path = fs->pwd;
				nd->inode = d_inode_rcu(nd->path.dentry);
				nd->seq = dentry_seq(nd->path.dentry);
			} while (read_seqcount_retry(&fs->seq, seq));
		} else {
			get_fs_pwd(fs, &nd->path);
			nd->inode = nd->path.dentry->d_inode;
		}
	} else {
		// Path-only descriptors count: the walk needs no open file.
		struct fd f = fdget_raw(nd->dfd);
		struct dentry *dentry;

		if (!f.file)
			return (const char *)ERR_PTR(-EBADF);
		dentry = f.file->f_path.dentry;
		if (*s && unlikely(!d_can_lookup(dentry))) {
			fdput(f);
			return (const char *)ERR_PTR(-ENOTDIR);
		}
		nd->path = f.file->f_path;
		if (flags & LKUP_RCU) {
			nd->inode = nd->path.dentry->d_inode;
			nd->seq = dentry_seq(nd->path.dentry);
		} else {
			path_get(&nd->path);
			nd->inode = nd->path.dentry->d_inode;
		}
		fdput(f);
	}

	// A scoped walk's starting point is its root.
	if (flags & LKUP_SCOPED) {
		nd->root = nd->path;
		if (flags & LKUP_RCU) {
			nd->root_seq = nd->seq;
		} else {
			path_get(&nd->root);
			nd->state |= NDS_ROOT_GRABBED;
		}
	}
	return s;
}

const char *lookup_last(struct nameidata *nd)
{
	// Trailing slashes: the result must be a directory, links followed.
	if (nd->last_type == LAST_NORM && nd->last.name[nd->last.len])
		nd->flags |= LKUP_FOLLOW | LKUP_DIRECTORY;
	return walk_component(nd, WALK_TRAILING);
}

int handle_lookup_down(struct nameidata *nd)
{
	if (!(nd->flags & LKUP_RCU))
		dget(nd->path.dentry);
	nd->next_seq = nd->seq;
	return PTR_ERR(step_into(nd, WALK_NOFOLLOW, nd->path.dentry));
}

int path_lookupat(struct nameidata *nd, unsigned flags, struct path *path)
{
	const char *s = path_init(nd, flags);
	int err;

	if (unlikely(flags & LKUP_DOWN) && !IS_ERR(s)) {
		err = handle_lookup_down(nd);
		if (unlikely(err < 0))
			s = (const char *)ERR_PTR(err);
	}
	while (!(err = link_path_walk(s, nd)) && (s = lookup_last(nd)) != nullptr)
		;
	if (!err && unlikely(nd->flags & LKUP_MOUNTPOINT)) {
		err = handle_lookup_down(nd);
		nd->state &= ~NDS_JUMPED; // no weak revalidation of a mount point
	}
	if (!err)
		err = complete_walk(nd);
	if (!err && (nd->flags & LKUP_DIRECTORY))
		if (!d_can_lookup(nd->path.dentry))
			err = -ENOTDIR;
	if (!err) {
		*path = nd->path;
		nd->path.mnt = nullptr;
		nd->path.dentry = nullptr;
	}
	terminate_walk(nd);
	return err;
}

int path_parentat(struct nameidata *nd, unsigned flags, struct path *parent)
{
	const char *s = path_init(nd, flags);
	int err = link_path_walk(s, nd);

	if (!err)
		err = complete_walk(nd);
	if (!err) {
		*parent = nd->path;
		nd->path.mnt = nullptr;
		nd->path.dentry = nullptr;
	}
	terminate_walk(nd);
	return err;
}
} // namespace

extern "C" {
int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path, struct path *root)
{
	int retval;
	struct nameidata nd;

	if (IS_ERR(name))
		return PTR_ERR(name);
	set_nameidata(&nd, dfd, name, root);
	retval = path_lookupat(&nd, flags | LKUP_RCU, path);
	if (unlikely(retval == -ECHILD))
		retval = path_lookupat(&nd, flags, path);
	if (unlikely(retval == -ESTALE))
		retval = path_lookupat(&nd, flags | LKUP_REVAL, path);
	if (likely(!retval))
		audit_inode(name, path->dentry, (flags & LKUP_MOUNTPOINT) ? AUDIT_INODE_NOEVAL : 0);
	restore_nameidata();
	return retval;
}

int __filename_parentat(int dfd, struct filename *name, unsigned flags, struct path *parent, struct qstr *last,
			int *type, const struct path *root)
{
	int retval;
	struct nameidata nd;

	if (IS_ERR(name))
		return PTR_ERR(name);
	set_nameidata(&nd, dfd, name, root);
	retval = path_parentat(&nd, flags | LKUP_RCU, parent);
	if (unlikely(retval == -ECHILD))
		retval = path_parentat(&nd, flags, parent);
	if (unlikely(retval == -ESTALE))
		retval = path_parentat(&nd, flags | LKUP_REVAL, parent);
	if (likely(!retval)) {
		*last = nd.last;
		*type = nd.last_type;
		audit_inode(name, parent->dentry, AUDIT_INODE_PARENT);
	}
	restore_nameidata();
	return retval;
}

int filename_parentat(int dfd, struct filename *name, unsigned flags, struct path *parent, struct qstr *last,
		      int *type)
{
	return __filename_parentat(dfd, name, flags, parent, last, type, nullptr);
}

int vfs_path_parent_lookup(struct filename *name, unsigned flags, struct path *parent, struct qstr *last, int *type,
			   const struct path *root)
{
	return __filename_parentat(AT_FDCWD, name, flags, parent, last, type, root);
}

int nd_jump_link(const struct path *path)
{
	int error = -ELOOP;
	struct nameidata *nd = current->nameidata;

	if (unlikely(nd->flags & LKUP_NO_MAGICLINKS))
		goto err;
	error = -EXDEV;
	if (unlikely(nd->flags & LKUP_NO_XDEV)) {
		if (nd->path.mnt != path->mnt)
			goto err;
	}
	if (unlikely(nd->flags & LKUP_SCOPED))
		goto err;

	path_put(&nd->path);
	nd->path = *path;
	nd->inode = nd->path.dentry->d_inode;
	nd->state |= NDS_JUMPED;
	return 0;
err:
	path_put(path);
	return error;
}

int follow_down_one(struct path *path)
{
	struct vfsmount *mounted = lookup_mnt(path);

	if (mounted) {
		dput(path->dentry);
		mntput(path->mnt);
		path->mnt = mounted;
		path->dentry = dget(mounted->mnt_root);
		return 1;
	}
	return 0;
}

int follow_down(struct path *path)
{
	struct vfsmount *mnt = path->mnt;
	bool jumped;
	int ret = traverse_mounts(path, &jumped, nullptr, 0);

	if (path->mnt != mnt)
		mntput(mnt);
	return ret;
}

int follow_up(struct path *path) __no_thread_safety_analysis
{
	struct mount *mnt = real_mount(path->mnt);
	struct mount *parent;
	struct dentry *mountpoint;

	spin_lock(&mount_lock.lock);
	parent = mnt->mnt_parent;
	if (parent == mnt) {
		spin_unlock(&mount_lock.lock);
		return 0;
	}
	mntget(&parent->mnt);
	mountpoint = dget(mnt->mnt_mountpoint);
	spin_unlock(&mount_lock.lock);
	dput(path->dentry);
	path->dentry = mountpoint;
	mntput(path->mnt);
	path->mnt = &parent->mnt;
	return 1;
}
} // extern "C"

/*
 * Opening by path: the last component of an open (creating it when
 * asked), the checks before binding the file, unnamed temporary files
 * and path-only opens.
 */
namespace {
// TODO: change notifications, security modules and integrity checks;
// none is built, so none refuses or records anything.
void fsnotify_create(struct inode *dir, struct dentry *dentry) {}
int security_path_mknod(const struct path *dir, struct dentry *dentry, umode_t mode, unsigned int dev) { return 0; }
int security_inode_create(struct inode *dir, struct dentry *dentry, umode_t mode) { return 0; }
int security_path_truncate(const struct path *path) { return 0; }
int ima_file_check(struct file *file, int mask) { return 0; }
void ima_post_create_tmpfile(struct user_namespace *mnt_userns, struct inode *inode) {}

// The mode a new object gets: set-group-ID rule, umask, permission mask.
umode_t prepare_mode(struct user_namespace *mnt_userns, const struct inode *dir, umode_t mode, umode_t mask_perms,
		     umode_t type)
{
	mode = mode_strip_sgid(mnt_userns, dir, mode);
	if (!(dir->i_sb->s_flags & SBF_POSIXACL))
		mode &= ~current_umask();
	mode &= (mask_perms & ~S_IFMT);
	mode |= (type & S_IFMT);
	return mode;
}

int may_o_create(struct user_namespace *mnt_userns, const struct path *dir, struct dentry *dentry, umode_t mode)
{
	int error = security_path_mknod(dir, dentry, mode, 0);

	if (error)
		return error;
	if (!fsuidgid_has_mapping(dir->dentry->d_sb, mnt_userns))
		return -EOVERFLOW;
	error = inode_permission(mnt_userns, dir->dentry->d_inode, MAY_WRITE | MAY_EXEC);
	if (error)
		return error;
	return security_inode_create(dir->dentry->d_inode, dentry, mode);
}

// Opening someone else's existing file with create in a sticky directory.
int may_create_in_sticky(struct user_namespace *mnt_userns, struct nameidata *nd, struct inode *inode)
{
	umode_t dir_mode = nd->dir_mode;
	kuid_t owner = i_uid_into_mnt(mnt_userns, inode);
	bool fifo = S_ISFIFO(inode->i_mode), reg = S_ISREG(inode->i_mode);

	if ((!sysctl_protected_fifos && fifo) || (!sysctl_protected_regular && reg) || !(dir_mode & S_ISVTX) ||
	    uid_eq(owner, nd->dir_uid) || uid_eq(current_fsuid(), owner))
		return 0;
	if ((dir_mode & 0002) ||
	    ((dir_mode & 0020) && ((sysctl_protected_fifos >= 2 && fifo) || (sysctl_protected_regular >= 2 && reg)))) {
		audit_log_path_denied(AUDIT_ANOM_CREAT, fifo ? "sticky_create_fifo" : "sticky_create_regular");
		return -EACCES;
	}
	return 0;
}

// The filesystem's open-and-create in one step; the access field 3 is
// passed as read-write.
struct dentry *atomic_open(struct nameidata *nd, struct dentry *dentry, struct file *file, int open_flag,
			   umode_t mode)
{
	struct dentry *const not_set = (struct dentry *)-1L;
	struct inode *dir = nd->path.dentry->d_inode;
	int error;

	if (nd->flags & LKUP_DIRECTORY)
		open_flag |= OF_DIRECTORY;
	if ((open_flag & OF_ACCMODE) == 3)
		open_flag--;
	file->f_path.dentry = not_set;
	file->f_path.mnt = nd->path.mnt;
	error = dir->i_op->atomic_open(dir, dentry, file, (unsigned)open_flag, mode);
	d_lookup_done(dentry);
	if (!error) {
		if (file->f_mode & FMODE_OPENED) {
			if (unlikely(dentry != file->f_path.dentry)) {
				dput(dentry);
				dentry = dget(file->f_path.dentry);
			}
		} else if (WARN_ON(file->f_path.dentry == not_set)) {
			error = -EIO;
		} else {
			if (file->f_path.dentry) {
				dput(dentry);
				dentry = file->f_path.dentry;
			}
			if (unlikely(d_is_negative(dentry)))
				error = -ENOENT;
		}
	}
	if (error) {
		dput(dentry);
		dentry = (struct dentry *)ERR_PTR(error);
	}
	return dentry;
}

// Under the directory's lock: the last component's dentry, created when
// asked; negative when it does not exist and is not to be created.
struct dentry *lookup_open(struct nameidata *nd, struct file *file, const struct open_flags *op, bool got_write)
{
	struct user_namespace *mnt_userns;
	struct dentry *dir = nd->path.dentry;
	struct inode *dir_inode = dir->d_inode;
	int open_flag = op->open_flag;
	struct dentry *dentry;
	int error, create_error = 0;
	umode_t mode = op->mode;
	struct wait_queue_head wq;

	if (unlikely(dir_inode->i_flags & IFL_DEAD_DIR))
		return (struct dentry *)ERR_PTR(-ENOENT);

	init_waitqueue_head(&wq);
	file->f_mode &= ~FMODE_CREATED;
	dentry = d_lookup(dir, &nd->last);
	for (;;) {
		if (!dentry) {
			dentry = d_alloc_parallel(dir, &nd->last, &wq);
			if (IS_ERR(dentry))
				return dentry;
		}
		if (d_in_lookup(dentry))
			break;
		error = d_revalidate(dentry, nd->flags);
		if (likely(error > 0))
			break;
		if (error)
			goto out_dput;
		d_invalidate(dentry);
		dput(dentry);
		dentry = nullptr;
	}
	if (dentry->d_inode)
		return dentry;

	// Without write access a truncation cannot happen and a creation is
	// refused, unless the name turns out to exist.
	if (unlikely(!got_write))
		open_flag &= ~OF_TRUNC;
	mnt_userns = mnt_user_ns(nd->path.mnt);
	if (open_flag & OF_CREAT) {
		if (open_flag & OF_EXCL)
			open_flag &= ~OF_TRUNC;
		mode = prepare_mode(mnt_userns, dir_inode, mode, mode, mode);
		if (likely(got_write))
			create_error = may_o_create(mnt_userns, &nd->path, dentry, mode);
		else
			create_error = -EROFS;
	}
	if (create_error)
		open_flag &= ~OF_CREAT;
	if (dir_inode->i_op->atomic_open) {
		dentry = atomic_open(nd, dentry, file, open_flag, mode);
		if (unlikely(create_error) && dentry == ERR_PTR(-ENOENT))
			dentry = (struct dentry *)ERR_PTR(create_error);
		return dentry;
	}

	if (d_in_lookup(dentry)) {
		struct dentry *res = dir_inode->i_op->lookup(dir_inode, dentry, nd->flags);
		d_lookup_done(dentry);
		if (unlikely(res)) {
			if (IS_ERR(res)) {
				error = (int)PTR_ERR(res);
				goto out_dput;
			}
			dput(dentry);
			dentry = res;
		}
	}

	if (!dentry->d_inode && (open_flag & OF_CREAT)) {
		file->f_mode |= FMODE_CREATED;
		audit_inode_child(dir_inode, dentry, AUDIT_TYPE_CHILD_CREATE);
		if (!dir_inode->i_op->create) {
			error = -EACCES;
			goto out_dput;
		}
		error = dir_inode->i_op->create(mnt_userns, dir_inode, dentry, mode, open_flag & OF_EXCL);
		if (error)
			goto out_dput;
	}
	if (unlikely(create_error) && !dentry->d_inode) {
		error = create_error;
		goto out_dput;
	}
	return dentry;

out_dput:
	dput(dentry);
	return (struct dentry *)ERR_PTR(error);
}

// The last component of an open: NULL when the walk is done, a link body
// to walk next, or an error.
const char *open_last_lookups(struct nameidata *nd, struct file *file, const struct open_flags *op)
{
	struct dentry *dir = nd->path.dentry;
	int open_flag = op->open_flag;
	bool got_write = false;
	struct dentry *dentry;
	const char *res;

	nd->flags |= op->intent;

	if (nd->last_type != LAST_NORM) {
		if (nd->depth)
			put_link(nd);
		return handle_dots(nd, nd->last_type);
	}

	if (!(open_flag & OF_CREAT)) {
		if (nd->last.name[nd->last.len])
			nd->flags |= LKUP_FOLLOW | LKUP_DIRECTORY;
		dentry = lookup_fast(nd);
		if (IS_ERR(dentry))
			return (const char *)ERR_CAST(dentry);
		if (likely(dentry))
			goto finish_lookup;
		// A miss has left lockless mode.
		BUG_ON(nd->flags & LKUP_RCU);
	} else {
		if (nd->flags & LKUP_RCU) {
			if (!try_to_unlazy(nd))
				return (const char *)ERR_PTR(-ECHILD);
		}
		audit_inode(nd->name, dir, AUDIT_INODE_PARENT);
		if (unlikely(nd->last.name[nd->last.len]))
			return (const char *)ERR_PTR(-EISDIR);
	}

	// Asked before the directory lock; a refusal only matters if the
	// name has to be created.
	if (open_flag & (OF_CREAT | OF_TRUNC | OF_ACCMODE))
		got_write = !mnt_want_write(nd->path.mnt);
	if (open_flag & OF_CREAT)
		down_write(&dir->d_inode->i_rwsem);
	else
		down_read(&dir->d_inode->i_rwsem);
	dentry = lookup_open(nd, file, op, got_write);
	if (!IS_ERR(dentry) && (file->f_mode & FMODE_CREATED))
		fsnotify_create(dir->d_inode, dentry);
	if (open_flag & OF_CREAT)
		up_write(&dir->d_inode->i_rwsem);
	else
		up_read(&dir->d_inode->i_rwsem);
	if (got_write)
		mnt_drop_write(nd->path.mnt);

	if (IS_ERR(dentry))
		return (const char *)ERR_CAST(dentry);

	if (file->f_mode & (FMODE_OPENED | FMODE_CREATED)) {
		dput(nd->path.dentry);
		nd->path.dentry = dentry;
		return nullptr;
	}

finish_lookup:
	if (nd->depth)
		put_link(nd);
	res = step_into(nd, WALK_TRAILING, dentry);
	if (unlikely(res))
		nd->flags &= ~(LKUP_OPEN | LKUP_CREATE | LKUP_EXCL);
	return res;
}

int handle_truncate(struct user_namespace *mnt_userns, struct file *filp)
{
	const struct path *path = &filp->f_path;
	struct inode *inode = path->dentry->d_inode;
	int error = get_write_access(inode);

	if (error)
		return error;
	error = security_path_truncate(path);
	if (!error)
		error = do_truncate(mnt_userns, path->dentry, 0, IA_MTIME | IA_CTIME | IA_OPEN, filp);
	put_write_access(inode);
	return error;
}

// Opens what the walk found (or the open created).
int do_open(struct nameidata *nd, struct file *file, const struct open_flags *op)
{
	struct user_namespace *mnt_userns;
	int open_flag = op->open_flag;
	bool truncate = false;
	int acc_mode, error;

	if (!(file->f_mode & (FMODE_OPENED | FMODE_CREATED))) {
		error = complete_walk(nd);
		if (error)
			return error;
	}
	if (!(file->f_mode & FMODE_CREATED))
		audit_inode(nd->name, nd->path.dentry, 0);
	mnt_userns = mnt_user_ns(nd->path.mnt);
	if (open_flag & OF_CREAT) {
		if ((open_flag & OF_EXCL) && !(file->f_mode & FMODE_CREATED))
			return -EEXIST;
		if (d_is_dir(nd->path.dentry))
			return -EISDIR;
		if (nd->path.dentry->d_inode) {
			error = may_create_in_sticky(mnt_userns, nd, nd->path.dentry->d_inode);
			if (unlikely(error))
				return error;
		}
	}
	if ((nd->flags & LKUP_DIRECTORY) && !d_can_lookup(nd->path.dentry))
		return -ENOTDIR;

	acc_mode = op->acc_mode;
	if (file->f_mode & FMODE_CREATED) {
		// Just created: opened as asked whatever its mode says.
		open_flag &= ~OF_TRUNC;
		acc_mode = 0;
	} else if (d_is_reg(nd->path.dentry) && (open_flag & OF_TRUNC)) {
		error = mnt_want_write(nd->path.mnt);
		if (error)
			return error;
		truncate = true;
	}
	error = may_open(mnt_userns, &nd->path, acc_mode, open_flag);
	if (!error && !(file->f_mode & FMODE_OPENED))
		error = vfs_open(&nd->path, file);
	if (!error)
		error = ima_file_check(file, op->acc_mode);
	if (!error && truncate)
		error = handle_truncate(mnt_userns, file);
	if (unlikely(error > 0)) {
		WARN_ON(1);
		error = -EINVAL;
	}
	if (truncate)
		mnt_drop_write(nd->path.mnt);
	return error;
}

int do_tmpfile(struct nameidata *nd, unsigned flags, const struct open_flags *op, struct file *file)
{
	struct path path;
	int error = path_lookupat(nd, flags | LKUP_DIRECTORY, &path);

	if (unlikely(error))
		return error;
	error = mnt_want_write(path.mnt);
	if (unlikely(error))
		goto out;
	error = vfs_tmpfile(mnt_user_ns(path.mnt), &path, file, op->mode);
	if (!error) {
		audit_inode(nd->name, file->f_path.dentry, 0);
		error = may_open(mnt_user_ns(path.mnt), &file->f_path, 0, op->open_flag);
		if (!error)
			error = ima_file_check(file, op->acc_mode);
	}
	mnt_drop_write(path.mnt);
out:
	path_put(&path);
	return error;
}

// Path-only: no permission checks beyond the walk's own.
int do_o_path(struct nameidata *nd, unsigned flags, struct file *file)
{
	struct path path;
	int error = path_lookupat(nd, flags, &path);

	if (!error) {
		audit_inode(nd->name, path.dentry, 0);
		error = vfs_open(&path, file);
		path_put(&path);
	}
	return error;
}

struct file *path_openat(struct nameidata *nd, const struct open_flags *op, unsigned flags)
{
	struct file *file = alloc_empty_file(op->open_flag, current_cred());
	int error;

	if (IS_ERR(file))
		return file;
	if (unlikely(file->f_flags & OF_TMPFILE)) {
		error = do_tmpfile(nd, flags, op, file);
	} else if (unlikely(file->f_flags & OF_PATH)) {
		error = do_o_path(nd, flags, file);
	} else {
		const char *s = path_init(nd, flags);
		while (!(error = link_path_walk(s, nd)) && (s = open_last_lookups(nd, file, op)) != nullptr)
			;
		if (!error)
			error = do_open(nd, file, op);
		terminate_walk(nd);
	}
	if (likely(!error)) {
		if (likely(file->f_mode & FMODE_OPENED))
			return file;
		WARN_ON(1);
		error = -EINVAL;
	}
	fput(file);
	// The filesystem asks for the whole walk again.
	if (error == -EOPENSTALE)
		error = (flags & LKUP_RCU) ? -ECHILD : -ESTALE;
	return (struct file *)ERR_PTR(error);
}

// Lockless first, then with references, then revalidating every step.
struct file *open_three_ways(struct nameidata *nd, const struct open_flags *op)
{
	unsigned flags = (unsigned)op->lookup_flags;
	struct file *filp = path_openat(nd, op, flags | LKUP_RCU);

	if (unlikely(filp == ERR_PTR(-ECHILD)))
		filp = path_openat(nd, op, flags);
	if (unlikely(filp == ERR_PTR(-ESTALE)))
		filp = path_openat(nd, op, flags | LKUP_REVAL);
	return filp;
}
} // namespace

extern "C" {
struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op)
{
	struct nameidata nd;
	struct file *filp;

	set_nameidata(&nd, dfd, pathname, nullptr);
	filp = open_three_ways(&nd, op);
	restore_nameidata();
	return filp;
}

struct file *do_file_open_root(const struct path *root, const char *name, const struct open_flags *op)
{
	struct nameidata nd;
	struct file *file;
	struct filename *filename;

	if (d_is_symlink(root->dentry) && (op->intent & LKUP_OPEN))
		return (struct file *)ERR_PTR(-ELOOP);
	filename = getname_kernel(name);
	if (IS_ERR(filename))
		return (struct file *)ERR_CAST(filename);
	set_nameidata(&nd, -1, filename, root);
	file = open_three_ways(&nd, op);
	restore_nameidata();
	putname(filename);
	return file;
}

int vfs_tmpfile(struct user_namespace *mnt_userns, const struct path *parentpath, struct file *file, umode_t mode)
{
	struct inode *dir = parentpath->dentry->d_inode;
	// Read before the open clears the creation flags.
	unsigned int open_flag = file->f_flags;
	struct dentry *child;
	struct inode *inode;
	int error;

	error = inode_permission(mnt_userns, dir, MAY_WRITE | MAY_EXEC);
	if (error)
		return error;
	if (!dir->i_op->tmpfile)
		return -EOPNOTSUPP;
	child = d_alloc(parentpath->dentry, &slash_name);
	if (unlikely(!child))
		return -ENOMEM;
	file->f_path.mnt = parentpath->mnt;
	file->f_path.dentry = child;
	mode = prepare_mode(mnt_userns, dir, mode, mode, mode);
	error = dir->i_op->tmpfile(mnt_userns, dir, file, mode);
	// The open file holds the dentry now, if it got that far.
	dput(child);
	if (error)
		return error;
	error = may_open(mnt_userns, &file->f_path, 0, (int)file->f_flags);
	if (error)
		return error;
	inode = file->f_inode;
	if (!(open_flag & OF_EXCL)) {
		spin_lock(&inode->i_lock);
		inode->i_state |= I_MAY_LINK;
		spin_unlock(&inode->i_lock);
	}
	ima_post_create_tmpfile(mnt_userns, inode);
	return 0;
}

struct file *vfs_tmpfile_open(struct user_namespace *mnt_userns, const struct path *parentpath, umode_t mode,
			      int open_flag, const struct cred *cred)
{
	struct file *file = alloc_empty_file_noaccount(open_flag, cred);
	int error;

	if (IS_ERR(file))
		return file;
	error = vfs_tmpfile(mnt_userns, parentpath, file, mode);
	if (error) {
		fput(file);
		file = (struct file *)ERR_PTR(error);
	}
	return file;
}
} // extern "C"

/*
 * Lookups for kernel callers.
 */
extern "C" {
int kern_path(const char *name, unsigned int flags, struct path *path)
{
	struct filename *filename = getname_kernel(name);
	int ret = filename_lookup(AT_FDCWD, filename, flags, path, nullptr);

	putname(filename);
	return ret;
}

int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned int flags,
		    struct path *path)
{
	struct filename *filename;
	struct path root = { mnt, dentry };
	int ret;

	filename = getname_kernel(name);
	// The given root is the walk's root: "/" and ".." stop there.
	ret = filename_lookup(AT_FDCWD, filename, flags, path, &root);
	putname(filename);
	return ret;
}

int user_path_at_empty(int dfd, const char __user *name, unsigned flags, struct path *path, int *empty)
{
	struct filename *filename = getname_flags(name, flags, empty);
	int ret = filename_lookup(dfd, filename, flags, path, nullptr);

	putname(filename);
	return ret;
}

int user_path_at(int dfd, const char __user *name, unsigned flags, struct path *path)
{
	return user_path_at_empty(dfd, name, flags, path, nullptr);
}
}

namespace {
int lookup_one_common(struct user_namespace *mnt_userns, const char *name, struct dentry *base, int len,
		      struct qstr *this_)
{
	this_->name = (const unsigned char *)name;
	this_->len = len;
	this_->hash = full_name_hash(base, name, len);
	if (!len)
		return -EACCES;
	if (unlikely(name[0] == '.')) {
		if (len < 2 || (len == 2 && name[1] == '.'))
			return -EACCES;
	}
	while (len--) {
		unsigned int c = *(const unsigned char *)name++;
		if (c == '/' || c == '\0')
			return -EACCES;
	}
	// The filesystem may want to hash the name itself.
	if (base->d_flags & DFL_OP_HASH) {
		int err = base->d_op->d_hash(base, this_);
		if (err < 0)
			return err;
	}
	return inode_permission(mnt_userns, base->d_inode, MAY_EXEC);
}

struct dentry *lookup_dcache(const struct qstr *name, struct dentry *dir, unsigned int flags)
{
	struct dentry *dentry = d_lookup(dir, name);

	if (dentry) {
		int error = d_revalidate(dentry, flags);
		if (unlikely(error <= 0)) {
			if (!error)
				d_invalidate(dentry);
			dput(dentry);
			return (struct dentry *)ERR_PTR(error);
		}
	}
	return dentry;
}

void warn_unlocked(struct dentry *base)
{
	WARN_ON_ONCE(!rwsem_is_locked(&base->d_inode->i_rwsem));
}
} // namespace

extern "C" {
struct dentry *lookup_one_qstr_excl(const struct qstr *name, struct dentry *base, unsigned int flags)
{
	struct dentry *dentry = lookup_dcache(name, base, flags);
	struct dentry *old;
	struct inode *dir = base->d_inode;

	if (dentry)
		return dentry;
	if (unlikely(dir->i_flags & IFL_DEAD_DIR))
		return (struct dentry *)ERR_PTR(-ENOENT);
	dentry = d_alloc(base, name);
	if (unlikely(!dentry))
		return (struct dentry *)ERR_PTR(-ENOMEM);
	old = dir->i_op->lookup(dir, dentry, flags);
	if (unlikely(old)) {
		dput(dentry);
		dentry = old;
	}
	return dentry;
}

struct dentry *try_lookup_one_len(const char *name, struct dentry *base, int len)
{
	struct qstr this_;
	int err;

	warn_unlocked(base);
	err = lookup_one_common(&init_user_ns, name, base, len, &this_);
	if (err)
		return (struct dentry *)ERR_PTR(err);
	return lookup_dcache(&this_, base, 0);
}

struct dentry *lookup_one(struct user_namespace *mnt_userns, const char *name, struct dentry *base, int len)
{
	struct dentry *dentry;
	struct qstr this_;
	int err;

	warn_unlocked(base);
	err = lookup_one_common(mnt_userns, name, base, len, &this_);
	if (err)
		return (struct dentry *)ERR_PTR(err);
	dentry = lookup_dcache(&this_, base, 0);
	return dentry ? dentry : __lookup_slow(&this_, base, 0);
}

struct dentry *lookup_one_len(const char *name, struct dentry *base, int len)
{
	return lookup_one(&init_user_ns, name, base, len);
}

struct dentry *lookup_one_unlocked(struct user_namespace *mnt_userns, const char *name, struct dentry *base, int len)
{
	struct qstr this_;
	int err;
	struct dentry *ret;

	err = lookup_one_common(mnt_userns, name, base, len, &this_);
	if (err)
		return (struct dentry *)ERR_PTR(err);
	ret = lookup_dcache(&this_, base, 0);
	if (!ret)
		ret = lookup_slow(&this_, base, 0);
	return ret;
}

struct dentry *lookup_one_positive_unlocked(struct user_namespace *mnt_userns, const char *name,
					   struct dentry *base, int len)
{
	struct dentry *ret = lookup_one_unlocked(mnt_userns, name, base, len);

	if (!IS_ERR(ret) && (smp_load_acquire(&ret->d_flags) & DFL_TYPE_MASK) == DFL_TYPE_NEGATIVE) {
		dput(ret);
		ret = (struct dentry *)ERR_PTR(-ENOENT);
	}
	return ret;
}

struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len)
{
	return lookup_one_unlocked(&init_user_ns, name, base, len);
}

struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len)
{
	return lookup_one_positive_unlocked(&init_user_ns, name, base, len);
}

struct dentry *kern_path_locked(const char *name, struct path *path)
{
	struct filename *filename = getname_kernel(name);
	struct dentry *d;
	struct qstr last;
	int type, error;

	error = filename_parentat(AT_FDCWD, filename, 0, path, &last, &type);
	if (error) {
		putname(filename);
		return (struct dentry *)ERR_PTR(error);
	}
	if (unlikely(type != LAST_NORM)) {
		path_put(path);
		putname(filename);
		return (struct dentry *)ERR_PTR(-EINVAL);
	}
	down_write(&path->dentry->d_inode->i_rwsem);
	d = lookup_one_qstr_excl(&last, path->dentry, 0);
	if (IS_ERR(d)) {
		up_write(&path->dentry->d_inode->i_rwsem);
		path_put(path);
	}
	putname(filename);
	return d;
}
}

/*
 * Creation lookups, the operations that change directories, their system
 * calls, and symbolic-link bodies.
 */
#define USER_ADDR_TOP 0xbf000000UL
#define RENAME_WHITEOUT 0x4
#define RENAME_ALL (RENAME_NOREPLACE | RENAME_EXCHANGE | RENAME_WHITEOUT)
#define AT_REMOVEDIR 0x200
#define AT_SYMLINK_FOLLOW 0x400
#define LINK_BODY_MAX (PAGE_SIZE - 1)

namespace {
constexpr int CAP_MKNOD = 27;
constexpr int DEVCG_DEV_BLOCK = 1, DEVCG_DEV_CHAR = 2, DEVCG_ACC_MKNOD = 1;
constexpr u32 FS_ATTRIB = 0x4, FS_MOVED_FROM = 0x40, FS_MOVED_TO = 0x80, FS_CREATE = 0x100, FS_DELETE = 0x200,
	      FS_MOVE_SELF = 0x800, FS_RENAME = 0x10000000, FS_ISDIR = 0x40000000;

// TODO: security modules, change notification, integrity and the device
// control group; none is built, so nothing refuses and nothing is told.
int security_path_mkdir(const struct path *dir, struct dentry *dentry, umode_t mode) { return 0; }
int security_path_rmdir(const struct path *dir, struct dentry *dentry) { return 0; }
int security_path_unlink(const struct path *dir, struct dentry *dentry) { return 0; }
int security_path_symlink(const struct path *dir, struct dentry *dentry, const char *old_name) { return 0; }
int security_path_link(struct dentry *old_dentry, const struct path *new_dir, struct dentry *new_dentry) { return 0; }
int security_path_rename(const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,
			 struct dentry *new_dentry, unsigned int flags)
{
	return 0;
}
int security_inode_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev) { return 0; }
int security_inode_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode) { return 0; }
int security_inode_symlink(struct inode *dir, struct dentry *dentry, const char *old_name) { return 0; }
int security_inode_rmdir(struct inode *dir, struct dentry *dentry) { return 0; }
int security_inode_unlink(struct inode *dir, struct dentry *dentry) { return 0; }
int security_inode_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry) { return 0; }
int security_inode_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			  struct dentry *new_dentry, unsigned int flags)
{
	return 0;
}
int security_inode_readlink(struct dentry *dentry) { return 0; }
void ima_post_path_mknod(struct user_namespace *mnt_userns, struct dentry *dentry) {}
void fsnotify_inode_event(struct inode *inode, u32 mask) {}
void fsnotify_dir_event(struct inode *dir, u32 mask, const struct qstr *name, u32 cookie) {}

inline bool user_buf_ok(const void __user *buf, unsigned long len)
{
	return len <= USER_ADDR_TOP && (unsigned long)buf <= USER_ADDR_TOP - len;
}

// A creation: the audit child and the create event on the directory.
void report_create(struct inode *dir, struct dentry *dentry, bool isdir)
{
	audit_inode_child(dir, dentry, AUDIT_TYPE_CHILD_CREATE);
	fsnotify_dir_event(dir, FS_CREATE | (isdir ? FS_ISDIR : 0), &dentry->d_name, 0);
}

// A deletion: the dentry goes negative (or unhashed) and the directory hears of it.
void report_delete(struct inode *dir, struct dentry *dentry, bool isdir)
{
	struct inode *inode = d_inode(dentry);

	ihold(inode);
	d_delete(dentry);
	fsnotify_dir_event(dir, FS_DELETE | (isdir ? FS_ISDIR : 0), &dentry->d_name, 0);
	iput(inode);
}

inline bool is_local_mountpoint(struct dentry *dentry)
{
	return d_mountpoint(dentry) && __is_local_mountpoint(dentry);
}

// Never again a mount point: the dentry is gone from the namespace.
void dont_mount(struct dentry *dentry)
{
	spin_lock(&dentry->d_lockref.lock);
	dentry->d_flags |= DFL_CANT_MOUNT;
	spin_unlock(&dentry->d_lockref.lock);
}

void detach_mounts(struct dentry *dentry)
{
	if (d_mountpoint(dentry))
		__detach_mounts(dentry);
}
} // namespace

extern "C" {
int path_permission(const struct path *path, int mask)
{
	return inode_permission(mnt_user_ns(path->mnt), d_inode(path->dentry), mask);
}

struct dentry *filename_create(int dfd, struct filename *name, struct path *path,
			       unsigned int lookup_flags) __no_thread_safety_analysis
{
	struct dentry *dentry = (struct dentry *)ERR_PTR(-EEXIST);
	struct qstr last;
	bool want_dir = lookup_flags & LKUP_DIRECTORY;
	unsigned int reval_flag = lookup_flags & LKUP_REVAL;
	unsigned int create_flags = LKUP_CREATE | LKUP_EXCL;
	int type, err2, error;

	error = filename_parentat(dfd, name, reval_flag, path, &last, &type);
	if (error)
		return (struct dentry *)ERR_PTR(error);
	// "." or ".." or only slashes: the name exists already.
	if (unlikely(type != LAST_NORM))
		goto out;
	// Asked first, reported last: an existing name wins over a read-only mount.
	err2 = mnt_want_write(path->mnt);
	if (last.name[last.len] && !want_dir)
		create_flags = 0;
	down_write(&path->dentry->d_inode->i_rwsem);
	dentry = lookup_one_qstr_excl(&last, path->dentry, reval_flag | create_flags);
	if (IS_ERR(dentry))
		goto unlock;
	error = -EEXIST;
	if (d_is_positive(dentry))
		goto fail;
	// A trailing slash names a directory, which only mkdir makes.
	if (unlikely(!create_flags)) {
		error = -ENOENT;
		goto fail;
	}
	if (unlikely(err2)) {
		error = err2;
		goto fail;
	}
	return dentry;
fail:
	dput(dentry);
	dentry = (struct dentry *)ERR_PTR(error);
unlock:
	up_write(&path->dentry->d_inode->i_rwsem);
	if (!err2)
		mnt_drop_write(path->mnt);
out:
	path_put(path);
	return dentry;
}

} // extern "C"

namespace {
// The creation lookup of a name record the caller no longer needs.
struct dentry *create_and_put(int dfd, struct filename *filename, struct path *path, unsigned int lookup_flags)
{
	struct dentry *res;

	if (IS_ERR(filename))
		return (struct dentry *)filename;
	res = filename_create(dfd, filename, path, lookup_flags);
	putname(filename);
	return res;
}
} // namespace

extern "C" {
struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags)
{
	return create_and_put(dfd, getname_kernel(pathname), path, lookup_flags);
}

struct dentry *user_path_create(int dfd, const char __user *pathname, struct path *path, unsigned int lookup_flags)
{
	return create_and_put(dfd, getname(pathname), path, lookup_flags);
}

void done_path_create(struct path *path, struct dentry *dentry) __no_thread_safety_analysis
{
	dput(dentry);
	up_write(&path->dentry->d_inode->i_rwsem);
	mnt_drop_write(path->mnt);
	path_put(path);
}

int path_pts(struct path *path)
{
	struct dentry *parent = dget_parent(path->dentry);
	struct dentry *child;
	struct qstr this_ = QSTR_INIT("pts", 3);

	if (unlikely(!path_connected(path->mnt, parent))) {
		dput(parent);
		return -ENOENT;
	}
	dput(path->dentry);
	path->dentry = parent;
	child = d_hash_and_lookup(parent, &this_);
	if (IS_ERR_OR_NULL(child))
		return -ENOENT;
	path->dentry = child;
	dput(parent);
	(void)follow_down(path);
	return 0;
}

int vfs_create(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
	       bool want_excl)
{
	int error = may_create(mnt_userns, dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->create)
		return -EACCES;
	mode = prepare_mode(mnt_userns, dir, mode, S_IALLUGO, S_IFREG);
	error = security_inode_create(dir, dentry, mode);
	if (error)
		return error;
	error = dir->i_op->create(mnt_userns, dir, dentry, mode, want_excl);
	if (!error)
		report_create(dir, dentry, false);
	return error;
}

int vfs_mkobj(struct dentry *dentry, umode_t mode, int (*f)(struct dentry *, umode_t, void *), void *arg)
{
	struct inode *dir = dentry->d_parent->d_inode;
	int error = may_create(&init_user_ns, dir, dentry);

	if (error)
		return error;
	mode &= S_IALLUGO;
	mode |= S_IFREG;
	error = security_inode_create(dir, dentry, mode);
	if (error)
		return error;
	error = f(dentry, mode, arg);
	if (!error)
		report_create(dir, dentry, false);
	return error;
}

int vfs_mknod(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	bool is_whiteout = S_ISCHR(mode) && dev == 0;
	bool is_dev = S_ISCHR(mode) || S_ISBLK(mode);
	int error = may_create(mnt_userns, dir, dentry);

	if (error)
		return error;
	if (is_dev && !is_whiteout && !capable(CAP_MKNOD))
		return -EPERM;
	if (!dir->i_op->mknod)
		return -EPERM;
	mode = prepare_mode(mnt_userns, dir, mode, mode, mode);
	if (is_dev && !is_whiteout) {
		error = devcgroup_check_permission(S_ISBLK(mode) ? DEVCG_DEV_BLOCK : DEVCG_DEV_CHAR, MAJOR(dev),
						   MINOR(dev), DEVCG_ACC_MKNOD);
		if (error)
			return error;
	}
	error = security_inode_mknod(dir, dentry, mode, dev);
	if (error)
		return error;
	error = dir->i_op->mknod(mnt_userns, dir, dentry, mode, dev);
	if (!error)
		report_create(dir, dentry, false);
	return error;
}

int vfs_mkdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	unsigned int max_links = dir->i_sb->s_max_links;
	int error = may_create(mnt_userns, dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->mkdir)
		return -EPERM;
	mode = prepare_mode(mnt_userns, dir, mode, S_IRWXUGO | S_ISVTX, 0);
	error = security_inode_mkdir(dir, dentry, mode);
	if (error)
		return error;
	if (max_links && dir->i_nlink >= max_links)
		return -EMLINK;
	error = dir->i_op->mkdir(mnt_userns, dir, dentry, mode);
	if (!error)
		report_create(dir, dentry, true);
	return error;
}

int vfs_symlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, const char *oldname)
{
	int error = may_create(mnt_userns, dir, dentry);

	if (error)
		return error;
	if (!dir->i_op->symlink)
		return -EPERM;
	error = security_inode_symlink(dir, dentry, oldname);
	if (error)
		return error;
	error = dir->i_op->symlink(mnt_userns, dir, dentry, oldname);
	if (!error)
		report_create(dir, dentry, false);
	return error;
}

int vfs_rmdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry)
{
	int error = may_delete(mnt_userns, dir, dentry, true);

	if (error)
		return error;
	if (!dir->i_op->rmdir)
		return -EPERM;

	dget(dentry);
	down_write(&dentry->d_inode->i_rwsem);
	error = -EBUSY;
	if (is_local_mountpoint(dentry) || (dentry->d_inode->i_flags & IFL_KERNEL_FILE))
		goto out;
	error = security_inode_rmdir(dir, dentry);
	if (error)
		goto out;
	error = dir->i_op->rmdir(dir, dentry);
	if (error)
		goto out;
	shrink_dcache_parent(dentry);
	dentry->d_inode->i_flags |= IFL_DEAD_DIR;
	dont_mount(dentry);
	detach_mounts(dentry);
out:
	up_write(&dentry->d_inode->i_rwsem);
	dput(dentry);
	if (!error)
		report_delete(dir, dentry, true);
	return error;
}

int vfs_unlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
	       struct inode **delegated_inode)
{
	struct inode *target = dentry->d_inode;
	int error = may_delete(mnt_userns, dir, dentry, false);

	if (error)
		return error;
	if (!dir->i_op->unlink)
		return -EPERM;

	down_write(&target->i_rwsem);
	if (target->i_flags & IFL_SWAP_ACTIVE) {
		error = -EPERM;
	} else if (is_local_mountpoint(dentry)) {
		error = -EBUSY;
	} else {
		error = security_inode_unlink(dir, dentry);
		if (!error) {
			error = try_break_deleg(target, delegated_inode);
			if (!error) {
				error = dir->i_op->unlink(dir, dentry);
				if (!error) {
					dont_mount(dentry);
					detach_mounts(dentry);
				}
			}
		}
	}
	up_write(&target->i_rwsem);

	if (!error) {
		if (dentry->d_flags & DFL_NFSFS_RENAMED) {
			// Moved aside while open: only the name went.
			WARN_ON_ONCE(d_is_negative(dentry));
			fsnotify_dir_event(dir, FS_DELETE, &dentry->d_name, 0);
		} else {
			fsnotify_inode_event(target, FS_ATTRIB);
			report_delete(dir, dentry, false);
		}
	}
	return error;
}

int vfs_link(struct dentry *old_dentry, struct user_namespace *mnt_userns, struct inode *dir,
	     struct dentry *new_dentry, struct inode **delegated_inode)
{
	struct inode *inode = old_dentry->d_inode;
	unsigned int max_links = dir->i_sb->s_max_links;
	int error;

	if (!inode)
		return -ENOENT;
	error = may_create(mnt_userns, dir, new_dentry);
	if (error)
		return error;
	if (dir->i_sb != inode->i_sb)
		return -EXDEV;
	if (inode->i_flags & (IFL_APPEND_ONLY | IFL_IMMUTABLE))
		return -EPERM;
	// The new name would carry ids the filesystem cannot store here.
	if (HAS_UNMAPPED_ID(mnt_userns, inode))
		return -EPERM;
	if (!dir->i_op->link)
		return -EPERM;
	if (S_ISDIR(inode->i_mode))
		return -EPERM;
	error = security_inode_link(old_dentry, dir, new_dentry);
	if (error)
		return error;

	down_write(&inode->i_rwsem);
	if (inode->i_nlink == 0 && !(inode->i_state & I_MAY_LINK)) {
		error = -ENOENT;
	} else if (max_links && inode->i_nlink >= max_links) {
		error = -EMLINK;
	} else {
		error = try_break_deleg(inode, delegated_inode);
		if (!error)
			error = dir->i_op->link(old_dentry, dir, new_dentry);
	}
	if (!error && (inode->i_state & I_MAY_LINK)) {
		// A temporary file gets one name this way.
		spin_lock(&inode->i_lock);
		inode->i_state &= ~I_MAY_LINK;
		spin_unlock(&inode->i_lock);
	}
	up_write(&inode->i_rwsem);
	if (!error) {
		fsnotify_inode_event(inode, FS_ATTRIB);
		report_create(dir, new_dentry, false);
	}
	return error;
}
} // extern "C"

namespace {
/*
 * Ancestor before descendant; unrelated directories in argument order,
 * which the rename mutex makes safe. The result is the trap: the child of
 * one directory on the way to the other.
 */
struct dentry *lock_two_directories(struct dentry *p1, struct dentry *p2) __no_thread_safety_analysis
{
	struct dentry *p = d_ancestor(p2, p1);

	if (p) {
		down_write(&p2->d_inode->i_rwsem);
		down_write(&p1->d_inode->i_rwsem);
		return p;
	}
	p = d_ancestor(p1, p2);
	down_write(&p1->d_inode->i_rwsem);
	down_write(&p2->d_inode->i_rwsem);
	return p;
}
} // namespace

extern "C" {
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2) __no_thread_safety_analysis
{
	if (p1 == p2) {
		down_write(&p1->d_inode->i_rwsem);
		return nullptr;
	}
	mutex_lock(&p1->d_sb->s_vfs_rename_mutex);
	return lock_two_directories(p1, p2);
}

struct dentry *lock_rename_child(struct dentry *c1, struct dentry *p2) __no_thread_safety_analysis
{
	if (READ_ONCE(c1->d_parent) == p2) {
		down_write(&p2->d_inode->i_rwsem);
		// Still there under the lock: a plain same-directory rename.
		if (likely(c1->d_parent == p2))
			return nullptr;
		up_write(&p2->d_inode->i_rwsem);
	}
	mutex_lock(&c1->d_sb->s_vfs_rename_mutex);
	// With the mutex held no directory moves, so the parent stays.
	if (likely(c1->d_parent != p2))
		return lock_two_directories(c1->d_parent, p2);
	down_write(&p2->d_inode->i_rwsem);
	mutex_unlock(&c1->d_sb->s_vfs_rename_mutex);
	return nullptr;
}

void unlock_rename(struct dentry *p1, struct dentry *p2) __no_thread_safety_analysis
{
	up_write(&p1->d_inode->i_rwsem);
	if (p1 != p2) {
		up_write(&p2->d_inode->i_rwsem);
		mutex_unlock(&p1->d_sb->s_vfs_rename_mutex);
	}
}

int vfs_rename(struct renamedata *rd) __no_thread_safety_analysis
{
	int error;
	struct inode *old_dir = rd->old_dir, *new_dir = rd->new_dir;
	struct dentry *old_dentry = rd->old_dentry;
	struct dentry *new_dentry = rd->new_dentry;
	struct inode **delegated_inode = rd->delegated_inode;
	unsigned int flags = rd->flags;
	bool is_dir = d_is_dir(old_dentry);
	struct inode *source = old_dentry->d_inode;
	struct inode *target = new_dentry->d_inode;
	bool new_is_dir = false;
	unsigned int max_links = new_dir->i_sb->s_max_links;
	struct name_snapshot old_name;
	bool lock_old_subdir, lock_new_subdir;

	// Two names of one inode: nothing to do.
	if (source == target)
		return 0;

	error = may_delete(rd->old_mnt_userns, old_dir, old_dentry, is_dir);
	if (error)
		return error;
	if (!target) {
		error = may_create(rd->new_mnt_userns, new_dir, new_dentry);
	} else {
		new_is_dir = d_is_dir(new_dentry);
		if (!(flags & RENAME_EXCHANGE))
			error = may_delete(rd->new_mnt_userns, new_dir, new_dentry, is_dir);
		else
			error = may_delete(rd->new_mnt_userns, new_dir, new_dentry, new_is_dir);
	}
	if (error)
		return error;
	if (!old_dir->i_op->rename)
		return -EPERM;

	// A directory that changes parents rewrites its "..".
	if (new_dir != old_dir) {
		if (is_dir) {
			error = inode_permission(rd->old_mnt_userns, source, MAY_WRITE);
			if (error)
				return error;
		}
		if ((flags & RENAME_EXCHANGE) && new_is_dir) {
			error = inode_permission(rd->new_mnt_userns, target, MAY_WRITE);
			if (error)
				return error;
		}
	}

	error = security_inode_rename(old_dir, old_dentry, new_dir, new_dentry, flags);
	if (error)
		return error;

	take_dentry_name_snapshot(&old_name, old_dentry);
	dget(new_dentry);

	lock_old_subdir = new_dir != old_dir;
	lock_new_subdir = new_dir != old_dir || !(flags & RENAME_EXCHANGE);
	if (is_dir) {
		if (lock_old_subdir)
			down_write(&source->i_rwsem);
		if (target && (!new_is_dir || lock_new_subdir))
			down_write(&target->i_rwsem);
	} else if (new_is_dir) {
		if (lock_new_subdir)
			down_write(&target->i_rwsem);
		down_write(&source->i_rwsem);
	} else {
		lock_two_nondirectories(source, target);
	}

	error = -EPERM;
	if ((source->i_flags & IFL_SWAP_ACTIVE) || (target && (target->i_flags & IFL_SWAP_ACTIVE)))
		goto out;
	error = -EBUSY;
	if (is_local_mountpoint(old_dentry) || is_local_mountpoint(new_dentry))
		goto out;

	if (max_links && new_dir != old_dir) {
		error = -EMLINK;
		if (is_dir && !new_is_dir && new_dir->i_nlink >= max_links)
			goto out;
		if ((flags & RENAME_EXCHANGE) && !is_dir && new_is_dir && old_dir->i_nlink >= max_links)
			goto out;
	}
	if (!is_dir) {
		error = try_break_deleg(source, delegated_inode);
		if (error)
			goto out;
	}
	if (target && !new_is_dir) {
		error = try_break_deleg(target, delegated_inode);
		if (error)
			goto out;
	}
	error = old_dir->i_op->rename(rd->new_mnt_userns, old_dir, old_dentry, new_dir, new_dentry, flags);
	if (error)
		goto out;

	if (!(flags & RENAME_EXCHANGE) && target) {
		if (is_dir) {
			shrink_dcache_parent(new_dentry);
			target->i_flags |= IFL_DEAD_DIR;
		}
		dont_mount(new_dentry);
		detach_mounts(new_dentry);
	}
	if (!(old_dir->i_sb->s_type->fs_flags & FST_RENAME_MOVES)) {
		if (!(flags & RENAME_EXCHANGE))
			d_move(old_dentry, new_dentry);
		else
			d_exchange(old_dentry, new_dentry);
	}
out:
	if (!is_dir || lock_old_subdir)
		up_write(&source->i_rwsem);
	if (target && (!new_is_dir || lock_new_subdir))
		up_write(&target->i_rwsem);
	dput(new_dentry);
	if (!error) {
		u32 isdir = is_dir ? FS_ISDIR : 0;
		fsnotify_dir_event(old_dir, FS_RENAME | isdir, &old_name.name, 0);
		fsnotify_dir_event(old_dir, FS_MOVED_FROM | isdir, &old_name.name, 1);
		fsnotify_dir_event(new_dir, FS_MOVED_TO | isdir, &old_dentry->d_name, 1);
		if (target && !(flags & RENAME_EXCHANGE))
			fsnotify_inode_event(target, FS_ATTRIB);
		fsnotify_inode_event(source, FS_MOVE_SELF);
		audit_inode_child(new_dir, old_dentry, AUDIT_TYPE_CHILD_CREATE);
		if (flags & RENAME_EXCHANGE) {
			u32 tdir = new_is_dir ? FS_ISDIR : 0;
			fsnotify_dir_event(new_dir, FS_RENAME | tdir, &new_dentry->d_name, 0);
			fsnotify_dir_event(new_dir, FS_MOVED_FROM | tdir, &new_dentry->d_name, 2);
			fsnotify_dir_event(old_dir, FS_MOVED_TO | tdir, &new_dentry->d_name, 2);
			fsnotify_inode_event(target, FS_MOVE_SELF);
			audit_inode_child(old_dir, new_dentry, AUDIT_TYPE_CHILD_CREATE);
		}
	}
	release_dentry_name_snapshot(&old_name);
	return error;
}
} // extern "C"

extern "C" {
int do_mknodat(int dfd, struct filename *name, umode_t mode, unsigned int dev)
{
	struct user_namespace *mnt_userns;
	struct dentry *dentry;
	struct path path;
	int error;
	unsigned int lookup_flags = 0;

	switch (mode & S_IFMT) {
	case 0:
	case S_IFREG:
	case S_IFCHR:
	case S_IFBLK:
	case S_IFIFO:
	case S_IFSOCK:
		break;
	case S_IFDIR:
		error = -EPERM;
		goto out1;
	default:
		error = -EINVAL;
		goto out1;
	}
retry:
	dentry = filename_create(dfd, name, &path, lookup_flags);
	error = PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto out1;
	error = security_path_mknod(&path, dentry,
				    (path.dentry->d_sb->s_flags & SBF_POSIXACL) ? mode : mode & ~current_umask(),
				    dev);
	if (error)
		goto out2;
	mnt_userns = mnt_user_ns(path.mnt);
	switch (mode & S_IFMT) {
	case 0:
	case S_IFREG:
		error = vfs_create(mnt_userns, path.dentry->d_inode, dentry, mode, true);
		if (!error)
			ima_post_path_mknod(mnt_userns, dentry);
		break;
	case S_IFCHR:
	case S_IFBLK:
		error = vfs_mknod(mnt_userns, path.dentry->d_inode, dentry, mode, new_decode_dev(dev));
		break;
	default:
		error = vfs_mknod(mnt_userns, path.dentry->d_inode, dentry, mode, 0);
		break;
	}
out2:
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
out1:
	putname(name);
	return error;
}

long sys_mknodat(int dfd, const char __user *filename, umode_t mode, unsigned int dev)
{
	return do_mknodat(dfd, getname(filename), (umode_t)(mode & 0xffff), dev);
}

long sys_mknod(const char __user *filename, umode_t mode, unsigned int dev)
{
	return do_mknodat(AT_FDCWD, getname(filename), (umode_t)(mode & 0xffff), dev);
}

int do_mkdirat(int dfd, struct filename *name, umode_t mode)
{
	struct dentry *dentry;
	struct path path;
	int error;
	unsigned int lookup_flags = LKUP_DIRECTORY;

retry:
	dentry = filename_create(dfd, name, &path, lookup_flags);
	error = PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto out_putname;
	error = security_path_mkdir(&path, dentry,
				    (path.dentry->d_sb->s_flags & SBF_POSIXACL) ? mode : mode & ~current_umask());
	if (!error)
		error = vfs_mkdir(mnt_user_ns(path.mnt), path.dentry->d_inode, dentry, mode);
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
out_putname:
	putname(name);
	return error;
}

long sys_mkdirat(int dfd, const char __user *pathname, umode_t mode)
{
	return do_mkdirat(dfd, getname(pathname), (umode_t)(mode & 0xffff));
}

long sys_mkdir(const char __user *pathname, umode_t mode)
{
	return do_mkdirat(AT_FDCWD, getname(pathname), (umode_t)(mode & 0xffff));
}

int do_rmdir(int dfd, struct filename *name) __no_thread_safety_analysis
{
	struct dentry *dentry;
	struct path path;
	struct qstr last;
	int type, error;
	unsigned int lookup_flags = 0;

retry:
	error = filename_parentat(dfd, name, lookup_flags, &path, &last, &type);
	if (error)
		goto exit1;
	switch (type) {
	case LAST_DOTDOT:
		error = -ENOTEMPTY;
		goto exit2;
	case LAST_DOT:
		error = -EINVAL;
		goto exit2;
	case LAST_ROOT:
		error = -EBUSY;
		goto exit2;
	}
	error = mnt_want_write(path.mnt);
	if (error)
		goto exit2;
	down_write(&path.dentry->d_inode->i_rwsem);
	dentry = lookup_one_qstr_excl(&last, path.dentry, lookup_flags);
	error = PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto exit3;
	if (!dentry->d_inode) {
		error = -ENOENT;
		goto exit4;
	}
	error = security_path_rmdir(&path, dentry);
	if (error)
		goto exit4;
	error = vfs_rmdir(mnt_user_ns(path.mnt), path.dentry->d_inode, dentry);
exit4:
	dput(dentry);
exit3:
	up_write(&path.dentry->d_inode->i_rwsem);
	mnt_drop_write(path.mnt);
exit2:
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
exit1:
	putname(name);
	return error;
}

long sys_rmdir(const char __user *pathname) { return do_rmdir(AT_FDCWD, getname(pathname)); }

int do_unlinkat(int dfd, struct filename *name) __no_thread_safety_analysis
{
	int error;
	struct dentry *dentry;
	struct path path;
	struct qstr last;
	int type;
	struct inode *inode = nullptr;
	struct inode *delegated_inode = nullptr;
	unsigned int lookup_flags = 0;

retry:
	error = filename_parentat(dfd, name, lookup_flags, &path, &last, &type);
	if (error)
		goto exit1;
	error = -EISDIR;
	if (type != LAST_NORM)
		goto exit2;
	error = mnt_want_write(path.mnt);
	if (error)
		goto exit2;
retry_deleg:
	down_write(&path.dentry->d_inode->i_rwsem);
	dentry = lookup_one_qstr_excl(&last, path.dentry, lookup_flags);
	error = PTR_ERR(dentry);
	if (!IS_ERR(dentry)) {
		// A trailing slash names a directory.
		if (last.name[last.len] || d_is_negative(dentry)) {
			if (d_is_negative(dentry))
				error = -ENOENT;
			else if (d_is_dir(dentry))
				error = -EISDIR;
			else
				error = -ENOTDIR;
		} else {
			inode = dentry->d_inode;
			ihold(inode);
			error = security_path_unlink(&path, dentry);
			if (!error)
				error = vfs_unlink(mnt_user_ns(path.mnt), path.dentry->d_inode, dentry,
						   &delegated_inode);
		}
		dput(dentry);
	}
	up_write(&path.dentry->d_inode->i_rwsem);
	// The final truncation happens outside the directory lock.
	if (inode)
		iput(inode);
	inode = nullptr;
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(path.mnt);
exit2:
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LKUP_REVAL;
		inode = nullptr;
		goto retry;
	}
exit1:
	putname(name);
	return error;
}

long sys_unlinkat(int dfd, const char __user *pathname, int flag)
{
	if ((flag & ~AT_REMOVEDIR) != 0)
		return -EINVAL;
	if (flag & AT_REMOVEDIR)
		return do_rmdir(dfd, getname(pathname));
	return do_unlinkat(dfd, getname(pathname));
}

long sys_unlink(const char __user *pathname) { return do_unlinkat(AT_FDCWD, getname(pathname)); }

int do_symlinkat(struct filename *from, int newdfd, struct filename *to)
{
	int error;
	struct dentry *dentry;
	struct path path;
	unsigned int lookup_flags = 0;

	if (IS_ERR(from)) {
		error = PTR_ERR(from);
		goto out_putnames;
	}
retry:
	dentry = filename_create(newdfd, to, &path, lookup_flags);
	error = PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto out_putnames;
	error = security_path_symlink(&path, dentry, from->name);
	if (!error)
		error = vfs_symlink(mnt_user_ns(path.mnt), path.dentry->d_inode, dentry, from->name);
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
out_putnames:
	putname(to);
	putname(from);
	return error;
}

long sys_symlinkat(const char __user *oldname, int newdfd, const char __user *newname)
{
	return do_symlinkat(getname(oldname), newdfd, getname(newname));
}

long sys_symlink(const char __user *oldname, const char __user *newname)
{
	return do_symlinkat(getname(oldname), AT_FDCWD, getname(newname));
}

int do_linkat(int olddfd, struct filename *old, int newdfd, struct filename *new_name, int flags)
{
	struct user_namespace *mnt_userns;
	struct dentry *new_dentry;
	struct path old_path, new_path;
	struct inode *delegated_inode = nullptr;
	int how = 0;
	int error;

	if ((flags & ~(AT_SYMLINK_FOLLOW | AT_EMPTY_PATH)) != 0) {
		error = -EINVAL;
		goto out_putnames;
	}
	// Linking an open descriptor's object would let anyone resurrect
	// unlinked files; only callers who may read any path may.
	if (flags & AT_EMPTY_PATH && !capable(CAP_DAC_READ_SEARCH)) {
		error = -ENOENT;
		goto out_putnames;
	}
	if (flags & AT_SYMLINK_FOLLOW)
		how |= LKUP_FOLLOW;
retry:
	error = filename_lookup(olddfd, old, how, &old_path, nullptr);
	if (error)
		goto out_putnames;

	new_dentry = filename_create(newdfd, new_name, &new_path, (how & LKUP_REVAL));
	error = PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto out_putpath;

	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto out_dput;
	mnt_userns = mnt_user_ns(new_path.mnt);
	error = may_linkat(mnt_userns, &old_path);
	if (unlikely(error))
		goto out_dput;
	error = security_path_link(old_path.dentry, &new_path, new_dentry);
	if (error)
		goto out_dput;
	error = vfs_link(old_path.dentry, mnt_userns, new_path.dentry->d_inode, new_dentry, &delegated_inode);
out_dput:
	done_path_create(&new_path, new_dentry);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error) {
			path_put(&old_path);
			goto retry;
		}
	}
	if (retry_estale(error, how)) {
		path_put(&old_path);
		how |= LKUP_REVAL;
		goto retry;
	}
out_putpath:
	path_put(&old_path);
out_putnames:
	putname(old);
	putname(new_name);
	return error;
}

long sys_linkat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname, int flags)
{
	return do_linkat(olddfd, getname_flags(oldname, (flags & AT_EMPTY_PATH) ? LKUP_EMPTY : 0, nullptr), newdfd,
			 getname(newname), flags);
}

long sys_link(const char __user *oldname, const char __user *newname)
{
	return do_linkat(AT_FDCWD, getname(oldname), AT_FDCWD, getname(newname), 0);
}

int do_renameat2(int olddfd, struct filename *from, int newdfd, struct filename *to,
		 unsigned int flags) __no_thread_safety_analysis
{
	struct renamedata rd;
	struct dentry *old_dentry, *new_dentry;
	struct dentry *trap;
	struct path old_path, new_path;
	struct qstr old_last, new_last;
	int old_type, new_type;
	struct inode *delegated_inode = nullptr;
	unsigned int lookup_flags = 0, target_flags = LKUP_RENAME_TARGET;
	bool should_retry = false;
	int error = -EINVAL;

	if (flags & ~RENAME_ALL)
		goto put_names;
	if ((flags & (RENAME_NOREPLACE | RENAME_WHITEOUT)) && (flags & RENAME_EXCHANGE))
		goto put_names;
	if (flags & RENAME_EXCHANGE)
		target_flags = 0;

retry:
	error = filename_parentat(olddfd, from, lookup_flags, &old_path, &old_last, &old_type);
	if (error)
		goto put_names;
	error = filename_parentat(newdfd, to, lookup_flags, &new_path, &new_last, &new_type);
	if (error)
		goto exit1;

	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto exit2;
	error = -EBUSY;
	if (old_type != LAST_NORM)
		goto exit2;
	if (flags & RENAME_NOREPLACE)
		error = -EEXIST;
	if (new_type != LAST_NORM)
		goto exit2;

	error = mnt_want_write(old_path.mnt);
	if (error)
		goto exit2;

retry_deleg:
	trap = lock_rename(new_path.dentry, old_path.dentry);

	old_dentry = lookup_one_qstr_excl(&old_last, old_path.dentry, lookup_flags);
	error = PTR_ERR(old_dentry);
	if (IS_ERR(old_dentry))
		goto exit3;
	error = -ENOENT;
	if (d_is_negative(old_dentry))
		goto exit4;
	new_dentry = lookup_one_qstr_excl(&new_last, new_path.dentry, lookup_flags | target_flags);
	error = PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto exit4;
	error = -EEXIST;
	if ((flags & RENAME_NOREPLACE) && d_is_positive(new_dentry))
		goto exit5;
	if (flags & RENAME_EXCHANGE) {
		error = -ENOENT;
		if (d_is_negative(new_dentry))
			goto exit5;
		if (!d_is_dir(new_dentry)) {
			error = -ENOTDIR;
			if (new_last.name[new_last.len])
				goto exit5;
		}
	}
	// A trailing slash on either name demands a directory.
	if (!d_is_dir(old_dentry)) {
		error = -ENOTDIR;
		if (old_last.name[old_last.len])
			goto exit5;
		if (!(flags & RENAME_EXCHANGE) && new_last.name[new_last.len])
			goto exit5;
	}
	// Moving a directory into its own subtree.
	error = -EINVAL;
	if (old_dentry == trap)
		goto exit5;
	// Replacing an ancestor of the source.
	if (!(flags & RENAME_EXCHANGE))
		error = -ENOTEMPTY;
	if (new_dentry == trap)
		goto exit5;

	error = security_path_rename(&old_path, old_dentry, &new_path, new_dentry, flags);
	if (error)
		goto exit5;

	rd.old_dir = old_path.dentry->d_inode;
	rd.old_dentry = old_dentry;
	rd.old_mnt_userns = mnt_user_ns(old_path.mnt);
	rd.new_dir = new_path.dentry->d_inode;
	rd.new_dentry = new_dentry;
	rd.new_mnt_userns = mnt_user_ns(new_path.mnt);
	rd.delegated_inode = &delegated_inode;
	rd.flags = flags;
	error = vfs_rename(&rd);
exit5:
	dput(new_dentry);
exit4:
	dput(old_dentry);
exit3:
	unlock_rename(new_path.dentry, old_path.dentry);
	if (delegated_inode) {
		error = break_deleg_wait(&delegated_inode);
		if (!error)
			goto retry_deleg;
	}
	mnt_drop_write(old_path.mnt);
exit2:
	if (retry_estale(error, lookup_flags))
		should_retry = true;
	path_put(&new_path);
exit1:
	path_put(&old_path);
	if (should_retry) {
		should_retry = false;
		lookup_flags |= LKUP_REVAL;
		goto retry;
	}
put_names:
	putname(from);
	putname(to);
	return error;
}

long sys_renameat2(int olddfd, const char __user *oldname, int newdfd, const char __user *newname,
		   unsigned int flags)
{
	return do_renameat2(olddfd, getname(oldname), newdfd, getname(newname), flags);
}

long sys_renameat(int olddfd, const char __user *oldname, int newdfd, const char __user *newname)
{
	return do_renameat2(olddfd, getname(oldname), newdfd, getname(newname), 0);
}

long sys_rename(const char __user *oldname, const char __user *newname)
{
	return do_renameat2(AT_FDCWD, getname(oldname), AT_FDCWD, getname(newname), 0);
}
} // extern "C"

/*
 * Symbolic-link bodies: through get_link, copied out by readlink, and kept
 * in page 0 of the link's page cache by filesystems that want no more.
 */
extern "C" {
const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done)
{
	const char *res = (const char *)ERR_PTR(-EINVAL);
	struct inode *inode = d_inode(dentry);

	if (d_is_symlink(dentry)) {
		int error = security_inode_readlink(dentry);
		res = (const char *)ERR_PTR(error);
		if (!error)
			res = inode->i_op->get_link(dentry, inode, done);
	}
	return res;
}

int readlink_copy(char __user *buffer, int buflen, const char *link)
{
	int len = (int)PTR_ERR(link);

	if (IS_ERR(link))
		return len;
	len = (int)strlen(link);
	if ((unsigned int)len > (unsigned int)buflen)
		len = buflen;
	if (!user_buf_ok(buffer, (unsigned long)len) || copy_to_user(buffer, link, (unsigned long)len))
		return -EFAULT;
	return len;
}

int vfs_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	DEFINE_DELAYED_CALL(done);
	const char *link;
	int res;

	if (unlikely(!(inode->i_opflags & IOPF_LINK_READLINK))) {
		if (unlikely(inode->i_op->readlink))
			return inode->i_op->readlink(dentry, buffer, buflen);
		if (!d_is_symlink(dentry))
			return -EINVAL;
		spin_lock(&inode->i_lock);
		inode->i_opflags |= IOPF_LINK_READLINK;
		spin_unlock(&inode->i_lock);
	}
	link = READ_ONCE(inode->i_link);
	if (!link) {
		link = inode->i_op->get_link(dentry, inode, &done);
		if (IS_ERR(link))
			return (int)PTR_ERR(link);
	}
	res = readlink_copy(buffer, buflen, link);
	do_delayed_call(&done);
	return res;
}

void page_put_link(void *arg) { put_page((struct page *)arg); }
void kfree_link(void *p) { kfree(p); }

const char *page_get_link_raw(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	struct page *page;
	struct address_space *mapping = inode->i_mapping;

	if (!dentry) {
		// Lockless walk: only a cached, up-to-date body will do.
		struct folio *folio = filemap_get_folio(mapping, 0);
		if (IS_ERR_OR_NULL(folio))
			return (const char *)ERR_PTR(-ECHILD);
		if (!folio_test_uptodate(folio)) {
			folio_put(folio);
			return (const char *)ERR_PTR(-ECHILD);
		}
		page = folio_page(folio, 0);
	} else {
		page = read_cache_page(mapping, 0, nullptr, nullptr);
		if (IS_ERR(page))
			return (const char *)page;
	}
	set_delayed_call(callback, page_put_link, page);
	// The body is addressed directly: no high-memory pages here.
	BUG_ON(mapping_gfp_mask(mapping) & __GFP_HIGHMEM);
	return (const char *)page_address(page);
}

const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback)
{
	char *kaddr = (char *)page_get_link_raw(dentry, inode, callback);
	u32 len;

	if (IS_ERR(kaddr))
		return kaddr;
	len = (u32)i_size_read(inode);
	if (len > LINK_BODY_MAX)
		len = LINK_BODY_MAX;
	kaddr[len] = '\0';
	return kaddr;
}

int page_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	DEFINE_DELAYED_CALL(done);
	int res = readlink_copy(buffer, buflen, page_get_link(dentry, d_inode(dentry), &done));

	do_delayed_call(&done);
	return res;
}

int page_symlink(struct inode *inode, const char *symname, int len)
{
	struct address_space *mapping = inode->i_mapping;
	const struct address_space_operations *aops = mapping->a_ops;
	bool nofs = !(mapping_gfp_mask(mapping) & __GFP_FS);
	struct page *page;
	void *fsdata = nullptr;
	int err;
	unsigned int flags;

	for (;;) {
		flags = current->flags;
		// No reclaim into filesystems while the page is held.
		if (nofs)
			current->flags |= TASKF_MEMALLOC_NOFS;
		err = aops->write_begin(nullptr, mapping, 0, (unsigned)(len - 1), &page, &fsdata);
		if (nofs)
			current->flags = (current->flags & ~TASKF_MEMALLOC_NOFS) | (flags & TASKF_MEMALLOC_NOFS);
		if (err)
			return err;
		memcpy_to_page(page, 0, symname, (size_t)(len - 1));
		err = aops->write_end(nullptr, mapping, 0, (unsigned)(len - 1), (unsigned)(len - 1), page, fsdata);
		if (err < 0)
			return err;
		if (err >= len - 1)
			break;
		// A round that copied nothing will not do better the next time.
		if (err == 0)
			return -EIO;
	}
	__mark_inode_dirty(inode, I_DIRTY);
	return 0;
}

constinit const struct inode_operations page_symlink_inode_operations = {
	.get_link = page_get_link,
};
} // extern "C"
