#pragma once
/*
 * The state of a mount request: who asks, the source, the flags given and
 * the parameters parsed so far, until a tree is built or reconfigured.
 */
#include <telvo/types.h>
#include <telvo/refcount.h>
#include <telvo/mutex.h>

struct file_system_type;
struct user_namespace;
struct dentry;
struct module;
struct filename;
struct file;
struct net;
struct cred;
struct super_block;

enum fs_context_purpose : u8 {
	FS_CONTEXT_FOR_MOUNT = 0,
	FS_CONTEXT_FOR_SUBMOUNT = 1,
	FS_CONTEXT_FOR_RECONFIGURE = 2,
};

// Used only for contexts exposed to user space.
enum fs_context_phase : u8 {
	FS_CONTEXT_CREATE_PARAMS = 0,
	FS_CONTEXT_CREATING = 1,
	FS_CONTEXT_AWAITING_MOUNT = 2,
	FS_CONTEXT_AWAITING_RECONF = 3,
	FS_CONTEXT_RECONF_PARAMS = 4,
	FS_CONTEXT_RECONFIGURING = 5,
	FS_CONTEXT_FAILED = 6,
};

// The message ring of a context exposed to user space: eight texts, the
// oldest lost when a ninth comes.
struct fc_log {
	refcount_t usage;
	u8 head;
	u8 tail;
	u8 need_free;
	struct module *owner;
	char *buffer[8];
};

// Where a context's messages go: the prefix and the ring, if any.
struct p_log {
	const char *prefix;
	struct fc_log *log;
};

enum fs_value_type : u8 {
	fs_value_is_undefined = 0,
	fs_value_is_flag = 1,
	fs_value_is_string = 2,
	fs_value_is_blob = 3,
	fs_value_is_filename = 4,
	fs_value_is_file = 5,
};

// One parameter in flight; a handler that keeps the value clears its pointer.
struct fs_parameter {
	const char *key;
	enum fs_value_type type;
	union {
		char *string;
		void *blob;
		struct filename *name;
		struct file *file;
	};
	size_t size;
	int dirfd;
};

struct fs_context;

// What a filesystem does with its mount contexts.
struct fs_context_operations {
	void (*free)(struct fs_context *fc);
	int (*dup)(struct fs_context *fc, struct fs_context *src_fc);
	int (*parse_param)(struct fs_context *fc, struct fs_parameter *param);
	int (*parse_monolithic)(struct fs_context *fc, void *data);
	int (*get_tree)(struct fs_context *fc);
	int (*reconfigure)(struct fs_context *fc);
};

struct fs_context {
	const struct fs_context_operations *ops;
	struct mutex uapi_mutex;
	// One module reference held.
	struct file_system_type *fs_type;
	// The filesystem's parsing state; freed by ops->free.
	void *fs_private;
	// The key a per-device search compares with (a block device).
	void *sget_key;
	// The built tree's root, or the dentry a reconfiguration is for (which
	// also holds an active superblock reference).
	struct dentry *root;
	struct user_namespace *user_ns;
	struct net *net_ns;
	const struct cred *cred;
	// The messages of this request.
	struct p_log log;
	// The "source" parameter, owned.
	const char *source;
	void *security;
	// Handed to the superblock that a search creates.
	void *s_fs_info;
	unsigned int sb_flags;
	unsigned int sb_flags_mask;
	unsigned int s_iflags;
	unsigned int lsm_flags;
	enum fs_context_purpose purpose;
	enum fs_context_phase phase;
	// ops->free must run on release.
	bool need_free : 1;
	// Search and create in the initial user namespace.
	bool global : 1;
	// Made by the classic mount call.
	bool oldapi : 1;
};

// The adapter's state for types without init_fs_context.
enum legacy_fs_param {
	LEGACY_FS_UNSET_PARAMS = 0,
	LEGACY_FS_MONOLITHIC_PARAMS = 1,
	LEGACY_FS_INDIVIDUAL_PARAMS = 2,
};

struct legacy_fs_context {
	char *legacy_data;
	size_t data_size;
	enum legacy_fs_param param_type;
};

extern "C" {
[[nodiscard]] struct fs_context *fs_context_for_mount(struct file_system_type *fs_type, unsigned int sb_flags);
[[nodiscard]] struct fs_context *fs_context_for_reconfigure(struct dentry *dentry, unsigned int sb_flags,
							    unsigned int sb_flags_mask);
[[nodiscard]] struct fs_context *fs_context_for_submount(struct file_system_type *fs_type,
							 struct dentry *reference);
[[nodiscard]] struct fs_context *vfs_dup_fs_context(struct fs_context *src);
void put_fs_context(struct fs_context *fc);
void fc_drop_locked(struct fs_context *fc);
void vfs_clean_context(struct fs_context *fc);
[[nodiscard]] int finish_clean_context(struct fs_context *fc);
int parse_monolithic_mount_data(struct fs_context *fc, void *data);
int legacy_init_fs_context(struct fs_context *fc);
extern const struct fs_context_operations legacy_fs_context_ops;

int vfs_get_tree(struct fs_context *fc);
bool mount_capable(struct fs_context *fc);
int reconfigure_super(struct fs_context *fc);

enum vfs_get_super_keying {
	vfs_get_single_super = 0,
	vfs_get_single_reconf_super = 1,
	vfs_get_keyed_super = 2,
	vfs_get_independent_super = 3,
};
int vfs_get_super(struct fs_context *fc, enum vfs_get_super_keying keying,
		  int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_single_reconf(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc),
		   void *key);
int get_tree_bdev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));

int vfs_parse_fs_param_source(struct fs_context *fc, struct fs_parameter *param);
int vfs_parse_fs_param(struct fs_context *fc, struct fs_parameter *param);
int vfs_parse_fs_string(struct fs_context *fc, const char *key, const char *value, size_t v_size);
int generic_parse_monolithic(struct fs_context *fc, void *data);
struct fs_context *fs_context_for_mount(struct file_system_type *fs_type, unsigned int sb_flags);
int parse_monolithic_mount_data(struct fs_context *fc, void *data);
int vfs_get_tree(struct fs_context *fc);
void put_fs_context(struct fs_context *fc);
// Records a message in the ring, or prints it when there is none; level
// 'e' error, 'w' warning, anything else information.
void logfc(struct fc_log *log, const char *prefix, char level, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
}
#define __logfc(fc, l, fmt, ...) logfc((fc)->log.log, nullptr, l, fmt, ##__VA_ARGS__)
#define __plog(p, l, fmt, ...) logfc((p)->log, (p)->prefix, l, fmt, ##__VA_ARGS__)
#define errorf(fc, fmt, ...) __logfc(fc, 'e', fmt, ##__VA_ARGS__)
#define error_plog(p, fmt, ...) __plog(p, 'e', fmt, ##__VA_ARGS__)
#define errorfc(fc, fmt, ...) error_plog(&(fc)->log, fmt, ##__VA_ARGS__)
#define warn_plog(p, fmt, ...) __plog(p, 'w', fmt, ##__VA_ARGS__)
#define warnfc(fc, fmt, ...) warn_plog(&(fc)->log, fmt, ##__VA_ARGS__)
#define infofc(fc, fmt, ...) __plog(&(fc)->log, 'i', fmt, ##__VA_ARGS__)
#define inval_plog(p, fmt, ...) (error_plog(p, fmt, ##__VA_ARGS__), -EINVAL)
#define invalfc(fc, fmt, ...) (errorfc(fc, fmt, ##__VA_ARGS__), -EINVAL)
#define invalf(fc, fmt, ...) (errorf(fc, fmt, ##__VA_ARGS__), -EINVAL)
