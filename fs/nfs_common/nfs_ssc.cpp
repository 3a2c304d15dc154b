/*
 * Slots for the server-side copy operations of two modules that must not
 * link against each other. One pointer store each; a stale unregister
 * leaves a newer registration alone.
 */
#include <telvo/nfs_ssc.h>
#include <telvo/compiler.h>

extern "C" {

constinit struct nfs_ssc_client_ops_tbl nfs_ssc_client_tbl = { nullptr, nullptr };

void nfs42_ssc_register(const struct nfs4_ssc_client_ops *ops) { WRITE_ONCE(nfs_ssc_client_tbl.ssc_nfs4_ops, ops); }

void nfs42_ssc_unregister(const struct nfs4_ssc_client_ops *ops)
{
	if (nfs_ssc_client_tbl.ssc_nfs4_ops != ops)
		return;
	WRITE_ONCE(nfs_ssc_client_tbl.ssc_nfs4_ops, nullptr);
}

void nfs_ssc_register(const struct nfs_ssc_client_ops *ops) { WRITE_ONCE(nfs_ssc_client_tbl.ssc_nfs_ops, ops); }

void nfs_ssc_unregister(const struct nfs_ssc_client_ops *ops)
{
	if (nfs_ssc_client_tbl.ssc_nfs_ops != ops)
		return;
	WRITE_ONCE(nfs_ssc_client_tbl.ssc_nfs_ops, nullptr);
}

} // extern "C"
