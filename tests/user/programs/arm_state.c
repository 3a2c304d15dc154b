/* Built in ARM state (the others are Thumb): the loader starts it so. */
#include "telvo.h"

int main(void)
{
#if defined(__thumb__)
	CHECK(0, "built in ARM state");
#else
	CHECK(1, "built in ARM state");
#endif
	extern char _start[];
	CHECK(((uintptr_t)_start & 1) == 0, "ARM entry point %p", (void *)_start);
	return telvo_failures();
}
