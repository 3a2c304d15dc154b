#pragma once
/*
 * The state of a mount request while its parameters are parsed.
 *
 * TODO: the mount context proper (operations, parameters, source, purpose,
 * credentials, the message log and the legacy adapter); only what the
 * superblock search reads and writes is here.
 */
#include <telvo/types.h>

struct file_system_type;
struct user_namespace;
struct dentry;

struct fs_context {
	struct file_system_type *fs_type;
	// The filesystem's data; handed to the superblock that a search creates.
	void *fs_private;
	void *s_fs_info;
	// The key a per-device search compares with (a block device).
	void *sget_key;
	struct dentry *root;
	struct user_namespace *user_ns;
	// Prefix of the messages logged for this request.
	const char *log_prefix;
	unsigned int sb_flags;
	unsigned int sb_flags_mask;
	unsigned int s_iflags;
	// Search and create in the initial user namespace.
	bool global : 1;
};

extern "C" {
// Logs an error for the request: "<prefix>: <text>".
void logfc_error(struct fs_context *fc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
}
#define errorfc(fc, fmt, ...) logfc_error((fc), fmt, ##__VA_ARGS__)
#define invalfc(fc, fmt, ...) (errorfc((fc), fmt, ##__VA_ARGS__), -EINVAL)
