/*
 * Namespaces from inside the kernel: the depth limit of user namespaces,
 * the "ns_last_pid" tunable steering the next pid, and the host-name
 * tunable cutting what it is given.
 */
#include "ktest.h"
#include "ktest_exec.h"
#include <telvo/cred.h>
#include <telvo/user_namespace.h>
#include <telvo/pid_namespace.h>
#include <telvo/utsname.h>
#include <telvo/sysctl.h>
#include <telvo/sched.h>
#include <telvo/sched/task.h>
#include <telvo/string.h>
#include <telvo/rcupdate.h>

namespace {
int exit_at_once(void *) { do_exit(0); }

// Every id maps to itself, as a privileged writer could set it.
void map_everything(struct user_namespace *ns)
{
	for (struct uid_gid_map *map : { &ns->uid_map, &ns->gid_map }) {
		map->extent[0] = { 0, 0, 4294967295U };
		smp_wmb();
		map->nr_extents = 1;
	}
}
} // namespace

KTEST(namespaces, user_namespaces_nest_33_deep_and_no_more)
{
	struct cred *c = prepare_creds();
	KASSERT_TRUE(c);
	for (int level = 1; level <= 33; level++) {
		int err = create_user_ns(c);
		KEXPECT_EQ(err, 0);
		if (err)
			break;
		KEXPECT_EQ(c->user_ns->level, level);
		map_everything(c->user_ns);
	}
	KEXPECT_EQ(create_user_ns(c), -ENOSPC);
	KEXPECT_EQ(c->user_ns->level, 33);
	KEXPECT_TRUE(cap_raised(c->cap_effective, CAP_SYS_ADMIN));
	// The whole chain goes with the last reference.
	put_cred(c);
	rcu_barrier();
}

KTEST(namespaces, unmapped_creators_cannot_make_one)
{
	struct cred *c = prepare_creds();
	KASSERT_TRUE(c);
	KEXPECT_EQ(create_user_ns(c), 0);
	// The creator's ids mean nothing in the new, unmapped namespace.
	KEXPECT_EQ(create_user_ns(c), -EPERM);
	KEXPECT_EQ(c->user_ns->level, 1);
	put_cred(c);
	rcu_barrier();
}

KTEST(namespaces, ns_last_pid_steers_the_next_pid)
{
	static int zero = 0;
	// As registered: bounded by 0 and pid_max.
	struct ctl_table table = { .procname = "ns_last_pid", .data = nullptr, .maxlen = sizeof(int), .mode = 0666,
				   .proc_handler = pid_ns_ctl_handler, .extra1 = &zero, .extra2 = &pid_max };
	char buf[16];
	bool got = false;
	sigchld_default dfl;

	// Another fork may slip in between; a few tries are enough.
	for (int tries = 0; tries < 5 && !got; tries++) {
		size_t len = 3;
		loff_t pos = 0;
		memcpy(buf, "999", 3);
		KASSERT_EQ(pid_ns_ctl_handler(&table, 1, buf, &len, &pos), 0);
		len = sizeof(buf);
		pos = 0;
		KASSERT_EQ(pid_ns_ctl_handler(&table, 0, buf, &len, &pos), 0);
		buf[len] = '\0';
		int pid = kernel_thread(exit_at_once, nullptr, SIGCHLD);
		KASSERT_TRUE(pid > 0);
		int status;
		KEXPECT_EQ(kernel_wait(pid, &status), (long)pid);
		if (pid == 1000) {
			got = true;
			KEXPECT_EQ(strncmp(buf, "999", 3), 0);
		}
	}
	KEXPECT_TRUE(got);
	size_t len = 2;
	loff_t pos = 0;
	memcpy(buf, "-1", 2);
	KEXPECT_EQ(pid_ns_ctl_handler(&table, 1, buf, &len, &pos), -EINVAL);
}

KTEST(namespaces, hostname_tunable_cuts_at_64)
{
	struct ctl_table table = { .procname = "hostname", .data = init_uts_ns.name.nodename,
				   .maxlen = sizeof(init_uts_ns.name.nodename), .mode = 0644,
				   .proc_handler = proc_do_uts_string };
	char saved[sizeof(init_uts_ns.name.nodename)];
	char buf[80];

	memcpy(saved, init_uts_ns.name.nodename, sizeof(saved));
	memset(buf, 'x', 70);
	buf[70] = '\n';
	size_t len = 71;
	loff_t pos = 0;
	KEXPECT_EQ(proc_do_uts_string(&table, 1, buf, &len, &pos), 0);
	KEXPECT_EQ(strlen(init_uts_ns.name.nodename), 64u);
	len = sizeof(buf);
	pos = 0;
	KEXPECT_EQ(proc_do_uts_string(&table, 0, buf, &len, &pos), 0);
	KEXPECT_EQ(len, 65u);
	KEXPECT_EQ(buf[63], 'x');
	KEXPECT_EQ(buf[64], '\n');
	memcpy(init_uts_ns.name.nodename, saved, sizeof(saved));
}
