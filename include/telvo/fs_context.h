#pragma once
/*
 * The state of a mount request while its parameters are parsed.
 *
 * TODO: the mount context proper (operations, parameters, source, purpose,
 * credentials, the message log and the legacy adapter); only what the
 * superblock search reads and writes is here.
 */
#include <telvo/types.h>
#include <telvo/refcount.h>

struct file_system_type;
struct user_namespace;
struct dentry;
struct module;
struct filename;
struct file;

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
	struct file_system_type *fs_type;
	// The filesystem's data; handed to the superblock that a search creates.
	void *fs_private;
	void *s_fs_info;
	// The key a per-device search compares with (a block device).
	void *sget_key;
	struct dentry *root;
	struct user_namespace *user_ns;
	// The messages of this request.
	struct p_log log;
	// The "source" parameter, owned.
	const char *source;
	unsigned int sb_flags;
	unsigned int sb_flags_mask;
	unsigned int s_iflags;
	// Search and create in the initial user namespace.
	bool global : 1;
};

extern "C" {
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
