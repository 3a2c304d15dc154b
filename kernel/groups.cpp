/*
 * Supplementary group membership of the current credentials.
 */
#include <telvo/cred.h>
#include <telvo/sched.h>

extern "C" {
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
}
