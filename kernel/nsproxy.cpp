/*
 * Namespace sets and namespace-file numbers.
 * TODO: copying sets on clone and unshare, setns and the namespace
 * filesystem; until they exist every task shares the initial set.
 */
#include <telvo/nsproxy.h>
#include <telvo/ns_common.h>
#include <telvo/atomic.h>
#include <telvo/errno.h>

extern "C" {
constinit struct nsproxy init_nsproxy = {
	.count = REFCOUNT_INIT(1),
	.mnt_ns = nullptr,
};
}

namespace {
// Above every number the proc filesystem hands out.
constinit atomic_t ns_next_inum = ATOMIC_INIT(0);
constexpr unsigned int NS_INUM_BASE = 0xF0000000U;
} // namespace

extern "C" int ns_alloc_inum(struct ns_common *ns)
{
	unsigned int n = (unsigned int)atomic_inc_return(&ns_next_inum);
	if (n >= 0x0FFFFFFFU)
		return -ENOSPC;
	ns->inum = NS_INUM_BASE + n;
	return 0;
}

extern "C" void ns_free_inum(struct ns_common *ns) { (void)ns; }
