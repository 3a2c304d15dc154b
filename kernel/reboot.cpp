// Restarting the machine.
#include <telvo/reboot.h>

// TODO: the "reboot=" option, with the rest of power management.
extern "C" {
enum reboot_mode reboot_mode = REBOOT_COLD;
enum reboot_mode panic_reboot_mode = REBOOT_UNDEFINED;
}

extern "C" void emergency_restart(void)
{
	machine_emergency_restart();
}

#include <telvo/pid_namespace.h>
#include <telvo/capability.h>
#include <telvo/sched.h>
#include <telvo/syscalls.h>
#include <telvo/errno.h>

namespace {
// Guards against a stray call: the first word and one of the four second ones.
constexpr unsigned int REBOOT_MAGIC1 = 0xfee1dead;
constexpr unsigned int REBOOT_MAGIC2[] = { 672274793, 85072278, 369367448, 537993216 };
constexpr int CAP_SYS_BOOT = 22;
} // namespace

/*
 * TODO: restarting, halting and powering off the machine with power
 * management; until then only a request made inside a nested PID
 * namespace is carried out (its init dies with the matching signal).
 */
extern "C" long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg)
{
	struct pid_namespace *pid_ns = task_active_pid_ns(current);
	bool magic_ok = false;
	int ret;

	if (!ns_capable(pid_ns->user_ns, CAP_SYS_BOOT))
		return -EPERM;
	for (unsigned int m : REBOOT_MAGIC2)
		magic_ok |= (unsigned int)magic2 == m;
	if ((unsigned int)magic1 != REBOOT_MAGIC1 || !magic_ok)
		return -EINVAL;
	ret = reboot_pid_ns(pid_ns, (int)cmd);
	if (ret)
		return ret;
	return -ENOSYS;
}
