#pragma once
/*
 * Sockets as the network core sees them.
 * TODO: the socket proper (state, queues, buffers, options, credentials,
 * protocol operations). Until it is built a socket records its network
 * namespace and protocol, which is all kernel netlink sockets need.
 */
#include <telvo/types.h>

struct net;

struct sock {
	struct net *sk_net;
	int sk_protocol;
};

static inline struct net *sock_net(const struct sock *sk) { return sk->sk_net; }
