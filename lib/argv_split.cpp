// Splitting a string into an argument vector.
#include <telvo/string.h>
#include <telvo/ctype.h>
#include <telvo/slab.h>

namespace {
// The longest string duplicated: the largest allocation less its NUL.
constexpr size_t ARGV_MAX_CHARS = (1u << 23) - 1;

int count_argc(const char *str)
{
	int count = 0;
	bool was_space = true;
	for (; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}
} // namespace

/*
 * The vector ends in NULL and has one hidden slot before its first element
 * that holds the single buffer all the words live in.
 */
extern "C" char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *buf = kstrndup(str, ARGV_MAX_CHARS, gfp);
	if (!buf)
		return nullptr;

	int argc = count_argc(buf);
	char **argv = (char **)kmalloc_array(argc + 2, sizeof(*argv), gfp);
	if (!argv) {
		kfree(buf);
		return nullptr;
	}

	*argv = buf;
	char **ret = ++argv;
	bool was_space = true;
	for (char *p = buf; *p; p++) {
		if (isspace(*p)) {
			was_space = true;
			*p = '\0';
		} else if (was_space) {
			was_space = false;
			*argv++ = p;
		}
	}
	*argv = nullptr;
	if (argcp)
		*argcp = argc;
	return ret;
}

extern "C" void argv_free(char **argv)
{
	if (!argv)
		return;
	argv--;
	kfree(argv[0]);
	kfree(argv);
}
