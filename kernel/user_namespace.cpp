/*
 * Id translation between the kernel's ids and a user namespace's numbers.
 *
 * TODO: id maps come with user namespace creation; until then the initial
 * namespace maps every id to itself and any other maps none.
 */
#include <telvo/user_namespace.h>

extern "C" {
uid_t from_kuid(struct user_namespace *ns, kuid_t kuid)
{
	if (ns == &init_user_ns)
		return kuid.val;
	return (uid_t)-1;
}

gid_t from_kgid(struct user_namespace *ns, kgid_t kgid)
{
	if (ns == &init_user_ns)
		return kgid.val;
	return (gid_t)-1;
}

kuid_t make_kuid(struct user_namespace *ns, uid_t uid)
{
	if (ns == &init_user_ns)
		return kuid_t{ uid };
	return INVALID_UID;
}

kgid_t make_kgid(struct user_namespace *ns, gid_t gid)
{
	if (ns == &init_user_ns)
		return kgid_t{ gid };
	return INVALID_GID;
}
}
