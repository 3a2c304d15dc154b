/*
 * Mount contexts.
 *
 * TODO: allocation, duplication and release of contexts (purpose,
 * credentials, namespaces) and the legacy adapter; parameters and the
 * message log are here.
 */
#include <telvo/fs_context.h>
#include <telvo/printk.h>
#include <telvo/sprintf.h>
#include <telvo/slab.h>
#include <telvo/fs.h>
#include <telvo/fs_parser.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <stdarg.h>

namespace {
// Superblock-flag keys every filesystem accepts, whatever the value type.
constinit const struct constant_table common_set_sb_flag[] = {
	{ "dirsync", SBF_DIRSYNC },   { "lazytime", SBF_LAZYTIME }, { "mand", SBF_MANDLOCK },
	{ "ro", SBF_READONLY },	      { "sync", SBF_SYNCWRITE },    {},
};

constinit const struct constant_table common_clear_sb_flag[] = {
	{ "async", SBF_SYNCWRITE }, { "nolazytime", SBF_LAZYTIME }, { "nomand", SBF_MANDLOCK },
	{ "rw", SBF_READONLY },	    {},
};

int vfs_parse_sb_flag(struct fs_context *fc, const char *key)
{
	unsigned int token;

	token = lookup_constant(common_set_sb_flag, key, 0);
	if (token) {
		fc->sb_flags |= token;
		fc->sb_flags_mask |= token;
		return 0;
	}
	token = lookup_constant(common_clear_sb_flag, key, 0);
	if (token) {
		fc->sb_flags &= ~token;
		fc->sb_flags_mask |= token;
		return 0;
	}
	return -ENOPARAM;
}
} // namespace

extern "C" int vfs_parse_fs_param_source(struct fs_context *fc, struct fs_parameter *param)
{
	if (strcmp(param->key, "source") != 0)
		return -ENOPARAM;
	if (param->type != fs_value_is_string)
		return invalf(fc, "Non-string source");
	if (fc->source)
		return invalf(fc, "Multiple sources");
	fc->source = param->string;
	param->string = nullptr;
	return 0;
}

extern "C" int vfs_parse_fs_param(struct fs_context *fc, struct fs_parameter *param)
{
	int ret;

	if (!param->key)
		return invalf(fc, "Unnamed parameter\n");
	ret = vfs_parse_sb_flag(fc, param->key);
	if (ret != -ENOPARAM)
		return ret;
	// TODO: offer it to the security module first once one exists.
	if (fc->ops && fc->ops->parse_param) {
		ret = fc->ops->parse_param(fc, param);
		if (ret != -ENOPARAM)
			return ret;
	}
	ret = vfs_parse_fs_param_source(fc, param);
	if (ret != -ENOPARAM)
		return ret;
	return invalf(fc, "%s: Unknown parameter '%s'", fc->fs_type->name, param->key);
}

extern "C" int vfs_parse_fs_string(struct fs_context *fc, const char *key, const char *value, size_t v_size)
{
	struct fs_parameter param = {};
	int ret;

	param.key = key;
	param.type = fs_value_is_flag;
	param.size = v_size;
	if (value) {
		param.string = kmemdup_nul(value, v_size, GFP_KERNEL);
		if (!param.string)
			return -ENOMEM;
		param.type = fs_value_is_string;
	}
	ret = vfs_parse_fs_param(fc, &param);
	kfree(param.string);
	return ret;
}

extern "C" int generic_parse_monolithic(struct fs_context *fc, void *data)
{
	char *options = (char *)data, *key;
	int ret = 0;

	if (!options)
		return 0;
	// TODO: let the security module take its options first once one exists.
	while ((key = strsep(&options, ",")) != nullptr) {
		if (*key) {
			size_t v_len = 0;
			char *value = strchr(key, '=');

			if (value) {
				if (value == key)
					continue;
				*value++ = 0;
				v_len = strlen(value);
			}
			ret = vfs_parse_fs_string(fc, key, value, v_len);
			if (ret < 0)
				break;
		}
	}
	return ret;
}

extern "C" void logfc(struct fc_log *log, const char *prefix, char level, const char *fmt, ...)
{
	va_list va;
	struct va_format vaf = { .fmt = fmt, .va = &va };

	va_start(va, fmt);
	if (!log) {
		const char *sep = prefix ? ": " : "";
		if (!prefix)
			prefix = "";
		switch (level) {
		case 'w':
			printk(KERN_WARNING "%s%s%pV\n", prefix, sep, &vaf);
			break;
		case 'e':
			printk(KERN_ERR "%s%s%pV\n", prefix, sep, &vaf);
			break;
		default:
			printk(KERN_NOTICE "%s%s%pV\n", prefix, sep, &vaf);
			break;
		}
	} else {
		unsigned int logsize = ARRAY_SIZE(log->buffer);
		u8 index = log->head & (logsize - 1);
		char *q = kasprintf(GFP_KERNEL, "%c %s%s%pV\n", level, prefix ? prefix : "", prefix ? ": " : "", &vaf);

		// A full ring loses its oldest message.
		if ((u8)(log->head - log->tail) == logsize) {
			if (log->need_free & (1 << index))
				kfree(log->buffer[index]);
			log->tail++;
		}
		log->buffer[index] = q ? q : (char *)"OOM: Can't store error string";
		if (q)
			log->need_free |= 1 << index;
		else
			log->need_free &= ~(1 << index);
		log->head++;
	}
	va_end(va);
}

/*
 * TODO: the context life cycle proper (purposes, credentials, the legacy
 * adapter, security data and the log) comes with mount contexts; these are
 * the least that internal mounts need, and give way to the real ones.
 */
#include <telvo/dcache.h>
#include <telvo/user_namespace.h>
#include <telvo/err.h>
#include <telvo/bug.h>

extern "C" {
__weak struct fs_context *fs_context_for_mount(struct file_system_type *fs_type, unsigned int sb_flags)
{
	auto *fc = (struct fs_context *)kzalloc(sizeof(struct fs_context), GFP_KERNEL_ACCOUNT);
	int ret;

	if (!fc)
		return (struct fs_context *)ERR_PTR(-ENOMEM);
	fc->fs_type = get_filesystem(fs_type);
	fc->sb_flags = sb_flags;
	fc->user_ns = get_user_ns(&init_user_ns);
	fc->log.prefix = fs_type->name;
	ret = fs_type->init_fs_context ? fs_type->init_fs_context(fc) : -EOPNOTSUPP;
	if (ret < 0) {
		put_fs_context(fc);
		return (struct fs_context *)ERR_PTR(ret);
	}
	return fc;
}

__weak int parse_monolithic_mount_data(struct fs_context *fc, void *data)
{
	if (fc->ops && fc->ops->parse_monolithic)
		return fc->ops->parse_monolithic(fc, data);
	return generic_parse_monolithic(fc, data);
}

__weak int vfs_get_tree(struct fs_context *fc)
{
	int error;

	if (fc->root)
		return -EBUSY;
	error = fc->ops->get_tree(fc);
	if (error < 0)
		return error;
	BUG_ON(!fc->root);
	struct super_block *sb = fc->root->d_sb;
	smp_wmb();
	sb->s_flags |= SBF_BORN;
	return 0;
}

__weak void put_fs_context(struct fs_context *fc)
{
	if (fc->root) {
		struct super_block *sb = fc->root->d_sb;
		dput(fc->root);
		fc->root = nullptr;
		deactivate_super(sb);
	}
	if (fc->ops && fc->ops->free)
		fc->ops->free(fc);
	put_user_ns(fc->user_ns);
	put_filesystem(fc->fs_type);
	kfree(fc->source);
	kfree(fc);
}
}
