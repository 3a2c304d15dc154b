#pragma once
// IPv4 addresses and socket addresses as user space passes them.
#include <telvo/types.h>
#include <telvo/socket.h>

struct in_addr {
	__be32 s_addr;
};

struct sockaddr_in {
	sa_family_t sin_family;
	__be16 sin_port;
	struct in_addr sin_addr;
	unsigned char __pad[16 - sizeof(short) - sizeof(unsigned short) - sizeof(struct in_addr)];
};
static_assert(sizeof(struct sockaddr_in) == 16, "user-visible layout");
