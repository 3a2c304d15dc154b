/*
 * Ends as its arguments say, so that the suite checks the status word:
 *   exit N, exit_group N, segv (a NULL store), return N.
 */
#include <stdlib.h>
#include <string.h>
#include "telvo.h"

int main(int argc, char **argv)
{
	if (argc < 2)
		return 100;
	long n = argc > 2 ? strtol(argv[2], NULL, 0) : 0;
	if (!strcmp(argv[1], "exit"))
		sys1(exit, n);
	else if (!strcmp(argv[1], "exit_group"))
		sys1(exit_group, n);
	else if (!strcmp(argv[1], "segv"))
		*(volatile int *)0 = 1;
	else if (!strcmp(argv[1], "return"))
		return (int)n;
	return 101;
}
