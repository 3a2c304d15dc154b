/*
 * Mount option text from user space: whole option strings through
 * generic_parse_monolithic, or one key[=value] per line through
 * vfs_parse_fs_string, into a context of a type with a parameter table
 * using every validator, or of a type without contexts (the legacy
 * adapter). The text sits in an exactly sized buffer, so a read past it is
 * caught by AddressSanitizer; every failure must be a plain error number.
 */
#include "fuzz_target.h"
#include <telvo/fs.h>
#include <telvo/fs_context.h>
#include <telvo/fs_parser.h>
#include <telvo/slab.h>
#include <telvo/err.h>
#include <telvo/errno.h>

// The rest of the filesystem core is not linked here: a context that never
// gets a tree needs only its type references.
extern "C" {
__attribute__((weak)) struct file_system_type *get_filesystem(struct file_system_type *fs) { return fs; }
__attribute__((weak)) void put_filesystem(struct file_system_type *fs) {}
__attribute__((weak)) void dput(struct dentry *dentry) { abort(); }
__attribute__((weak)) void deactivate_super(struct super_block *sb) { abort(); }
__attribute__((weak)) void deactivate_locked_super(struct super_block *sb) { abort(); }
// No path walk either: path-valued parameters find nothing.
__attribute__((weak)) struct filename *getname_kernel(const char *filename)
{
	return (struct filename *)ERR_PTR(-ENOENT);
}
__attribute__((weak)) int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path,
					  struct path *root)
{
	return -ENOENT;
}
__attribute__((weak)) void putname(struct filename *name) {}
}

namespace {

enum { Opt_flag, Opt_neg, Opt_bool, Opt_oct, Opt_u32, Opt_s32, Opt_u64, Opt_enum, Opt_string, Opt_empty, Opt_fd, Opt_old };

constinit const struct constant_table modes[] = { { "fast", 1 }, { "safe", 2 }, {} };

// Not constinit: the octal row stores its base as a pointer.
const struct fs_parameter_spec spec[] = {
	fsparam_flag("plain", Opt_flag),
	fsparam_flag_no("acl", Opt_neg),
	fsparam_bool("sync", Opt_bool),
	fsparam_u32oct("mode", Opt_oct),
	fsparam_u32("size", Opt_u32),
	fsparam_s32("shift", Opt_s32),
	fsparam_u64("max", Opt_u64),
	fsparam_enum("policy", Opt_enum, modes),
	fsparam_string("name", Opt_string),
	__fsparam(fs_param_is_string, "label", Opt_empty, FSP_CAN_BE_EMPTY, nullptr),
	fsparam_fd("fd", Opt_fd),
	__fsparam(fs_param_is_u32, "old", Opt_old, FSP_DEPRECATED, nullptr),
	{},
};

int table_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct fs_parse_result result;
	int opt = fs_parse(fc, spec, param, &result);
	if (opt < 0)
		return opt;
	if (opt > Opt_old)
		abort();
	return 0;
}

constinit const struct fs_context_operations table_ops = { .parse_param = table_parse_param };

int table_init(struct fs_context *fc)
{
	fc->ops = &table_ops;
	return 0;
}

struct file_system_type table_type = { .name = "fuzzfs", .init_fs_context = table_init };
struct file_system_type legacy_type = { .name = "legacyfs" };

void check(int ret)
{
	// -519 is internal and never leaves the context code.
	if (ret > 0 || ret < -4095 || ret == -ENOPARAM)
		abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!size)
		return 0;
	uint8_t mode = data[0];
	data++;
	size--;

	struct fs_context *fc = fs_context_for_mount(mode & 1 ? &legacy_type : &table_type, 0);
	if (IS_ERR(fc))
		abort();
	// The message ring of a context exposed to user space.
	fc->log.log = (struct fc_log *)kzalloc(sizeof(struct fc_log), GFP_KERNEL);
	refcount_set(&fc->log.log->usage, 1);

	char *text = (char *)malloc(size + 1);
	memcpy(text, data, size);
	text[size] = 0;
	if (mode & 2) {
		// One parameter a line: key, or key=value; a string parameter's
		// size is its text's length, as user space hands texts in.
		size_t start = 0;
		while (start <= size) {
			const uint8_t *nl = (const uint8_t *)memchr(data + start, '\n', size - start);
			size_t end = nl ? (size_t)(nl - data) : size;
			std::string key((const char *)data + start, end - start);
			size_t eq = key.find('=');
			int ret;
			if (eq == std::string::npos) {
				ret = vfs_parse_fs_string(fc, key.c_str(), nullptr, 0);
			} else {
				std::string value = key.substr(eq + 1);
				value.resize(strlen(value.c_str()));
				key.resize(eq);
				char *v = (char *)malloc(value.size() ? value.size() : 1);
				memcpy(v, value.data(), value.size());
				ret = vfs_parse_fs_string(fc, key.c_str(), v, value.size());
				free(v);
			}
			check(ret);
			start = end + 1;
		}
	} else {
		check(parse_monolithic_mount_data(fc, text));
	}
	if (mode & 1) {
		struct legacy_fs_context *ctx = (struct legacy_fs_context *)fc->fs_private;
		// The gathered text is terminated and fits its page.
		if (ctx->param_type == LEGACY_FS_INDIVIDUAL_PARAMS &&
		    (ctx->data_size >= 4096 || strlen(ctx->legacy_data) != ctx->data_size))
			abort();
	}
	put_fs_context(fc);
	free(text);
	return 0;
}
