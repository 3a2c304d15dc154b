/*
 * ramfs: files that live only in the page cache. Nothing is written back
 * and nothing can be reclaimed, so every created dentry stays pinned.
 *
 * TODO: the splice slots (splice).
 */
#include <telvo/ramfs.h>
#include <telvo/fs.h>
#include <telvo/fs_context.h>
#include <telvo/fs_parser.h>
#include <telvo/dcache.h>
#include <telvo/pagemap.h>
#include <telvo/writeback.h>
#include <telvo/seq_file.h>
#include <telvo/stat.h>
#include <telvo/slab.h>
#include <telvo/cred.h>
#include <telvo/user_namespace.h>
#include <telvo/sched.h>
#include <telvo/init.h>
#include <telvo/file.h>
#include <telvo/mm_types.h>
#include <telvo/namei.h>
#include <telvo/string.h>
#include <telvo/errno.h>

#define RAMFS_DEFAULT_MODE 0755
#define RAMFS_MAGIC 0x858458F6

struct ramfs_mount_opts {
	umode_t mode;
};

struct ramfs_fs_info {
	struct ramfs_mount_opts mount_opts;
};

namespace {

enum ramfs_param { Opt_mode };

int ramfs_mknod(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
		dev_t dev);

int ramfs_create(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	return ramfs_mknod(mnt_userns, dir, dentry, mode | S_IFREG, 0);
}

int ramfs_mkdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int retval = ramfs_mknod(mnt_userns, dir, dentry, mode | S_IFDIR, 0);
	if (!retval)
		inc_nlink(dir);
	return retval;
}

int ramfs_symlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, const char *symname);

int ramfs_tmpfile(struct user_namespace *mnt_userns, struct inode *dir, struct file *file, umode_t mode);

constinit const struct address_space_operations ram_aops = {
	.read_folio = simple_read_folio,
	.dirty_folio = noop_dirty_folio,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

constinit const struct inode_operations ramfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = ramfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = ramfs_symlink,
	.mkdir = ramfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = ramfs_mknod,
	.rename = simple_rename,
	.tmpfile = ramfs_tmpfile,
};

constinit const struct inode_operations ramfs_file_inode_operations = {
	.setattr = simple_setattr,
	.getattr = simple_getattr,
};

// Mappings go where the process would put any other.
unsigned long ramfs_mmu_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
					  unsigned long pgoff, unsigned long flags)
{
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

// TODO: splice_read and splice_write once splice exists.
constinit const struct file_operations ramfs_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = generic_file_mmap,
	.fsync = noop_fsync,
	.get_unmapped_area = ramfs_mmu_get_unmapped_area,
};

int ramfs_show_options(struct seq_file *m, struct dentry *root)
{
	struct ramfs_fs_info *fsi = (struct ramfs_fs_info *)root->d_sb->s_fs_info;

	if (fsi->mount_opts.mode != RAMFS_DEFAULT_MODE)
		seq_printf(m, ",mode=%o", fsi->mount_opts.mode);
	return 0;
}

constinit const struct super_operations ramfs_ops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.show_options = ramfs_show_options,
};

constinit const struct fs_parameter_spec ramfs_fs_parameters[] = {
	fsparam_u32oct("mode", Opt_mode),
	{},
};

void init_owner(struct inode *inode, const struct inode *dir, umode_t mode)
{
	inode_init_owner(&init_user_ns, inode, dir, mode);
}

// Binds the new inode and pins its dentry: there is nowhere to look it up again.
void bind_pinned(struct inode *dir, struct dentry *dentry, struct inode *inode)
{
	d_instantiate(dentry, inode);
	dget(dentry);
	dir->i_mtime = dir->i_ctime = current_time(dir);
}

int ramfs_mknod(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
		dev_t dev)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, mode, dev);

	if (!inode)
		return -ENOSPC;
	bind_pinned(dir, dentry, inode);
	return 0;
}

int ramfs_symlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, const char *symname)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, S_IFLNK | S_IRWXUGO, 0);
	int error;

	if (!inode)
		return -ENOSPC;
	// The body and its terminating zero live in the page cache.
	error = page_symlink(inode, symname, (int)strlen(symname) + 1);
	if (error) {
		iput(inode);
		return error;
	}
	bind_pinned(dir, dentry, inode);
	return 0;
}

int ramfs_tmpfile(struct user_namespace *mnt_userns, struct inode *dir, struct file *file, umode_t mode)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, mode, 0);

	if (!inode)
		return -ENOSPC;
	d_tmpfile(file, inode);
	return finish_open(file, file->f_path.dentry, nullptr);
}

int ramfs_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct ramfs_fs_info *fsi = (struct ramfs_fs_info *)fc->s_fs_info;
	struct fs_parse_result result;
	int opt = fs_parse(fc, ramfs_fs_parameters, param, &result);

	if (opt == -ENOPARAM) {
		opt = vfs_parse_fs_param_source(fc, param);
		// Options of tmpfs command lines are accepted and ignored.
		if (opt == -ENOPARAM)
			return 0;
		return opt;
	}
	if (opt < 0)
		return opt;
	if (opt == Opt_mode)
		fsi->mount_opts.mode = (umode_t)(result.uint_32 & S_IALLUGO);
	return 0;
}

int ramfs_fill_super(struct super_block *sb, struct fs_context *fc)
{
	struct ramfs_fs_info *fsi = (struct ramfs_fs_info *)sb->s_fs_info;

	sb->s_maxbytes = (loff_t)0xFFFFFFFF << PAGE_SHIFT;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = RAMFS_MAGIC;
	sb->s_op = &ramfs_ops;
	sb->s_time_gran = 1;

	struct inode *inode = ramfs_get_inode(sb, nullptr, S_IFDIR | fsi->mount_opts.mode, 0);
	sb->s_root = d_make_root(inode);
	if (!sb->s_root)
		return -ENOMEM;
	return 0;
}

int ramfs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, ramfs_fill_super);
}

void ramfs_free_fc(struct fs_context *fc)
{
	kfree(fc->s_fs_info);
}

constinit const struct fs_context_operations ramfs_context_ops = {
	.free = ramfs_free_fc,
	.parse_param = ramfs_parse_param,
	.get_tree = ramfs_get_tree,
};

} // namespace

extern "C" {

struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev)
{
	struct inode *inode = new_inode(sb);

	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	init_owner(inode, dir, mode);
	inode->i_mapping->a_ops = &ram_aops;
	mapping_set_gfp_mask(inode->i_mapping, GFP_HIGHUSER);
	// Nowhere to write the pages to: reclaim must leave them alone.
	set_bit(AS_UNEVICTABLE, &inode->i_mapping->flags);
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	switch (mode & S_IFMT) {
	case S_IFREG:
		inode->i_op = &ramfs_file_inode_operations;
		inode->i_fop = &ramfs_file_operations;
		break;
	case S_IFDIR:
		inode->i_op = &ramfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		// The entry in the parent and its own ".".
		inc_nlink(inode);
		break;
	case S_IFLNK:
		inode->i_op = &page_symlink_inode_operations;
		inode_nohighmem(inode);
		break;
	default:
		init_special_inode(inode, mode, dev);
		break;
	}
	return inode;
}

int ramfs_init_fs_context(struct fs_context *fc)
{
	struct ramfs_fs_info *fsi = (struct ramfs_fs_info *)kzalloc(sizeof(*fsi), GFP_KERNEL);

	if (!fsi)
		return -ENOMEM;
	fsi->mount_opts.mode = RAMFS_DEFAULT_MODE;
	fc->s_fs_info = fsi;
	fc->ops = &ramfs_context_ops;
	return 0;
}

void ramfs_kill_sb(struct super_block *sb)
{
	kfree(sb->s_fs_info);
	kill_litter_super(sb);
}

constinit struct file_system_type ramfs_fs_type = {
	.name = "ramfs",
	.fs_flags = FST_USERNS_MOUNT,
	.init_fs_context = ramfs_init_fs_context,
	.parameters = ramfs_fs_parameters,
	.mount = nullptr,
	.kill_sb = ramfs_kill_sb,
	.owner = nullptr,
	.next = nullptr,
};

int __init init_ramfs_fs(void)
{
	return register_filesystem(&ramfs_fs_type);
}

} // extern "C"

fs_initcall(init_ramfs_fs);
