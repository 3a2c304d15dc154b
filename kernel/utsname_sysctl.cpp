/*
 * The identity strings under /proc/sys/kernel: each file reads and writes
 * the field of the caller's own UTS namespace.
 */
#include <telvo/utsname.h>
#include <telvo/nsproxy.h>
#include <telvo/sysctl.h>
#include <telvo/sched.h>
#include <telvo/rwsem.h>
#include <telvo/string.h>
#include <telvo/init.h>

namespace {
/*
 * TODO: the registry's string handler; until it exists this one: a read
 * gives the string from the position and a newline, a write stores up to
 * maxlen - 1 bytes from the position, ending at a newline or zero.
 */
int uts_dostring(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char *data = (char *)table->data;
	size_t maxlen = (size_t)table->maxlen;
	size_t len;

	if (!data || !maxlen || !*lenp) {
		*lenp = 0;
		return 0;
	}
	if (write) {
		const char *p = (const char *)buffer;

		len = strnlen(data, maxlen - 1);
		if ((size_t)*ppos > len)
			return 0;
		len = (size_t)*ppos;
		*ppos += (loff_t)*lenp;
		while ((size_t)(p - (const char *)buffer) < *lenp && len < maxlen - 1) {
			char c = *p++;
			if (c == '\0' || c == '\n')
				break;
			data[len++] = c;
		}
		data[len] = '\0';
		return 0;
	}
	len = strnlen(data, maxlen);
	if ((size_t)*ppos > len) {
		*lenp = 0;
		return 0;
	}
	data += *ppos;
	len -= (size_t)*ppos;
	if (len > *lenp)
		len = *lenp;
	memcpy(buffer, data, len);
	if (len < *lenp)
		((char *)buffer)[len++] = '\n';
	*lenp = len;
	*ppos += (loff_t)len;
	return 0;
}

// The same field in the caller's namespace as the entry names in the initial one.
char *get_uts(const struct ctl_table *table)
{
	struct uts_namespace *uts_ns = current->nsproxy->uts_ns;

	return (char *)table->data - (char *)&init_uts_ns + (char *)uts_ns;
}

struct ctl_table uts_kern_table[] = {
	{ .procname = "arch", .data = init_uts_ns.name.machine, .maxlen = sizeof(init_uts_ns.name.machine),
	  .mode = 0444, .proc_handler = proc_do_uts_string },
	{ .procname = "ostype", .data = init_uts_ns.name.sysname, .maxlen = sizeof(init_uts_ns.name.sysname),
	  .mode = 0444, .proc_handler = proc_do_uts_string },
	{ .procname = "osrelease", .data = init_uts_ns.name.release, .maxlen = sizeof(init_uts_ns.name.release),
	  .mode = 0444, .proc_handler = proc_do_uts_string },
	{ .procname = "version", .data = init_uts_ns.name.version, .maxlen = sizeof(init_uts_ns.name.version),
	  .mode = 0444, .proc_handler = proc_do_uts_string },
	{ .procname = "hostname", .data = init_uts_ns.name.nodename, .maxlen = sizeof(init_uts_ns.name.nodename),
	  .mode = 0644, .proc_handler = proc_do_uts_string },
	{ .procname = "domainname", .data = init_uts_ns.name.domainname,
	  .maxlen = sizeof(init_uts_ns.name.domainname), .mode = 0644, .proc_handler = proc_do_uts_string },
	{},
};
} // namespace

extern "C" int proc_do_uts_string(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				  loff_t *ppos)
{
	struct ctl_table uts_table;
	char tmp_data[__NEW_UTS_LEN + 1];
	int r;

	memcpy(&uts_table, table, sizeof(uts_table));
	uts_table.data = tmp_data;
	// A private copy: the string handler may fault on user memory.
	down_read(&uts_sem);
	memcpy(tmp_data, get_uts(table), sizeof(tmp_data));
	up_read(&uts_sem);
	r = uts_dostring(&uts_table, write, buffer, lenp, ppos);
	if (write) {
		// TODO: add_device_randomness with the entropy pool's device input.
		down_write(&uts_sem);
		memcpy(get_uts(table), tmp_data, sizeof(tmp_data));
		up_write(&uts_sem);
		if (table->data == init_uts_ns.name.nodename)
			uts_proc_notify(UTS_PROC_HOSTNAME);
		else if (table->data == init_uts_ns.name.domainname)
			uts_proc_notify(UTS_PROC_DOMAINNAME);
	}
	return r;
}

/*
 * TODO: poll records of sysctl files come with the registry's poll
 * support; until then there is no poller to wake.
 */
extern "C" void uts_proc_notify(enum uts_proc proc) { (void)proc; }

namespace {
int __init utsname_sysctl_init(void)
{
	register_sysctl_init("kernel", uts_kern_table);
	return 0;
}
} // namespace
device_initcall(utsname_sysctl_init);
