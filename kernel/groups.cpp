/*
 * Supplementary groups: the sorted list, membership by binary search, and
 * the calls that read and replace the caller's list.
 */
#include <telvo/cred.h>
#include <telvo/highuid.h>
#include <telvo/sched.h>
#include <telvo/user_namespace.h>
#include <telvo/capability.h>
#include <telvo/security.h>
#include <telvo/sort.h>
#include <telvo/uaccess.h>
#include <telvo/syscalls.h>
#include <telvo/errno.h>

namespace {
int gid_cmp(const kgid_t *a, const kgid_t *b)
{
	return a->val < b->val ? -1 : a->val > b->val;
}
} // namespace

extern "C" {
void groups_sort(struct group_info *group_info)
{
	sort_array(group_info->gid, group_info->ngroups, gid_cmp);
}

// The list is kept sorted, so a binary search decides.
bool groups_search(const struct group_info *group_info, kgid_t grp)
{
	unsigned int left, right;

	if (!group_info)
		return false;
	left = 0;
	right = group_info->ngroups;
	while (left < right) {
		unsigned int mid = (left + right) / 2;
		if (grp.val > group_info->gid[mid].val)
			left = mid + 1;
		else if (grp.val < group_info->gid[mid].val)
			right = mid;
		else
			return true;
	}
	return false;
}

int in_group_p(kgid_t grp)
{
	const struct cred *cred = current_cred();

	if (gid_eq(grp, cred->fsgid))
		return 1;
	return groups_search(cred->group_info, grp);
}

int in_egroup_p(kgid_t grp)
{
	const struct cred *cred = current_cred();

	if (gid_eq(grp, cred->egid))
		return 1;
	return groups_search(cred->group_info, grp);
}

void set_groups(struct cred *new_cred, struct group_info *group_info)
{
	put_group_info(new_cred->group_info);
	get_group_info(group_info);
	new_cred->group_info = group_info;
}

int set_current_groups(struct group_info *group_info)
{
	const struct cred *old = current_cred();
	struct cred *new_cred = prepare_creds();
	int retval;

	if (!new_cred)
		return -ENOMEM;
	set_groups(new_cred, group_info);
	retval = security_task_fix_setgroups(new_cred, old);
	if (retval < 0) {
		abort_creds(new_cred);
		return retval;
	}
	return commit_creds(new_cred);
}

bool may_setgroups(void)
{
	struct user_namespace *user_ns = current_user_ns();

	return ns_capable_setid(user_ns, CAP_SETGID) && userns_may_setgroups(user_ns);
}

/*
 * The caller's list to user space and a new one from it, entries of 32 bits
 * or, for the 16-bit calls, 16 bits (65535 in maps to nothing).
 */
long groups_to_user(int gidsetsize, void __user *grouplist, bool low16)
{
	const struct cred *cred = current_cred();
	struct group_info *gi = cred->group_info;
	int ngroups = gi->ngroups;

	if (gidsetsize < 0)
		return -EINVAL;
	if (!gidsetsize)
		return ngroups;
	if (gidsetsize < ngroups)
		return -EINVAL;
	for (int i = 0; i < ngroups; i++) {
		gid_t gid = from_kgid_munged(cred->user_ns, gi->gid[i]);
		old_gid_t gid16 = high2lowgid(gid);
		bool fault = low16 ? copy_to_user((old_gid_t __user *)grouplist + i, &gid16, sizeof(gid16))
				   : copy_to_user((gid_t __user *)grouplist + i, &gid, sizeof(gid));
		if (fault)
			return -EFAULT;
	}
	return ngroups;
}

long groups_from_user(int gidsetsize, const void __user *grouplist, bool low16)
{
	struct user_namespace *user_ns = current_user_ns();
	struct group_info *gi;
	long retval;

	if (!may_setgroups())
		return -EPERM;
	if ((unsigned int)gidsetsize > NGROUPS_MAX)
		return -EINVAL;
	gi = groups_alloc(gidsetsize);
	if (!gi)
		return -ENOMEM;
	for (int i = 0; i < gidsetsize; i++) {
		gid_t gid;
		old_gid_t gid16;
		bool fault = low16 ? copy_from_user(&gid16, (const old_gid_t __user *)grouplist + i, sizeof(gid16))
				   : copy_from_user(&gid, (const gid_t __user *)grouplist + i, sizeof(gid));
		if (fault) {
			put_group_info(gi);
			return -EFAULT;
		}
		kgid_t kgid = make_kgid(user_ns, low16 ? low2highgid(gid16) : gid);
		if (!gid_valid(kgid)) {
			put_group_info(gi);
			return -EINVAL;
		}
		gi->gid[i] = kgid;
	}
	groups_sort(gi);
	retval = set_current_groups(gi);
	// On success the credentials hold the list; on failure it goes here.
	put_group_info(gi);
	return retval;
}

long sys_getgroups(int gidsetsize, gid_t __user *grouplist) { return groups_to_user(gidsetsize, grouplist, false); }
long sys_setgroups(int gidsetsize, gid_t __user *grouplist) { return groups_from_user(gidsetsize, grouplist, false); }
}
