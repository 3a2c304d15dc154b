// Netlink core services: kernel sockets, broadcast, unicast to the kernel,
// the request loop with its acknowledgements, and the extended-ack trace.
#include <telvo/netlink.h>
#include <telvo/sock.h>
#include <telvo/net_namespace.h>
#include <telvo/user_namespace.h>
#include <telvo/capability.h>
#include <telvo/mutex.h>
#include <telvo/slab.h>
#include <telvo/errno.h>

/*
 * TODO: the netlink extended-ack trace point. The tracing core is not built
 * yet, so nothing listens and the message is dropped here.
 */
extern "C" void do_trace_netlink_extack(const char *msg)
{
	(void)msg;
}

/*
 * TODO: netlink sockets proper (user-space sockets, port ids and binding,
 * multicast group membership, receive queues and their limits, dumps).
 * Until sockets exist the kernel side keeps its sockets in a list, and the
 * listeners standing in for user-space sockets in another.
 */
namespace {

struct netlink_sock {
	struct sock sk; // first: the socket is the netlink socket
	struct list_head node;
	unsigned int ngroups;
	unsigned int flags;
	void (*netlink_rcv)(struct sk_buff *skb);
};

DEFINE_MUTEX(nl_table_lock);
LIST_HEAD(nl_kernel_socks);
LIST_HEAD(nl_listeners);

struct netlink_sock *nlk_sk(struct sock *sk)
{
	return container_of(sk, struct netlink_sock, sk);
}

struct netlink_sock *find_kernel_sock(const struct net *net, int protocol)
{
	struct netlink_sock *nlk;

	list_for_each_entry(nlk, &nl_kernel_socks, node)
		if (nlk->sk.sk_net == net && nlk->sk.sk_protocol == protocol)
			return nlk;
	return nullptr;
}

} // namespace

extern "C" {

struct sock *__netlink_kernel_create(struct net *net, int unit, struct module *module, struct netlink_kernel_cfg *cfg)
{
	struct netlink_sock *nlk;

	(void)module;
	if (unit < 0 || unit >= MAX_LINKS)
		return nullptr;
	nlk = (struct netlink_sock *)kzalloc(sizeof(*nlk), GFP_KERNEL);
	if (!nlk)
		return nullptr;
	nlk->sk.sk_net = net;
	nlk->sk.sk_protocol = unit;
	nlk->ngroups = cfg && cfg->groups > 32 ? cfg->groups : 32;
	if (cfg) {
		nlk->flags = cfg->flags;
		nlk->netlink_rcv = cfg->input;
	}
	Guard<mutex> guard(&nl_table_lock);
	list_add_tail(&nlk->node, &nl_kernel_socks);
	return &nlk->sk;
}

void netlink_kernel_release(struct sock *sk)
{
	if (!sk)
		return;
	struct netlink_sock *nlk = nlk_sk(sk);

	{
		Guard<mutex> guard(&nl_table_lock);
		list_del(&nlk->node);
	}
	kfree(nlk);
}

void netlink_listener_add(struct netlink_listener *l)
{
	Guard<mutex> guard(&nl_table_lock);

	list_add_tail(&l->node, &nl_listeners);
}

void netlink_listener_del(struct netlink_listener *l)
{
	Guard<mutex> guard(&nl_table_lock);

	list_del_init(&l->node);
}

int netlink_has_listeners(struct sock *sk, unsigned int group)
{
	struct netlink_listener *l;
	Guard<mutex> guard(&nl_table_lock);

	list_for_each_entry(l, &nl_listeners, node)
		if (group && l->net == sock_net(sk) && l->protocol == sk->sk_protocol && l->group == group)
			return 1;
	return 0;
}

int netlink_broadcast(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group, gfp_t allocation)
{
	struct netlink_listener *l;
	bool delivered = false;

	(void)allocation;
	Guard<mutex> guard(&nl_table_lock);
	list_for_each_entry(l, &nl_listeners, node) {
		if (!group || l->group != group || l->net != sock_net(ssk) || l->protocol != ssk->sk_protocol)
			continue;
		if (portid && l->portid == portid)
			continue;
		l->deliver(l, skb_get(skb));
		delivered = true;
	}
	guard.unlock();
	consume_skb(skb);
	return delivered ? 0 : -ESRCH;
}

int netlink_unicast(struct sock *ssk, struct sk_buff *skb, u32 portid, int nonblock)
{
	int len = (int)skb->len;

	(void)nonblock;
	Guard<mutex> guard(&nl_table_lock);
	if (!portid) {
		struct netlink_sock *nlk = find_kernel_sock(sock_net(ssk), ssk->sk_protocol);

		guard.unlock();
		if (!nlk || !nlk->netlink_rcv) {
			kfree_skb(skb);
			return -ECONNREFUSED;
		}
		// The kernel handles the request in the sender's context.
		skb->sk = &nlk->sk;
		NETLINK_CB(skb).sk = ssk;
		nlk->netlink_rcv(skb);
		consume_skb(skb);
		return len;
	}

	struct netlink_listener *l, *found = nullptr;
	list_for_each_entry(l, &nl_listeners, node) {
		if (l->portid == portid && l->net == sock_net(ssk) && l->protocol == ssk->sk_protocol) {
			found = l;
			break;
		}
	}
	if (found)
		found->deliver(found, skb);
	guard.unlock();
	if (!found) {

		kfree_skb(skb);
		return -ECONNREFUSED;
	}
	return len;
}

/*
 * TODO: the capability of the sending socket's opener; until sockets carry
 * credentials, the sending task's (the request runs in its context).
 */
bool netlink_ns_capable(const struct sk_buff *skb, struct user_namespace *user_ns, int cap)
{
	(void)skb;
	return user_ns == &init_user_ns && capable(cap);
}

// Answers a request with NLMSG_ERROR: the error (0 acknowledges), the
// request's header and the extended-ack message if there is one.
void netlink_ack(struct sk_buff *in_skb, struct nlmsghdr *nlh, int err, const struct netlink_ext_ack *extack)
{
	u32 portid = NETLINK_CB(in_skb).portid;
	size_t tlvlen = 0;
	u16 flags = NLM_F_CAPPED;
	struct sk_buff *skb;
	struct nlmsghdr *rep;
	struct nlmsgerr *errmsg;

	if (!portid)
		return; // the kernel sent it: nobody to answer
	if (extack && extack->_msg)
		tlvlen += nla_total_size((int)strlen(extack->_msg) + 1);
	if (tlvlen)
		flags |= NLM_F_ACK_TLVS;

	skb = alloc_skb(nlmsg_total_size(sizeof(*errmsg)) + tlvlen, GFP_KERNEL);
	if (!skb)
		return;
	rep = (struct nlmsghdr *)skb_put(skb, nlmsg_total_size(sizeof(*errmsg)));
	memset(rep, 0, nlmsg_total_size(sizeof(*errmsg)));
	rep->nlmsg_type = NLMSG_ERROR;
	rep->nlmsg_flags = flags;
	rep->nlmsg_seq = nlh->nlmsg_seq;
	rep->nlmsg_pid = portid;
	errmsg = (struct nlmsgerr *)nlmsg_data(rep);
	errmsg->error = err;
	errmsg->msg = *nlh;
	if (extack && extack->_msg) {
		int len = (int)strlen(extack->_msg) + 1;
		auto *nla = (struct nlattr *)skb_put(skb, nla_total_size(len));

		memset(nla, 0, nla_total_size(len));
		nla->nla_len = (u16)nla_attr_size(len);
		nla->nla_type = NLMSGERR_ATTR_MSG;
		memcpy(nla_data(nla), extack->_msg, len);
	}
	rep->nlmsg_len = skb->len;
	NETLINK_CB(skb).portid = 0;
	NETLINK_CB(skb).dst_group = 0;
	netlink_unicast(in_skb->sk, skb, portid, 1);
}

int netlink_rcv_skb(struct sk_buff *skb,
		    int (*cb)(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack))
{
	struct netlink_ext_ack extack;
	struct nlmsghdr *nlh;
	int err;

	while (skb->len >= (unsigned int)nlmsg_total_size(0)) {
		unsigned int msglen;

		memset(&extack, 0, sizeof(extack));
		nlh = nlmsg_hdr(skb);
		err = 0;

		if (nlh->nlmsg_len < (u32)NLMSG_HDRLEN || skb->len < nlh->nlmsg_len)
			return 0;

		// Only requests are handled; control messages are skipped.
		if (!(nlh->nlmsg_flags & NLM_F_REQUEST))
			goto ack;
		if (nlh->nlmsg_type < NLMSG_MIN_TYPE)
			goto ack;

		err = cb(skb, nlh, &extack);
		if (err == -EINTR)
			goto skip;
ack:
		if ((nlh->nlmsg_flags & NLM_F_ACK) || err)
			netlink_ack(skb, nlh, err, &extack);
skip:
		msglen = NLMSG_ALIGN(nlh->nlmsg_len);
		if (msglen > skb->len)
			msglen = skb->len;
		skb_pull(skb, msglen);
	}
	return 0;
}

} // extern "C"
