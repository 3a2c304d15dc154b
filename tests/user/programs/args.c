/*
 * What the loader hands a program: arguments, environment and the
 * auxiliary vector's fixed entries, printed for an exact comparison, and
 * the properties of the varying ones checked.
 */
#include <stdio.h>
#include <string.h>
#include "telvo.h"

extern char _start[];

int main(int argc, char **argv, char **envp)
{
	printf("argc %d\n", argc);
	for (int i = 0; i < argc; i++)
		printf("argv[%d] %s\n", i, argv[i]);
	for (char **e = envp; *e; e++)
		printf("env %s\n", *e);
	static const struct {
		uint32_t type;
		const char *name;
	} fixed[] = { { AT_PAGESZ, "AT_PAGESZ" }, { AT_CLKTCK, "AT_CLKTCK" }, { AT_PHENT, "AT_PHENT" },
		      { AT_PHNUM, "AT_PHNUM" },
		      { AT_SECURE, "AT_SECURE" }, { AT_UID, "AT_UID" },	      { AT_EUID, "AT_EUID" },
		      { AT_GID, "AT_GID" },	    { AT_EGID, "AT_EGID" },	      { AT_FLAGS, "AT_FLAGS" } };
	for (unsigned i = 0; i < sizeof(fixed) / sizeof(fixed[0]); i++)
		printf("%s %lu\n", fixed[i].name, (unsigned long)telvo_getauxval(fixed[i].type, 0xdead));
	const char *platform = (const char *)telvo_getauxval(AT_PLATFORM, 0);
	const char *execfn = (const char *)telvo_getauxval(AT_EXECFN, 0);
	printf("AT_PLATFORM %s\n", platform ? platform : "(none)");
	printf("AT_EXECFN %s\n", execfn ? execfn : "(none)");

	CHECK(((uintptr_t)telvo_start.sp & 15) == 0, "the stack starts 16-byte aligned");
	CHECK(telvo_getauxval(AT_ENTRY, 0) == (uintptr_t)_start, "AT_ENTRY is the entry point");
	const uint8_t *rnd = (const uint8_t *)telvo_getauxval(AT_RANDOM, 0);
	int nonzero = 0;
	for (int i = 0; rnd && i < 16; i++)
		nonzero |= rnd[i];
	CHECK(rnd && nonzero, "AT_RANDOM points at 16 random bytes");
	CHECK(telvo_getauxval(AT_HWCAP, 0) != 0, "hardware capabilities given");
	CHECK(telvo_getauxval(AT_SYSINFO_EHDR, 0) != 0, "the vDSO is mapped");
	/* The vector ends with AT_NULL right after AT_EXECFN, AT_PLATFORM. */
	const uint32_t *a = telvo_start.auxv;
	while (a[0])
		a += 2;
	CHECK(a - telvo_start.auxv >= 4 && a[-2] == AT_PLATFORM && a[-4] == AT_EXECFN,
	      "AT_EXECFN and AT_PLATFORM come last");
	return telvo_failures();
}
