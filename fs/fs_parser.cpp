// The mount-parameter parser: rows found by key, values checked and
// converted by the row's validator.
#include <telvo/fs_parser.h>
#include <telvo/kstrtox.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/fs.h>
#include <telvo/fs_context.h>
#include <telvo/namei.h>
#include <telvo/path.h>
#include <telvo/dcache.h>
#include <telvo/stat.h>

namespace {
// Number validators accept an empty value only with FSP_CAN_BE_EMPTY.
bool empty_allowed(const struct fs_parameter_spec *p, const struct fs_parameter *param)
{
	return (p->flags & FSP_CAN_BE_EMPTY) && param->type == fs_value_is_string && !*param->string;
}

int fs_param_bad_value(struct p_log *log, struct fs_parameter *param)
{
	return inval_plog(log, "Bad value for '%s'", param->key);
}

bool is_flag(const struct fs_parameter_spec *p)
{
	return p->type == nullptr;
}

const struct fs_parameter_spec *fs_lookup_key(const struct fs_parameter_spec *desc, struct fs_parameter *param,
					      bool *negated)
{
	const struct fs_parameter_spec *p, *other = nullptr;
	const char *name = param->key;
	bool want_flag = param->type == fs_value_is_flag;

	*negated = false;
	for (p = desc; p->name; p++) {
		if (strcmp(p->name, name) != 0)
			continue;
		if (likely(is_flag(p) == want_flag))
			return p;
		other = p;
	}
	if (want_flag && name[0] == 'n' && name[1] == 'o' && name[2]) {
		for (p = desc; p->name; p++) {
			if (strcmp(p->name, name + 2) != 0)
				continue;
			if (!(p->flags & FSP_NEG_WITH_NO))
				continue;
			*negated = true;
			return p;
		}
	}
	return other;
}
} // namespace

extern "C" {
constinit const struct constant_table bool_names[] = {
	{ "0", false }, { "1", true }, { "false", false }, { "no", false }, { "true", true }, { "yes", true }, {},
};

int lookup_constant(const struct constant_table *tbl, const char *name, int not_found)
{
	for (const struct constant_table *p = tbl; p->name; p++)
		if (strcmp(name, p->name) == 0)
			return p->value;
	return not_found;
}

int __fs_parse(struct p_log *log, const struct fs_parameter_spec *desc, struct fs_parameter *param,
	       struct fs_parse_result *result)
{
	const struct fs_parameter_spec *p;

	result->uint_64 = 0;
	p = fs_lookup_key(desc, param, &result->negated);
	if (!p)
		return -ENOPARAM;

	if (p->flags & FSP_DEPRECATED)
		warn_plog(log, "Deprecated parameter '%s'", param->key);

	if (is_flag(p)) {
		if (param->type != fs_value_is_flag)
			return inval_plog(log, "Unexpected value for '%s'", param->key);
		result->boolean = !result->negated;
	} else {
		int ret = p->type(log, p, param, result);
		if (ret)
			return ret;
	}
	return p->opt;
}

int fs_param_is_bool(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		     struct fs_parse_result *result)
{
	int b;
	if (param->type != fs_value_is_string)
		return fs_param_bad_value(log, param);
	if (!*param->string && (p->flags & FSP_CAN_BE_EMPTY))
		return 0;
	b = lookup_constant(bool_names, param->string, -1);
	if (b == -1)
		return fs_param_bad_value(log, param);
	result->boolean = b;
	return 0;
}

int fs_param_is_u32(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		    struct fs_parse_result *result)
{
	int base = (int)(unsigned long)p->data;
	if (param->type != fs_value_is_string)
		return fs_param_bad_value(log, param);
	if (empty_allowed(p, param))
		return 0;
	if (kstrtouint(param->string, base, &result->uint_32) < 0)
		return fs_param_bad_value(log, param);
	return 0;
}

int fs_param_is_s32(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		    struct fs_parse_result *result)
{
	if (param->type != fs_value_is_string)
		return fs_param_bad_value(log, param);
	if (empty_allowed(p, param))
		return 0;
	if (kstrtoint(param->string, 0, &result->int_32) < 0)
		return fs_param_bad_value(log, param);
	return 0;
}

int fs_param_is_u64(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		    struct fs_parse_result *result)
{
	unsigned long long v;
	if (param->type != fs_value_is_string)
		return fs_param_bad_value(log, param);
	if (empty_allowed(p, param))
		return 0;
	if (kstrtoull(param->string, 0, &v) < 0)
		return fs_param_bad_value(log, param);
	result->uint_64 = v;
	return 0;
}

int fs_param_is_enum(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		     struct fs_parse_result *result)
{
	const struct constant_table *c;
	if (param->type != fs_value_is_string)
		return fs_param_bad_value(log, param);
	if (empty_allowed(p, param))
		return 0;
	for (c = (const struct constant_table *)p->data; c->name; c++) {
		if (strcmp(c->name, param->string) == 0) {
			result->uint_32 = c->value;
			return 0;
		}
	}
	return fs_param_bad_value(log, param);
}

int fs_param_is_string(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		       struct fs_parse_result *result)
{
	if (param->type != fs_value_is_string || (!*param->string && !(p->flags & FSP_CAN_BE_EMPTY)))
		return fs_param_bad_value(log, param);
	return 0;
}

int fs_param_is_blob(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		     struct fs_parse_result *result)
{
	if (param->type != fs_value_is_blob)
		return fs_param_bad_value(log, param);
	return 0;
}

int fs_param_is_fd(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		   struct fs_parse_result *result)
{
	switch (param->type) {
	case fs_value_is_string:
		if (!*param->string || kstrtouint(param->string, 0, &result->uint_32) < 0)
			break;
		if (result->uint_32 <= 0x7fffffffu)
			return 0;
		break;
	case fs_value_is_file:
		result->uint_32 = param->dirfd;
		if (param->dirfd >= 0)
			return 0;
		break;
	default:
		break;
	}
	return fs_param_bad_value(log, param);
}

int fs_param_is_blockdev(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
			 struct fs_parse_result *result)
{
	return 0;
}

int fs_param_is_path(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		     struct fs_parse_result *result)
{
	return 0;
}
}

// Resolves a path-valued parameter. A string names a path relative to the
// caller's working directory: its dirfd field is not set by the string
// parsers, so it must not be taken for a descriptor.
extern "C" int fs_lookup_param(struct fs_context *fc, struct fs_parameter *param, bool want_bdev,
			       unsigned int flags, struct path *path)
{
	struct filename *f;
	bool put_f;
	int dfd;

	switch (param->type) {
	case fs_value_is_string:
		f = getname_kernel(param->string);
		if (IS_ERR(f))
			return PTR_ERR(f);
		put_f = true;
		dfd = AT_FDCWD;
		break;
	case fs_value_is_filename:
		f = param->name;
		put_f = false;
		dfd = param->dirfd;
		break;
	default:
		return invalf(fc, "%s: not usable as path", param->key);
	}

	int ret = filename_lookup(dfd, f, flags, path, nullptr);
	if (ret < 0) {
		errorf(fc, "%s: Lookup failure for '%s'", param->key, f->name);
		goto out;
	}
	if (want_bdev && !S_ISBLK(d_inode(path->dentry)->i_mode)) {
		path_put(path);
		path->dentry = nullptr;
		path->mnt = nullptr;
		errorf(fc, "%s: Non-blockdev passed as '%s'", param->key, f->name);
		ret = -ENOTBLK;
	}
out:
	if (put_f)
		putname(f);
	return ret;
}
