/*
 * Value handlers of the tunables.
 * TODO: vectors of values, the other value kinds and the rules for writes
 * at a non-zero position; until then a tunable is one int or unsigned
 * long written whole.
 */
#include <telvo/sysctl.h>
#include <telvo/errno.h>
#include <telvo/kstrtox.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>

namespace {
// One value of type T as text, bounded by extra1 and extra2 when set.
template <typename T>
int proc_do_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		   const char *format, int (*parse)(const char *, unsigned int, T *), bool bounded = true)
{
	T *valp = (T *)table->data;
	const T *min = bounded ? (const T *)table->extra1 : nullptr;
	const T *max = bounded ? (const T *)table->extra2 : nullptr;
	char text[24];

	if (!valp || table->maxlen < (int)sizeof(T) || !*lenp) {
		*lenp = 0;
		return 0;
	}
	if (!write) {
		if (*ppos) {
			*lenp = 0;
			return 0;
		}
		int n = snprintf(text, sizeof(text), format, *valp);
		if ((size_t)n > *lenp)
			n = (int)*lenp;
		memcpy(buffer, text, n);
		*lenp = n;
		*ppos += n;
		return 0;
	}
	if (*lenp >= sizeof(text))
		return -EINVAL;
	memcpy(text, buffer, *lenp);
	text[*lenp] = '\0';
	T val;
	if (parse(strim(text), 10, &val))
		return -EINVAL;
	if ((min && val < *min) || (max && val > *max))
		return -EINVAL;
	*valp = val;
	*ppos += *lenp;
	return 0;
}

int parse_int(const char *s, unsigned int base, int *res) { return kstrtoint(s, base, res); }
int parse_uint(const char *s, unsigned int base, unsigned int *res) { return kstrtouint(s, base, res); }
// A minus sign is not a number here.
int parse_ulong(const char *s, unsigned int base, unsigned long *res) { return kstrtoul(s, base, res); }
} // namespace

extern "C" int proc_dointvec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				    loff_t *ppos)
{
	return proc_do_minmax<int>(table, write, buffer, lenp, ppos, "%d\n", parse_int);
}

extern "C" int proc_dointvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_do_minmax<int>(table, write, buffer, lenp, ppos, "%d\n", parse_int, false);
}

extern "C" int proc_douintvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_do_minmax<unsigned int>(table, write, buffer, lenp, ppos, "%u\n", parse_uint, false);
}

extern "C" int proc_doulongvec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				      loff_t *ppos)
{
	return proc_do_minmax<unsigned long>(table, write, buffer, lenp, ppos, "%lu\n", parse_ulong);
}

namespace {
// TODO: the rows of the base tables come with their subsystems; until then
// the tables only make their directories.
constinit struct ctl_table kern_table[] = { {} };
constinit struct ctl_table vm_table[] = { {} };
constinit struct ctl_table debug_table[] = { {} };
constinit struct ctl_table dev_table[] = { {} };
} // namespace

extern "C" int sysctl_init_bases(void)
{
	register_sysctl_init("kernel", kern_table);
	register_sysctl_init("vm", vm_table);
	register_sysctl_init("debug", debug_table);
	register_sysctl_init("dev", dev_table);
	return 0;
}
