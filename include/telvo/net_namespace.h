#pragma once
/*
 * Network namespaces.
 * TODO: namespaces other than the initial one (creation through clone and
 * unshare, reference counts, ids, the per-namespace state of the protocols).
 * Until they exist, init_net is the only namespace and pernet operations run
 * for it alone.
 */
#include <telvo/types.h>
#include <telvo/list.h>

struct user_namespace;
struct uevent_sock;

struct net {
	struct list_head list; // in the list of namespaces
	struct user_namespace *user_ns; // owning user namespace
	struct uevent_sock *uevent_sock;
};

// Set-up and tear-down run for every network namespace.
struct pernet_operations {
	struct list_head list;
	int (*init)(struct net *net);
	void (*exit)(struct net *net);
};

extern "C" {
extern struct net init_net;

// TODO: counted references once namespaces other than init_net exist.
static inline struct net *get_net(struct net *net) { return net; }
static inline void put_net(struct net *net) {}

[[nodiscard]] int register_pernet_subsys(struct pernet_operations *ops);
void unregister_pernet_subsys(struct pernet_operations *ops);
}
