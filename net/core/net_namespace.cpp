// Network namespaces and the operations run for each of them.
#include <telvo/net_namespace.h>
#include <telvo/user_namespace.h>
#include <telvo/mutex.h>

extern "C" {
struct net init_net = {
	.list = LIST_HEAD_INIT(init_net.list),
	.user_ns = &init_user_ns,
	.uevent_sock = nullptr,
};
}

namespace {
DEFINE_MUTEX(pernet_ops_mutex);
LIST_HEAD(pernet_list);
} // namespace

extern "C" {

// Runs init for every namespace, now and (TODO) when namespaces are made.
int register_pernet_subsys(struct pernet_operations *ops)
{
	int error = 0;
	Guard<mutex> guard(&pernet_ops_mutex);

	if (ops->init)
		error = ops->init(&init_net);
	if (!error)
		list_add_tail(&ops->list, &pernet_list);
	return error;
}

void unregister_pernet_subsys(struct pernet_operations *ops)
{
	Guard<mutex> guard(&pernet_ops_mutex);

	list_del(&ops->list);
	if (ops->exit)
		ops->exit(&init_net);

}

} // extern "C"
