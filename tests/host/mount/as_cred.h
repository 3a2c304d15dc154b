#pragma once
// Runs a scope as (uid, gid) holding exactly the given capabilities.
#include <initializer_list>
#include <telvo/cred.h>
#include <telvo/capability.h>
#include "cred_host.h"

class As {
	const struct cred *old;
	struct cred *c;

public:
	As(unsigned uid, unsigned gid, std::initializer_list<int> caps = {})
	{
		cred_host_init();
		c = prepare_creds();
		c->fsuid = c->euid = c->uid = kuid_t{ uid };
		c->fsgid = c->egid = c->gid = kgid_t{ gid };
		c->cap_effective = CAP_EMPTY_SET;
		for (int cap : caps)
			cap_raise(&c->cap_effective, cap);
		old = override_creds(c);
	}
	~As()
	{
		revert_creds(old);
		put_cred(c);
	}
	As(const As &) = delete;
	As &operator=(const As &) = delete;
};
