/*
 * Uevents: announcements of kernel objects to user space, one netlink
 * datagram each on NETLINK_KOBJECT_UEVENT, group 1; synthetic events
 * written to "uevent" files; events injected by privileged user space.
 */
#include <telvo/init.h>
#include <telvo/kobject.h>
#include <telvo/kobject_ns.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/sprintf.h>
#include <telvo/ctype.h>
#include <telvo/uuid.h>
#include <telvo/printk.h>
#include <telvo/bug.h>
#include <telvo/err.h>
#include <telvo/errno.h>
#include <telvo/capability.h>
#include <telvo/skbuff.h>
#include <telvo/netlink.h>
#include <telvo/net_namespace.h>
#include <telvo/sock.h>
#include <telvo/user_namespace.h>

// One network namespace's uevent socket.
struct uevent_sock {
	struct list_head list;
	struct sock *sk;
};

extern "C" {
u64 uevent_seqnum;
DEFINE_MUTEX(uevent_sock_mutex);
LIST_HEAD(uevent_sock_list);

const char *const kobject_actions[] = {
	"add",
	"remove",
	"change",
	"move",
	"online",
	"offline",
	"bind",
	"unbind",
};
}

namespace {

constexpr size_t nr_actions = 8;
constexpr int uuid_string_len = 36;

// Finds the action at the start of buf; args is what follows one space.
int kobject_action_type(const char *buf, size_t count, enum kobject_action *type, const char **args)
{
	size_t count_first;
	const char *args_start;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;

	args_start = strnchr(buf, count, ' ');
	if (args_start) {
		count_first = args_start - buf;
		args_start = args_start + 1;
	} else {
		count_first = count;
	}

	// The whole word must be the action: a NUL inside it is no end.
	for (size_t action = 0; action < nr_actions; action++) {
		if (strlen(kobject_actions[action]) != count_first ||
		    memcmp(kobject_actions[action], buf, count_first) != 0)
			continue;
		if (args)
			*args = args_start;
		*type = (enum kobject_action)action;
		return 0;
	}
	return -EINVAL;
}

// The end of a word of alphanumeric characters ending at delim or buf_end.
const char *action_arg_word_end(const char *buf, const char *buf_end, char delim)
{
	const char *next = buf;

	while (next <= buf_end && *next != delim)
		if (!isalnum(*next++))
			return nullptr;
	if (next == buf)
		return nullptr;
	return next;
}

// A UUID, then " KEY=VALUE" pairs; -EINVAL for any syntax error.
int kobject_action_args(const char *buf, size_t count, struct kobj_uevent_env **ret_env)
{
	struct kobj_uevent_env *env;
	const char *next, *buf_end, *key;
	int key_len;
	int r = -EINVAL;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;

	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;

	if (count < (size_t)uuid_string_len || !uuid_is_valid(buf) ||
	    add_uevent_var(env, "SYNTH_UUID=%.*s", uuid_string_len, buf))
		goto out;

	next = buf + uuid_string_len;
	buf_end = buf + count - 1;
	while (next <= buf_end) {
		if (*next != ' ')
			goto out;

		// Skip the space; a key must follow.
		key = ++next;
		if (key > buf_end)
			goto out;

		buf = next;
		next = action_arg_word_end(buf, buf_end, '=');
		if (!next || next > buf_end || *next != '=')
			goto out;
		key_len = (int)(next - buf);

		// Skip the "="; a value must follow.
		if (++next > buf_end)
			goto out;

		buf = next;
		next = action_arg_word_end(buf, buf_end, ' ');
		if (!next)
			goto out;

		if (add_uevent_var(env, "SYNTH_ARG_%.*s=%.*s", key_len, key, (int)(next - buf), buf))
			goto out;
	}
	r = 0;
out:
	if (r)
		kfree(env);
	else
		*ret_env = env;
	return r;
}

// Unbinding leaves nothing to load a module for: drop the MODALIAS keys.
void zap_modalias_env(struct kobj_uevent_env *env)
{
	static const char modalias_prefix[] = "MODALIAS=";
	int i;

	for (i = 0; i < env->envp_idx;) {
		if (strncmp(env->envp[i], modalias_prefix, sizeof(modalias_prefix) - 1)) {
			i++;
			continue;
		}

		int len = (int)strlen(env->envp[i]) + 1;
		if (i != env->envp_idx - 1) {
			// Move only the bytes in use after this variable.
			int tail = env->buflen - (int)(env->envp[i + 1] - env->buf);

			memmove(env->envp[i], env->envp[i + 1], tail);
			for (int j = i; j < env->envp_idx - 1; j++)
				env->envp[j] = env->envp[j + 1] - len;
		}
		env->envp_idx--;
		env->buflen -= len;
	}
}

// "action@devpath", its NUL, then the variables.
struct sk_buff *alloc_uevent_skb(struct kobj_uevent_env *env, const char *action_string, const char *devpath)
{
	struct netlink_skb_parms *parms;
	struct sk_buff *skb;
	size_t len;
	char *scratch;

	len = strlen(action_string) + strlen(devpath) + 2;
	skb = alloc_skb(len + env->buflen, GFP_KERNEL);
	if (!skb)
		return nullptr;

	scratch = (char *)skb_put(skb, len);
	snprintf(scratch, len, "%s@%s", action_string, devpath);
	skb_put_data(skb, env->buf, env->buflen);

	parms = &NETLINK_CB(skb);
	parms->creds.uid = kuid_t{ 0 };
	parms->creds.gid = kgid_t{ 0 };
	parms->dst_group = 1;
	parms->portid = 0;
	return skb;
}

int uevent_net_broadcast_untagged(struct kobj_uevent_env *env, const char *action_string, const char *devpath)
{
	struct sk_buff *skb = nullptr;
	struct uevent_sock *ue_sk;
	int retval = 0;

	// Every namespace owned by the initial user namespace hears it.
	list_for_each_entry(ue_sk, &uevent_sock_list, list) {
		struct sock *uevent_sock = ue_sk->sk;

		if (!netlink_has_listeners(uevent_sock, 1))
			continue;

		if (!skb) {
			retval = -ENOMEM;
			skb = alloc_uevent_skb(env, action_string, devpath);
			if (!skb)
				continue;
		}

		retval = netlink_broadcast(uevent_sock, skb_get(skb), 0, 1, GFP_KERNEL);
		// User space copes with lost events.
		if (retval == -ENOBUFS || retval == -ESRCH)
			retval = 0;
	}
	consume_skb(skb);
	return retval;
}

int uevent_net_broadcast_tagged(struct sock *usk, struct kobj_uevent_env *env, const char *action_string,
				const char *devpath)
{
	struct sk_buff *skb;
	int ret;

	skb = alloc_uevent_skb(env, action_string, devpath);
	if (!skb)
		return -ENOMEM;

	/*
	 * TODO: send as the root ids of the namespace's owning user namespace
	 * when that is not the initial one; only the initial user namespace
	 * exists yet.
	 */
	ret = netlink_broadcast(usk, skb, 0, 1, GFP_KERNEL);
	if (ret == -ENOBUFS || ret == -ESRCH)
		ret = 0;
	return ret;
}

int kobject_uevent_net_broadcast(struct kobject *kobj, struct kobj_uevent_env *env, const char *action_string,
				 const char *devpath)
{
	const struct kobj_ns_type_operations *ops;
	const struct net *net = nullptr;

	ops = kobj_ns_ops(kobj);
	if (!ops && kobj->kset) {
		struct kobject *ksobj = &kobj->kset->kobj;

		if (ksobj->parent)
			ops = kobj_ns_ops(ksobj->parent);
	}

	// Objects of a network namespace are announced in it alone.
	if (ops && ops->netlink_ns && kobj->ktype && kobj->ktype->namespace_ && ops->type == KOBJ_NS_TYPE_NET)
		net = (const struct net *)kobj->ktype->namespace_(kobj);

	if (!net)
		return uevent_net_broadcast_untagged(env, action_string, devpath);
	if (!net->uevent_sock)
		return 0; // the namespace cannot hear it
	return uevent_net_broadcast_tagged(net->uevent_sock->sk, env, action_string, devpath);
}

// Adds "SEQNUM=" to an injected message and sends it on the namespace.
int uevent_net_broadcast(struct sock *usk, struct sk_buff *skb, struct netlink_ext_ack *extack)
{
	// "SEQNUM=" and the 20 digits of a u64, with room to spare.
	char buf[sizeof("SEQNUM=") + 21];
	struct sk_buff *skbc;
	int ret;

	ret = snprintf(buf, sizeof(buf), "SEQNUM=%llu", ++uevent_seqnum);
	if (ret < 0 || (size_t)ret >= sizeof(buf))
		return -ENOMEM;
	ret++;

	if ((skb->len + ret) > UEVENT_BUFFER_SIZE) {
		NL_SET_ERR_MSG(extack, "uevent message too big");
		return -EINVAL;
	}

	skbc = skb_copy_expand(skb, 0, ret, GFP_KERNEL);
	if (!skbc)
		return -ENOMEM;

	skb_put_data(skbc, buf, ret);
	// User space reads the payload without the netlink header.
	skb_pull(skbc, NLMSG_HDRLEN);

	NETLINK_CB(skbc).portid = 0;
	NETLINK_CB(skbc).dst_group = 1;

	ret = netlink_broadcast(usk, skbc, 0, 1, GFP_KERNEL);
	if (ret == -ENOBUFS || ret == -ESRCH)
		ret = 0;
	return ret;
}

int uevent_net_rcv_skb(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(NETLINK_CB(skb).sk);
	int ret;

	if (!netlink_ns_capable(skb, net->user_ns, CAP_SYS_ADMIN)) {
		NL_SET_ERR_MSG(extack, "missing CAP_SYS_ADMIN capability");
		return -EPERM;
	}

	Guard<mutex> guard(&uevent_sock_mutex);
	ret = uevent_net_broadcast(net->uevent_sock->sk, skb, extack);
	return ret;
}

void uevent_net_rcv(struct sk_buff *skb)
{
	netlink_rcv_skb(skb, &uevent_net_rcv_skb);
}

int uevent_net_init(struct net *net)
{
	struct uevent_sock *ue_sk;
	struct netlink_kernel_cfg cfg = {};

	cfg.groups = 1;
	cfg.input = uevent_net_rcv;
	cfg.flags = NL_CFG_F_NONROOT_RECV;

	ue_sk = (struct uevent_sock *)kzalloc(sizeof(*ue_sk), GFP_KERNEL);
	if (!ue_sk)
		return -ENOMEM;

	ue_sk->sk = netlink_kernel_create(net, NETLINK_KOBJECT_UEVENT, &cfg);
	if (!ue_sk->sk) {
		pr_err("kobject_uevent: unable to create netlink socket!\n");
		kfree(ue_sk);
		return -ENODEV;
	}

	net->uevent_sock = ue_sk;

	// Untagged events reach the namespaces of the initial user namespace.
	if (sock_net(ue_sk->sk)->user_ns == &init_user_ns) {
		Guard<mutex> guard(&uevent_sock_mutex);
		list_add_tail(&ue_sk->list, &uevent_sock_list);
	}
	return 0;
}

void uevent_net_exit(struct net *net)
{
	struct uevent_sock *ue_sk = net->uevent_sock;

	if (sock_net(ue_sk->sk)->user_ns == &init_user_ns) {
		Guard<mutex> guard(&uevent_sock_mutex);
		list_del(&ue_sk->list);
	}

	netlink_kernel_release(ue_sk->sk);
	net->uevent_sock = nullptr;
	kfree(ue_sk);
}

} // namespace

extern "C" {

struct pernet_operations uevent_net_ops = {
	.list = LIST_HEAD_INIT(uevent_net_ops.list),
	.init = uevent_net_init,
	.exit = uevent_net_exit,
};

int kobject_synth_uevent(struct kobject *kobj, const char *buf, size_t count)
{
	char synth_uuid_zero[] = "SYNTH_UUID=0";
	char *no_uuid_envp[] = { synth_uuid_zero, nullptr };
	enum kobject_action action;
	const char *action_args;
	struct kobj_uevent_env *env;
	const char *msg = nullptr;
	int r;

	r = kobject_action_type(buf, count, &action, &action_args);
	if (r) {
		msg = "unknown uevent action string";
		goto out;
	}

	if (!action_args) {
		r = kobject_uevent_env(kobj, action, no_uuid_envp);
		goto out;
	}

	r = kobject_action_args(action_args, count - (action_args - buf), &env);
	if (r == -EINVAL) {
		msg = "incorrect uevent action arguments";
		goto out;
	}
	if (r)
		goto out;

	r = kobject_uevent_env(kobj, action, env->envp);
	kfree(env);

out:
	if (r) {
		char *devpath = kobject_get_path(kobj, GFP_KERNEL);

		pr_warn("synth uevent: %s: %s\n", devpath ? devpath : "unknown device",
			msg ? msg : "failed to send uevent");
		kfree(devpath);
	}
	return r;
}

int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	struct kobj_uevent_env *env;
	const char *action_string = kobject_actions[action];
	const char *devpath = nullptr;
	const char *subsystem;
	struct kobject *top_kobj;
	struct kset *kset;
	const struct kset_uevent_ops *uevent_ops;
	int retval = 0;

	// A remove attempt counts, so that deletion does not send another.
	if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;

	pr_debug("kobject: '%s' (%p): %s\n", kobject_name(kobj), kobj, __func__);

	// The kset of the object or of its nearest ancestor that has one.
	top_kobj = kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;

	if (!top_kobj->kset) {
		pr_debug("kobject: '%s' (%p): %s: attempted to send uevent without kset!\n", kobject_name(kobj), kobj,
			 __func__);
		return -EINVAL;
	}

	kset = top_kobj->kset;
	uevent_ops = kset->uevent_ops;

	if (kobj->uevent_suppress) {
		pr_debug("kobject: '%s' (%p): %s: uevent_suppress caused the event to drop!\n", kobject_name(kobj), kobj,
			 __func__);
		return 0;
	}
	if (uevent_ops && uevent_ops->filter && !uevent_ops->filter(kobj)) {
		pr_debug("kobject: '%s' (%p): %s: filter function caused the event to drop!\n", kobject_name(kobj), kobj,
			 __func__);
		return 0;
	}

	if (uevent_ops && uevent_ops->name)
		subsystem = uevent_ops->name(kobj);
	else
		subsystem = kobject_name(&kset->kobj);
	if (!subsystem) {
		pr_debug("kobject: '%s' (%p): %s: unset subsystem caused the event to drop!\n", kobject_name(kobj), kobj,
			 __func__);
		return 0;
	}

	env = (struct kobj_uevent_env *)kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;

	devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		retval = -ENOENT;
		goto exit;
	}

	retval = add_uevent_var(env, "ACTION=%s", action_string);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	if (retval)
		goto exit;

	if (envp_ext) {
		for (int i = 0; envp_ext[i]; i++) {
			retval = add_uevent_var(env, "%s", envp_ext[i]);
			if (retval)
				goto exit;
		}
	}

	if (uevent_ops && uevent_ops->uevent) {
		retval = uevent_ops->uevent(kobj, env);
		if (retval) {
			pr_debug("kobject: '%s' (%p): %s: uevent() returned %d\n", kobject_name(kobj), kobj, __func__,
				 retval);
			goto exit;
		}
	}

	switch (action) {
	case KOBJ_ADD:
		// From now on deletion must announce the removal.
		kobj->state_add_uevent_sent = 1;
		break;
	case KOBJ_UNBIND:
		zap_modalias_env(env);
		break;
	default:
		break;
	}

	{
		Guard<mutex> guard(&uevent_sock_mutex);
		retval = add_uevent_var(env, "SEQNUM=%llu", ++uevent_seqnum);
		if (!retval)
			retval = kobject_uevent_net_broadcast(kobj, env, action_string, devpath);
	}

exit:

	kfree(devpath);
	kfree(env);
	return retval;
}

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...)
{
	va_list args;
	int len;

	if (env->envp_idx >= UEVENT_NUM_ENVP) {
		WARN(1, "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}

	va_start(args, format);
	len = vsnprintf(&env->buf[env->buflen], sizeof(env->buf) - env->buflen, format, args);
	va_end(args);

	if (len >= (int)(sizeof(env->buf) - env->buflen)) {
		WARN(1, "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}

	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}

/*
 * Start-up (postcore level): a uevent socket in every network namespace.
 */
int kobject_uevent_init(void)
{
	return register_pernet_subsys(&uevent_net_ops);
}

} // extern "C"
postcore_initcall(kobject_uevent_init);
