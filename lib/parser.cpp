// Matching option strings against tables of patterns.
#include <telvo/parser.h>
#include <telvo/kstrtox.h>
#include <telvo/string.h>
#include <telvo/ctype.h>
#include <telvo/kernel.h>
#include <telvo/slab.h>
#include <telvo/errno.h>

namespace {

// Does the whole of s match pattern p? Fills one slice per conversion.
bool match_one(char *s, const char *p, substring_t args[])
{
	int argc = 0;

	if (!p)
		return true;
	for (;;) {
		const char *meta = strchr(p, '%');
		if (!meta)
			return strcmp(p, s) == 0;
		if (strncmp(p, s, meta - p))
			return false;
		s += meta - p;
		p = meta + 1;

		size_t len = (size_t)-1;
		if (isdigit(*p)) {
			len = simple_strtoul(p, (char **)&p, 10);
		} else if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}
		if (argc >= MAX_OPT_ARGS)
			return false;

		args[argc].from = s;
		switch (*p++) {
		case 's': {
			size_t str_len = strlen(s);
			if (str_len == 0)
				return false;
			args[argc].to = s + min(len, str_len);
			break;
		}
		case 'd':
			simple_strtol(s, &args[argc].to, 0);
			goto number;
		case 'u':
			simple_strtoul(s, &args[argc].to, 0);
			goto number;
		case 'o':
			simple_strtoul(s, &args[argc].to, 8);
			goto number;
		case 'x':
			simple_strtoul(s, &args[argc].to, 16);
		number:
			if (args[argc].to == args[argc].from)
				return false;
			break;
		default:
			return false;
		}
		s = args[argc].to;
		argc++;
	}
}

/*
 * A number of the slice in the base (0: detected), with an optional '-'.
 * A value outside int is refused with -ERANGE rather than cut to 32 bits.
 */
int match_number(substring_t *s, int *result, unsigned int base)
{
	char *buf = match_strdup(s);
	if (!buf)
		return -ENOMEM;

	const char *p = buf;
	bool neg = *p == '-';
	if (neg)
		p++;
	const char *digits = _parse_integer_fixup_radix(p, &base);
	unsigned long long val;
	unsigned int rv = _parse_integer_limit(digits, base, &val, INT_MAX);
	int ret = 0;

	if (!(rv & ~KSTRTOX_OVERFLOW))
		ret = -EINVAL;
	else if ((rv & KSTRTOX_OVERFLOW) || val > (neg ? -(unsigned long long)INT_MIN : (unsigned long long)INT_MAX))
		ret = -ERANGE;
	else
		*result = neg ? (int)-val : (int)val;
	kfree(buf);
	return ret;
}

} // namespace

extern "C" {

int match_token(char *s, const struct match_token *table, substring_t args[])
{
	const struct match_token *p;
	for (p = table; !match_one(s, p->pattern, args); p++)
		;
	return p->token;
}

int match_int(substring_t *s, int *result)
{
	return match_number(s, result, 0);
}

int match_octal(substring_t *s, int *result)
{
	return match_number(s, result, 8);
}

int match_hex(substring_t *s, int *result)
{
	return match_number(s, result, 16);
}

int match_uint(substring_t *s, unsigned int *result)
{
	char *buf = match_strdup(s);
	if (!buf)
		return -ENOMEM;
	int ret = kstrtouint(buf, 10, result);
	kfree(buf);
	return ret;
}

int match_u64(substring_t *s, u64 *result)
{
	char *buf = match_strdup(s);
	if (!buf)
		return -ENOMEM;
	int ret = kstrtoull(buf, 0, result);
	kfree(buf);
	return ret;
}

/*
 * '?' matches one character, '*' any run. After a mismatch the match
 * resumes one character further along the string, from the pattern just
 * after the last '*'.
 */
bool match_wildcard(const char *pattern, const char *str)
{
	const char *s = str;
	const char *p = pattern;
	bool star = false;

	while (*s) {
		switch (*p) {
		case '?':
			s++;
			p++;
			break;
		case '*':
			star = true;
			str = s;
			if (!*++p)
				return true;
			pattern = p;
			break;
		default:
			if (*s == *p) {
				s++;
				p++;
			} else {
				if (!star)
					return false;
				str++;
				s = str;
				p = pattern;
			}
			break;
		}
	}
	if (*p == '*')
		++p;
	return !*p;
}

size_t match_strlcpy(char *dest, const substring_t *src, size_t size)
{
	size_t ret = src->to - src->from;
	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}

char *match_strdup(const substring_t *s)
{
	return kmemdup_nul(s->from, s->to - s->from, GFP_KERNEL);
}

} // extern "C"
