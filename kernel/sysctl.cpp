/*
 * Value handlers of the tunables.
 * TODO: vectors of values, the other value kinds and the rules for writes
 * at a non-zero position; until then a tunable is one int written whole.
 */
#include <telvo/sysctl.h>
#include <telvo/errno.h>
#include <telvo/kstrtox.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>

extern "C" int proc_dointvec_minmax(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
				    loff_t *ppos)
{
	int *valp = (int *)table->data;
	const int *min = (const int *)table->extra1, *max = (const int *)table->extra2;
	char text[24];

	if (!valp || table->maxlen < (int)sizeof(int) || !*lenp) {
		*lenp = 0;
		return 0;
	}
	if (!write) {
		if (*ppos) {
			*lenp = 0;
			return 0;
		}
		int n = snprintf(text, sizeof(text), "%d\n", *valp);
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
	int val;
	if (kstrtoint(strim(text), 10, &val))
		return -EINVAL;
	if ((min && val < *min) || (max && val > *max))
		return -EINVAL;
	*valp = val;
	*ppos += *lenp;
	return 0;
}
