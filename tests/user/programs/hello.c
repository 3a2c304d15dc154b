/* The first program: prints one line and exits with 0. */
#include <stdio.h>
#include "telvo.h"

int main(int argc, char **argv)
{
	CHECK(argc >= 1 && argv[0], "hello from pid %ld, thread %ld", sys0(getpid), sys0(gettid));
	CHECK_EQ(sys0(getpid), sys0(gettid), "a lone thread's id is its process id");
	return telvo_failures();
}
