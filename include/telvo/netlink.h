#pragma once
/*
 * Netlink attributes (lib/nlattr): type-length-value records in a message
 * payload, checked against per-family policies, indexed by type, read and
 * appended to a message under construction. Validation failures are
 * reported through the caller's extended-acknowledgement record.
 * Below them: netlink messages and the kernel's netlink sockets.
 */
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/string.h>
#include <telvo/gfp.h>

struct sk_buff;

// Wire header of one attribute, host byte order, 4-byte aligned.
struct nlattr {
	u16 nla_len;  // header plus payload, padding excluded
	u16 nla_type; // type in bits 0-13, flags above
};
static_assert(sizeof(struct nlattr) == 4, "netlink attribute header on the wire");

#define NLA_F_NESTED (1 << 15)	      // the payload is an attribute stream
#define NLA_F_NET_BYTEORDER (1 << 14) // the payload is big-endian
#define NLA_TYPE_MASK ~(NLA_F_NESTED | NLA_F_NET_BYTEORDER)

#define NLA_ALIGNTO 4
#define NLA_ALIGN(len) (((len) + NLA_ALIGNTO - 1) & ~(NLA_ALIGNTO - 1))
#define NLA_HDRLEN ((int)NLA_ALIGN(sizeof(struct nlattr)))

// Payload of an NLA_BITFIELD32.
struct nla_bitfield32 {
	u32 value;
	u32 selector;
};
static_assert(sizeof(struct nla_bitfield32) == 8, "bitfield32 payload on the wire");

// Attribute data types of a policy entry.
enum {
	NLA_UNSPEC,
	NLA_U8,
	NLA_U16,
	NLA_U32,
	NLA_U64,
	NLA_STRING,
	NLA_FLAG,
	NLA_MSECS,
	NLA_NESTED,
	NLA_NESTED_ARRAY,
	NLA_NUL_STRING,
	NLA_BINARY,
	NLA_S8,
	NLA_S16,
	NLA_S32,
	NLA_S64,
	NLA_BITFIELD32,
	NLA_REJECT,
	NLA_BE16,
	NLA_BE32,
	__NLA_TYPE_MAX,
};
#define NLA_TYPE_MAX (__NLA_TYPE_MAX - 1)

enum nla_policy_validation {
	NLA_VALIDATE_NONE,
	NLA_VALIDATE_RANGE,
	NLA_VALIDATE_RANGE_WARN_TOO_LONG,
	NLA_VALIDATE_MIN,
	NLA_VALIDATE_MAX,
	NLA_VALIDATE_MASK,
	NLA_VALIDATE_RANGE_PTR,
	NLA_VALIDATE_FUNCTION,
};

// Validation mode bits; all of them together are the strict mode.
enum netlink_validation {
	NL_VALIDATE_LIBERAL = 0,
	NL_VALIDATE_TRAILING = 1 << 0,
	NL_VALIDATE_MAXTYPE = 1 << 1,
	NL_VALIDATE_UNSPEC = 1 << 2,
	NL_VALIDATE_STRICT_ATTRS = 1 << 3,
	NL_VALIDATE_NESTED = 1 << 4,
};
#define NL_VALIDATE_DEPRECATED_STRICT (NL_VALIDATE_TRAILING | NL_VALIDATE_MAXTYPE)
#define NL_VALIDATE_STRICT                                                                   \
	(NL_VALIDATE_TRAILING | NL_VALIDATE_MAXTYPE | NL_VALIDATE_UNSPEC | NL_VALIDATE_STRICT_ATTRS | \
	 NL_VALIDATE_NESTED)

// Streams nested this deep (the outermost being 0) are refused.
#define MAX_POLICY_RECURSION_DEPTH 10

struct netlink_range_validation {
	u64 min, max;
};

struct netlink_range_validation_signed {
	s64 min, max;
};

struct netlink_ext_ack;

/*
 * One policy entry per attribute type, in arrays indexed by type; entry 0
 * describes no attribute but may carry strict_start_type. len means: the
 * longest string (NUL excluded) or binary payload, the shortest payload of
 * NLA_UNSPEC and the integer types, the highest type of a nested policy.
 */
struct nla_policy {
	u8 type;
	u8 validation_type;
	u16 len;
	union {
		u16 strict_start_type;
		u32 bitfield32_valid;
		u32 mask;
		const char *reject_message;
		const struct nla_policy *nested_policy;
		const struct netlink_range_validation *range;
		const struct netlink_range_validation_signed *range_signed;
		struct {
			s16 min, max;
		};
		int (*validate)(const struct nlattr *attr, struct netlink_ext_ack *extack);
	};
};

// Policy entries for the common cases.
#define NLA_POLICY_EXACT_LEN(_len) { .type = NLA_BINARY, .validation_type = NLA_VALIDATE_RANGE, .len = 0, .min = (_len), .max = (_len) }
#define NLA_POLICY_MIN_LEN(_len) { .type = NLA_BINARY, .validation_type = NLA_VALIDATE_MIN, .len = 0, .min = (_len) }
#define NLA_POLICY_MAX_LEN(_len) { .type = NLA_BINARY, .validation_type = NLA_VALIDATE_MAX, .len = 0, .max = (_len) }
#define NLA_POLICY_RANGE(tp, _min, _max) { .type = (tp), .validation_type = NLA_VALIDATE_RANGE, .len = 0, .min = (_min), .max = (_max) }
#define NLA_POLICY_MIN(tp, _min) { .type = (tp), .validation_type = NLA_VALIDATE_MIN, .len = 0, .min = (_min) }
#define NLA_POLICY_MAX(tp, _max) { .type = (tp), .validation_type = NLA_VALIDATE_MAX, .len = 0, .max = (_max) }
#define NLA_POLICY_FULL_RANGE(tp, _range) { .type = (tp), .validation_type = NLA_VALIDATE_RANGE_PTR, .len = 0, .range = (_range) }
#define NLA_POLICY_FULL_RANGE_SIGNED(tp, _range) { .type = (tp), .validation_type = NLA_VALIDATE_RANGE_PTR, .len = 0, .range_signed = (_range) }
#define NLA_POLICY_MASK(tp, _mask) { .type = (tp), .validation_type = NLA_VALIDATE_MASK, .len = 0, .mask = (_mask) }
#define NLA_POLICY_VALIDATE_FN(tp, fn, _len) { .type = (tp), .validation_type = NLA_VALIDATE_FUNCTION, .len = (_len), .validate = (fn) }
#define NLA_POLICY_NESTED(maxattr, policy) { .type = NLA_NESTED, .validation_type = 0, .len = (maxattr), .nested_policy = (policy) }
#define NLA_POLICY_NESTED_ARRAY(maxattr, policy) { .type = NLA_NESTED_ARRAY, .validation_type = 0, .len = (maxattr), .nested_policy = (policy) }
#define NLA_POLICY_BITFIELD32(valid) { .type = NLA_BITFIELD32, .validation_type = 0, .len = 0, .bitfield32_valid = (valid) }
#define NLA_POLICY_REJECT_MSG(msg) { .type = NLA_REJECT, .validation_type = 0, .len = 0, .reject_message = (msg) }

/*
 * The extended acknowledgement of a netlink request: the message text, the
 * offending attribute and the policy entry that refused it.
 * TODO: owned by the netlink core; only what attribute validation writes and
 * the fields beside it exist until that is built.
 */
#define NETLINK_MAX_COOKIE_LEN 20
struct netlink_ext_ack {
	const char *_msg;
	const struct nlattr *bad_attr;
	const struct nla_policy *policy;
	const struct nlattr *miss_nest;
	u16 miss_type;
	u8 cookie[NETLINK_MAX_COOKIE_LEN];
	u8 cookie_len;
};

extern "C" {
// Fires the extended-ack trace point with a validation message.
void do_trace_netlink_extack(const char *msg);

[[nodiscard]] int __nla_validate_parse(const struct nlattr *head, int len, int maxtype,
				       const struct nla_policy *policy, unsigned int validate,
				       struct netlink_ext_ack *extack, struct nlattr **tb, unsigned int depth);
[[nodiscard]] int __nla_validate(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
				 unsigned int validate, struct netlink_ext_ack *extack);
[[nodiscard]] int __nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
			      const struct nla_policy *policy, unsigned int validate, struct netlink_ext_ack *extack);
int nla_policy_len(const struct nla_policy *p, int n);
void nla_get_range_unsigned(const struct nla_policy *pt, struct netlink_range_validation *range);
void nla_get_range_signed(const struct nla_policy *pt, struct netlink_range_validation_signed *range);

struct nlattr *nla_find(const struct nlattr *head, int len, int attrtype);
ssize_t nla_strscpy(char *dst, const struct nlattr *nla, size_t dstsize);
char *nla_strdup(const struct nlattr *nla, gfp_t flags);
int nla_memcpy(void *dest, const struct nlattr *src, int count);
int nla_memcmp(const struct nlattr *nla, const void *data, size_t size);
int nla_strcmp(const struct nlattr *nla, const char *str);

struct nlattr *__nla_reserve(struct sk_buff *skb, int attrtype, int attrlen);
struct nlattr *nla_reserve(struct sk_buff *skb, int attrtype, int attrlen);
struct nlattr *__nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr);
struct nlattr *nla_reserve_64bit(struct sk_buff *skb, int attrtype, int attrlen, int padattr);
void *__nla_reserve_nohdr(struct sk_buff *skb, int attrlen);
void *nla_reserve_nohdr(struct sk_buff *skb, int attrlen);
void __nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data);
[[nodiscard]] int nla_put(struct sk_buff *skb, int attrtype, int attrlen, const void *data);
void __nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr);
[[nodiscard]] int nla_put_64bit(struct sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr);
void __nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data);
[[nodiscard]] int nla_put_nohdr(struct sk_buff *skb, int attrlen, const void *data);
[[nodiscard]] int nla_append(struct sk_buff *skb, int attrlen, const void *data);
}

// Setting a validation message: traced always, stored when there is a record.
#define NL_SET_ERR_MSG(extack, msg)                     \
	do {                                            \
		struct netlink_ext_ack *__extack = (extack); \
		do_trace_netlink_extack(msg);           \
		if (__extack)                           \
			__extack->_msg = (msg);         \
	} while (0)

#define NL_SET_ERR_MSG_ATTR_POL(extack, attr, pol, msg)  \
	do {                                             \
		struct netlink_ext_ack *__extack = (extack); \
		do_trace_netlink_extack(msg);            \
		if (__extack) {                          \
			__extack->_msg = (msg);          \
			__extack->bad_attr = (attr);     \
			__extack->policy = (pol);        \
		}                                        \
	} while (0)

#define NL_SET_ERR_MSG_ATTR(extack, attr, msg) NL_SET_ERR_MSG_ATTR_POL(extack, attr, nullptr, msg)

// Stream walking.
static inline int nla_attr_size(int payload) { return NLA_HDRLEN + payload; }
static inline int nla_total_size(int payload) { return NLA_ALIGN(nla_attr_size(payload)); }
static inline int nla_padlen(int payload) { return nla_total_size(payload) - nla_attr_size(payload); }
static inline int nla_type(const struct nlattr *nla) { return nla->nla_type & NLA_TYPE_MASK; }
static inline void *nla_data(const struct nlattr *nla) { return (char *)nla + NLA_HDRLEN; }
static inline int nla_len(const struct nlattr *nla) { return nla->nla_len - NLA_HDRLEN; }
static inline bool nla_is_nested(const struct nlattr *nla) { return !!(nla->nla_type & NLA_F_NESTED); }

// A whole attribute lies within the remaining bytes.
static inline bool nla_ok(const struct nlattr *nla, int remaining)
{
	return remaining >= (int)sizeof(*nla) && nla->nla_len >= sizeof(*nla) && nla->nla_len <= remaining;
}

// The next attribute; remaining may go negative after an unpadded last one.
static inline struct nlattr *nla_next(const struct nlattr *nla, int *remaining)
{
	unsigned int totlen = NLA_ALIGN(nla->nla_len);
	*remaining -= totlen;
	return (struct nlattr *)((char *)nla + totlen);
}

#define nla_for_each_attr(pos, head, len, rem) \
	for (pos = (head), rem = (len); nla_ok(pos, rem); pos = nla_next(pos, &(rem)))
#define nla_for_each_nested(pos, nla, rem) nla_for_each_attr(pos, (struct nlattr *)nla_data(nla), nla_len(nla), rem)

// Parsing and validation in strict mode, and the liberal forms of older
// families.
[[nodiscard]] static inline int nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
					  const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_STRICT, extack);
}

[[nodiscard]] static inline int nla_parse_deprecated(struct nlattr **tb, int maxtype, const struct nlattr *head,
						     int len, const struct nla_policy *policy,
						     struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_LIBERAL, extack);
}

[[nodiscard]] static inline int nla_validate(const struct nlattr *head, int len, int maxtype,
					     const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_validate(head, len, maxtype, policy, NL_VALIDATE_STRICT, extack);
}

[[nodiscard]] static inline int nla_validate_deprecated(const struct nlattr *head, int len, int maxtype,
							const struct nla_policy *policy,
							struct netlink_ext_ack *extack)
{
	return __nla_validate(head, len, maxtype, policy, NL_VALIDATE_LIBERAL, extack);
}

// Readers of validated attributes.
static inline u8 nla_get_u8(const struct nlattr *nla) { return *(const u8 *)nla_data(nla); }
static inline s8 nla_get_s8(const struct nlattr *nla) { return *(const s8 *)nla_data(nla); }
static inline u16 nla_get_u16(const struct nlattr *nla) { u16 v; memcpy(&v, nla_data(nla), 2); return v; }
static inline s16 nla_get_s16(const struct nlattr *nla) { return (s16)nla_get_u16(nla); }
static inline u32 nla_get_u32(const struct nlattr *nla) { u32 v; memcpy(&v, nla_data(nla), 4); return v; }
static inline s32 nla_get_s32(const struct nlattr *nla) { return (s32)nla_get_u32(nla); }
static inline u64 nla_get_u64(const struct nlattr *nla) { u64 v; memcpy(&v, nla_data(nla), 8); return v; }
static inline s64 nla_get_s64(const struct nlattr *nla) { return (s64)nla_get_u64(nla); }
static inline __be16 nla_get_be16(const struct nlattr *nla) { return (__be16)nla_get_u16(nla); }
static inline __be32 nla_get_be32(const struct nlattr *nla) { return (__be32)nla_get_u32(nla); }
static inline bool nla_get_flag(const struct nlattr *nla) { return !!nla; }
static inline struct nla_bitfield32 nla_get_bitfield32(const struct nlattr *nla)
{
	struct nla_bitfield32 v;
	memcpy(&v, nla_data(nla), sizeof(v));
	return v;
}

// Writers of common payloads.
[[nodiscard]] static inline int nla_put_u8(struct sk_buff *skb, int attrtype, u8 value)
{
	return nla_put(skb, attrtype, sizeof(value), &value);
}
[[nodiscard]] static inline int nla_put_u16(struct sk_buff *skb, int attrtype, u16 value)
{
	return nla_put(skb, attrtype, sizeof(value), &value);
}
[[nodiscard]] static inline int nla_put_u32(struct sk_buff *skb, int attrtype, u32 value)
{
	return nla_put(skb, attrtype, sizeof(value), &value);
}
[[nodiscard]] static inline int nla_put_u64_64bit(struct sk_buff *skb, int attrtype, u64 value, int padattr)
{
	return nla_put_64bit(skb, attrtype, sizeof(value), &value, padattr);
}
[[nodiscard]] static inline int nla_put_string(struct sk_buff *skb, int attrtype, const char *str)
{
	return nla_put(skb, attrtype, strlen(str) + 1, str);
}
[[nodiscard]] static inline int nla_put_flag(struct sk_buff *skb, int attrtype)
{
	return nla_put(skb, attrtype, 0, nullptr);
}

/*
 * Netlink messages and the kernel's netlink sockets.
 */
#include <telvo/skbuff.h>
#include <telvo/cred.h>
#include <telvo/list.h>

struct sock;
struct net;
struct module;
struct mutex;
struct user_namespace;

// Protocols.
#define NETLINK_ROUTE 0
#define NETLINK_KOBJECT_UEVENT 15
#define MAX_LINKS 32

// Message header, host byte order; messages are 4-byte aligned.
struct nlmsghdr {
	u32 nlmsg_len;	 // header included
	u16 nlmsg_type;
	u16 nlmsg_flags;
	u32 nlmsg_seq;
	u32 nlmsg_pid;	 // sending port
};
static_assert(sizeof(struct nlmsghdr) == 16, "netlink message header on the wire");

#define NLMSG_ALIGNTO 4U
#define NLMSG_ALIGN(len) (((len) + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1))
#define NLMSG_HDRLEN ((int)NLMSG_ALIGN(sizeof(struct nlmsghdr)))
#define NLMSG_LENGTH(len) ((len) + NLMSG_HDRLEN)

#define NLM_F_REQUEST 0x01
#define NLM_F_MULTI 0x02
#define NLM_F_ACK 0x04
#define NLM_F_ECHO 0x08
#define NLM_F_CAPPED 0x100   // an acknowledgement carries only the request's header
#define NLM_F_ACK_TLVS 0x200 // an acknowledgement carries attributes

#define NLMSG_NOOP 0x1
#define NLMSG_ERROR 0x2
#define NLMSG_DONE 0x3
#define NLMSG_OVERRUN 0x4
#define NLMSG_MIN_TYPE 0x10 // lower types are control messages

// Payload of NLMSG_ERROR: the error (0 acknowledges) and the request's header.
struct nlmsgerr {
	int error;
	struct nlmsghdr msg;
};

// Attributes after an acknowledgement.
#define NLMSGERR_ATTR_MSG 1

static inline void *nlmsg_data(const struct nlmsghdr *nlh) { return (unsigned char *)nlh + NLMSG_HDRLEN; }
static inline int nlmsg_msg_size(int payload) { return NLMSG_HDRLEN + payload; }
static inline int nlmsg_total_size(int payload) { return NLMSG_ALIGN(nlmsg_msg_size(payload)); }
static inline struct nlmsghdr *nlmsg_hdr(const struct sk_buff *skb) { return (struct nlmsghdr *)skb->data; }

struct scm_creds {
	u32 pid;
	kuid_t uid;
	kgid_t gid;
};

// The netlink part of a buffer's control block.
struct netlink_skb_parms {
	struct scm_creds creds; // of the sender
	u32 portid;             // sending port; 0 is the kernel
	u32 dst_group;
	u32 flags;
	struct sock *sk;        // the sending socket
	bool nsid_is_set;
	int nsid;
};

#define NETLINK_CB(skb) (*(struct netlink_skb_parms *)&((skb)->cb))
static_assert(sizeof(struct netlink_skb_parms) <= sizeof(((struct sk_buff *)nullptr)->cb),
	      "netlink parameters fit the control block");

// Kernel socket options.
#define NL_CFG_F_NONROOT_RECV (1 << 0) // unprivileged sockets may join the groups
#define NL_CFG_F_NONROOT_SEND (1 << 1)

struct netlink_kernel_cfg {
	unsigned int groups;
	unsigned int flags;
	void (*input)(struct sk_buff *skb); // requests sent to the kernel
	struct mutex *cb_mutex;
	int (*bind)(struct net *net, int group);
	void (*unbind)(struct net *net, int group);
};

/*
 * TODO: stand-in for the sockets of user space until sockets exist: a
 * listener joined to a group of a protocol in a namespace is handed a
 * reference to every datagram broadcast there, and one with a port id gets
 * what is sent to that port (acknowledgements).
 */
struct netlink_listener {
	struct list_head node;
	struct net *net;
	int protocol;
	u32 group;  // 0: none
	u32 portid; // 0: none
	void (*deliver)(struct netlink_listener *l, struct sk_buff *skb);
};

extern "C" {
struct sock *__netlink_kernel_create(struct net *net, int unit, struct module *module, struct netlink_kernel_cfg *cfg);
void netlink_kernel_release(struct sock *sk);
int netlink_has_listeners(struct sock *sk, unsigned int group);
// Consumes skb; 0 if someone got it, -ESRCH if nobody listens.
int netlink_broadcast(struct sock *ssk, struct sk_buff *skb, u32 portid, u32 group, gfp_t allocation);
// Consumes skb; port 0 is the kernel socket of ssk's protocol.
int netlink_unicast(struct sock *ssk, struct sk_buff *skb, u32 portid, int nonblock);
bool netlink_ns_capable(const struct sk_buff *skb, struct user_namespace *ns, int cap);
void netlink_ack(struct sk_buff *in_skb, struct nlmsghdr *nlh, int err, const struct netlink_ext_ack *extack);
int netlink_rcv_skb(struct sk_buff *skb,
		    int (*cb)(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack));

void netlink_listener_add(struct netlink_listener *l);
void netlink_listener_del(struct netlink_listener *l);
}

static inline struct sock *netlink_kernel_create(struct net *net, int unit, struct netlink_kernel_cfg *cfg)
{
	return __netlink_kernel_create(net, unit, nullptr, cfg);
}
