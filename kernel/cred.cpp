/*
 * Task credentials.
 *
 * TODO: per-task credentials (prepare, commit, override, reference counts).
 * Until processes exist every task runs with the initial credentials: root
 * with every capability.
 */
#include <telvo/cred.h>

extern "C" {

struct cred init_cred = {
	.uid = { 0 }, .gid = { 0 }, .suid = { 0 }, .sgid = { 0 }, .euid = { 0 }, .egid = { 0 },
	.fsuid = { 0 }, .fsgid = { 0 }, .cap_effective = CAP_FULL_SET,
};

const struct cred *current_cred(void) { return &init_cred; }

const struct cred *__task_cred(const struct task_struct *task)
{
	(void)task;
	return &init_cred;
}

} // extern "C"
