#pragma once
/*
 * The meeting point of a network file server that copies between servers
 * and the network file client it borrows from: each module fills its slot
 * when it loads and empties it when it goes. Nothing in the image calls
 * through it.
 */
struct file;
struct vfsmount;
struct super_block;
struct nfs_fh;
struct nfs4_stateid;

struct nfs4_ssc_client_ops {
	struct file *(*sco_open)(struct vfsmount *ss_mnt, struct nfs_fh *src_fh, struct nfs4_stateid *stateid);
	void (*sco_close)(struct file *filep);
};

struct nfs_ssc_client_ops {
	void (*sco_sb_deactive)(struct super_block *sb);
};

struct nfs_ssc_client_ops_tbl {
	const struct nfs4_ssc_client_ops *ssc_nfs4_ops;
	const struct nfs_ssc_client_ops *ssc_nfs_ops;
};

extern "C" {
extern struct nfs_ssc_client_ops_tbl nfs_ssc_client_tbl;
void nfs42_ssc_register(const struct nfs4_ssc_client_ops *ops);
void nfs42_ssc_unregister(const struct nfs4_ssc_client_ops *ops);
void nfs_ssc_register(const struct nfs_ssc_client_ops *ops);
void nfs_ssc_unregister(const struct nfs_ssc_client_ops *ops);
}
