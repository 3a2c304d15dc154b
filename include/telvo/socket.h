#pragma once
// Socket addresses as user space passes them.
#include <telvo/types.h>

typedef unsigned short sa_family_t;

#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 10

struct sockaddr {
	sa_family_t sa_family;
	char sa_data[14];
};
static_assert(sizeof(struct sockaddr) == 16, "user-visible layout");
