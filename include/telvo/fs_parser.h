#pragma once
// Tables of the mount parameters a filesystem accepts, and their checks.
#include <telvo/types.h>
#include <telvo/fs_context.h>

struct fs_parameter_spec;
struct fs_parse_result;
typedef int fs_param_type(struct p_log *log, const struct fs_parameter_spec *spec, struct fs_parameter *param,
			  struct fs_parse_result *result);

// A name-to-number table; ends with a row whose name is null.
struct constant_table {
	const char *name;
	int value;
};

#define FSP_NEG_WITH_NO 0x0002
#define FSP_CAN_BE_EMPTY 0x0004
#define FSP_DEPRECATED 0x0008

// One accepted parameter; a table ends with a row whose name is null.
struct fs_parameter_spec {
	const char *name;
	// Null: a pure flag, no value allowed.
	fs_param_type *type;
	u8 opt;
	unsigned short flags;
	// A constant table, or the number base for u32 (0: from the prefix).
	const void *data;
};

struct fs_parse_result {
	bool negated;
	union {
		bool boolean;
		int int_32;
		unsigned int uint_32;
		u64 uint_64;
	};
};

// A parameter handler's answer that the parameter is not its own.
#define ENOPARAM 519

extern "C" {
extern const struct constant_table bool_names[];
fs_param_type fs_param_is_bool, fs_param_is_u32, fs_param_is_s32, fs_param_is_u64, fs_param_is_enum,
	fs_param_is_string, fs_param_is_blob, fs_param_is_fd, fs_param_is_blockdev, fs_param_is_path;
int __fs_parse(struct p_log *log, const struct fs_parameter_spec *desc, struct fs_parameter *param,
	       struct fs_parse_result *result);
int lookup_constant(const struct constant_table *tbl, const char *name, int not_found);
struct path;
[[nodiscard]] int fs_lookup_param(struct fs_context *fc, struct fs_parameter *param, bool want_bdev,
				unsigned int flags, struct path *path);
}

static inline int fs_parse(struct fs_context *fc, const struct fs_parameter_spec *desc,
			   struct fs_parameter *param, struct fs_parse_result *result)
{
	return __fs_parse(&fc->log, desc, param, result);
}

#define __fsparam(TYPE, NAME, OPT, FLAGS, DATA) { .name = NAME, .type = TYPE, .opt = OPT, .flags = FLAGS, .data = DATA }
#define fsparam_flag(NAME, OPT) __fsparam(nullptr, NAME, OPT, 0, nullptr)
#define fsparam_flag_no(NAME, OPT) __fsparam(nullptr, NAME, OPT, FSP_NEG_WITH_NO, nullptr)
#define fsparam_bool(NAME, OPT) __fsparam(fs_param_is_bool, NAME, OPT, 0, nullptr)
#define fsparam_u32(NAME, OPT) __fsparam(fs_param_is_u32, NAME, OPT, 0, nullptr)
#define fsparam_u32oct(NAME, OPT) __fsparam(fs_param_is_u32, NAME, OPT, 0, (const void *)8)
#define fsparam_u32hex(NAME, OPT) __fsparam(fs_param_is_u32, NAME, OPT, 0, (const void *)16)
#define fsparam_s32(NAME, OPT) __fsparam(fs_param_is_s32, NAME, OPT, 0, nullptr)
#define fsparam_u64(NAME, OPT) __fsparam(fs_param_is_u64, NAME, OPT, 0, nullptr)
#define fsparam_enum(NAME, OPT, ARRAY) __fsparam(fs_param_is_enum, NAME, OPT, 0, ARRAY)
#define fsparam_string(NAME, OPT) __fsparam(fs_param_is_string, NAME, OPT, 0, nullptr)
#define fsparam_blob(NAME, OPT) __fsparam(fs_param_is_blob, NAME, OPT, 0, nullptr)
#define fsparam_bdev(NAME, OPT) __fsparam(fs_param_is_blockdev, NAME, OPT, 0, nullptr)
#define fsparam_path(NAME, OPT) __fsparam(fs_param_is_path, NAME, OPT, 0, nullptr)
#define fsparam_fd(NAME, OPT) __fsparam(fs_param_is_fd, NAME, OPT, 0, nullptr)
