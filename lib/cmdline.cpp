// Options and number lists on the boot command line and in option strings.
#include <telvo/cmdline.h>
#include <telvo/kstrtox.h>
#include <telvo/string.h>
#include <telvo/ctype.h>
#include <telvo/kernel.h>
#include <telvo/slab.h>
#include <telvo/err.h>
#include <telvo/errno.h>

extern "C" {

int get_option(char **str, int *pint)
{
	char *cur = *str;
	int value;

	if (!cur || !*cur)
		return 0;
	if (*cur == '-')
		value = -simple_strtoull(++cur, str, 0);
	else
		value = simple_strtoull(cur, str, 0);
	if (pint)
		*pint = value;
	if (cur == *str)
		return 0;
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

/*
 * Reads comma-separated numbers and ranges a-b into ints[1..nints-1] and
 * their count into ints[0]. With nints 0 only counts, using ints[0] as
 * scratch. The count never exceeds the slots, nor INT_MAX when only counting.
 */
char *get_options(const char *str, int nints, int *ints)
{
	const bool counting = nints == 0;
	long long i = 1;

	while (i < nints || counting) {
		int *pint = counting ? ints : ints + i;
		int res = get_option((char **)&str, pint);
		if (res == 0)
			break;
		if (res == 3) {
			// a-b: store a .. b-1 here; the next round stores b itself,
			// since the text still points at it.
			int lower = *pint;
			int upper = simple_strtol(str + 1, nullptr, 0);
			str++;
			if (upper < lower)
				break;
			long long span = (long long)upper - lower;
			if (!counting) {
				long long room = nints - i;
				for (int x = lower; room && x < upper; x++, room--)
					*pint++ = x;
				span = min(span, nints - i);
			}
			i += span;
			if (counting && i >= INT_MAX)
				break;
			continue;
		}
		i++;
		if (res == 1 || (counting && i > INT_MAX))
			break;
	}
	ints[0] = (int)min<long long>(i - 1, INT_MAX);
	return (char *)str;
}

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);
	unsigned shift = 0;

	switch (*endptr) {
	case 'E': case 'e': shift = 60; break;
	case 'P': case 'p': shift = 50; break;
	case 'T': case 't': shift = 40; break;
	case 'G': case 'g': shift = 30; break;
	case 'M': case 'm': shift = 20; break;
	case 'K': case 'k': shift = 10; break;
	}
	if (shift) {
		ret <<= shift;
		endptr++;
	}
	if (retptr)
		*retptr = endptr;
	return ret;
}

char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = quoted = true;
	}
	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		// The value's quotes are not part of it.
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}
	return skip_spaces(args);
}

bool parse_option_str(const char *str, const char *option)
{
	const size_t len = strlen(option);

	while (*str) {
		if (!strncmp(str, option, len)) {
			str += len;
			if (!*str || *str == ',')
				return true;
		}
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}

int parse_int_array_user(const char __user *from, size_t count, int **array)
{
	int nints, ret = 0;

	char *buf = (char *)memdup_user_nul(from, count);
	if (IS_ERR(buf))
		return PTR_ERR(buf);

	get_options(buf, 0, &nints);
	if (!nints) {
		ret = -ENOENT;
		goto out;
	}
	{
		int *ints = (int *)kcalloc((size_t)nints + 1, sizeof(*ints), GFP_KERNEL);
		if (!ints) {
			ret = -ENOMEM;
			goto out;
		}
		get_options(buf, nints < INT_MAX ? nints + 1 : INT_MAX, ints);
		*array = ints;
	}
out:
	kfree(buf);
	return ret;
}

} // extern "C"
