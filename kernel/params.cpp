/*
 * Kernel parameters: the argument parser that applies a command line to a
 * table of parameter records, and the standard parameter types.
 * TODO: the sysfs directories of built-in modules and their parameters.
 */
#include <telvo/moduleparam.h>
#include <telvo/cmdline.h>
#include <telvo/string.h>
#include <telvo/kstrtox.h>
#include <telvo/sprintf.h>
#include <telvo/printk.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/irqflags.h>
#include <telvo/mutex.h>
#include <telvo/spinlock.h>
#include <telvo/list.h>
#include <telvo/slab.h>
#include <telvo/panic.h>
#include <telvo/bug.h>

namespace {
constexpr size_t PAGE_BUF = 4096;
constexpr size_t MAX_CHARP = 1024;

constinit DEFINE_MUTEX(param_lock);

// A string that param_set_charp allocated (others point into the command line).
struct kmalloced_param {
	struct list_head list;
	char val[];
};
constinit struct list_head kmalloced_params = LIST_HEAD_INIT(kmalloced_params);
constinit DEFINE_SPINLOCK(kmalloced_params_lock);

char dash2underscore(char c) { return c == '-' ? '_' : c; }

void *kmalloc_parameter(size_t size)
{
	auto *p = static_cast<struct kmalloced_param *>(kmalloc(sizeof(struct kmalloced_param) + size, GFP_KERNEL));
	if (!p)
		return nullptr;
	Guard<spinlock_t> guard(&kmalloced_params_lock);
	list_add(&p->list, &kmalloced_params);
	return p->val;
}

// Frees the string if this layer allocated it.
void maybe_kfree_parameter(void *param)
{
	struct kmalloced_param *p, *found = nullptr;
	{
		Guard<spinlock_t> guard(&kmalloced_params_lock);
		list_for_each_entry(p, &kmalloced_params, list) {
			if (p->val == param) {
				list_del(&p->list);
				found = p;
				break;
			}
		}
	}
	kfree(found);
}

bool param_check_unsafe(const struct kernel_param *kp)
{
	// TODO: refuse HWPARAM parameters under lockdown once the security
	// framework reports it; nothing locks the kernel down yet.
	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		pr_notice("Setting dangerous option %s - tainting kernel\n", kp->name);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	}
	return true;
}

int parse_one(char *param, char *val, const char *doing, const struct kernel_param *params, unsigned num_params,
	      s16 min_level, s16 max_level, void *arg,
	      int (*handle_unknown)(char *param, char *val, const char *doing, void *arg))
{
	for (unsigned i = 0; i < num_params; i++) {
		const struct kernel_param *kp = &params[i];
		if (!parameq(param, kp->name))
			continue;
		if (kp->level < min_level || kp->level > max_level)
			return 0;
		// A bare name only for types that allow it.
		if (!val && !(kp->ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
			return -EINVAL;
		pr_debug("handling %s with %p\n", param, (void *)kp->ops->set);
		kernel_param_lock(kp->mod);
		int err = param_check_unsafe(kp) ? kp->ops->set(val, kp) : -EPERM;
		kernel_param_unlock(kp->mod);
		return err;
	}
	if (handle_unknown) {
		pr_debug("doing %s: %s='%s'\n", doing, param, val);
		return handle_unknown(param, val, doing, arg);
	}
	pr_debug("Unknown argument '%s'\n", param);
	return -ENOENT;
}

template <typename T, typename Parse>
int set_number(const char *val, const struct kernel_param *kp, Parse parse)
{
	T v;
	int ret = parse(val, 0, &v);
	if (ret)
		return ret;
	*static_cast<T *>(kp->arg) = v;
	return 0;
}
} // namespace

extern "C" bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	return true;
}

extern "C" bool parameq(const char *a, const char *b)
{
	return parameqn(a, b, strlen(a) + 1);
}

// Held across calls by the caller, so the pair is not checked here.
extern "C" void kernel_param_lock(struct module *mod) __no_thread_safety_analysis
{
	// TODO: a module's own lock once modules load.
	(void)mod;
	mutex_lock(&param_lock);
}

extern "C" void kernel_param_unlock(struct module *mod) __no_thread_safety_analysis
{
	(void)mod;
	mutex_unlock(&param_lock);
}

extern "C" char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned num,
			    s16 min_level, s16 max_level, void *arg,
			    int (*unknown)(char *param, char *val, const char *doing, void *arg))
{
	char *param, *val, *err = nullptr;

	args = skip_spaces(args);
	if (*args)
		pr_debug("doing %s, parsing ARGS: '%s'\n", doing, args);

	while (*args) {
		args = next_arg(args, &param, &val);
		// "--" ends the options: the rest belongs to the caller.
		if (!val && strcmp(param, "--") == 0)
			return err ?: args;
		bool irq_was_disabled = irqs_disabled();
		int ret = parse_one(param, val, doing, params, num, min_level, max_level, arg, unknown);
		if (irq_was_disabled && !irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!\n", doing, param);

		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ?: "", param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ?: "", param);
			break;
		}
		err = static_cast<char *>(ERR_PTR(ret));
	}
	return err;
}

// Integer types: automatic base; errors of the kstrto family.
#define STANDARD_PARAM_DEF(name, type, format, parse)                                                         \
	extern "C" int param_set_##name(const char *val, const struct kernel_param *kp)                       \
	{                                                                                                     \
		return set_number<type>(val, kp, parse);                                                      \
	}                                                                                                     \
	extern "C" int param_get_##name(char *buffer, const struct kernel_param *kp)                          \
	{                                                                                                     \
		return scnprintf(buffer, PAGE_BUF, format "\n", *static_cast<type *>(kp->arg));               \
	}                                                                                                     \
	extern "C" constinit const struct kernel_param_ops param_ops_##name = { 0, param_set_##name,          \
										 param_get_##name, nullptr }

STANDARD_PARAM_DEF(byte, unsigned char, "%hhu", kstrtou8);
STANDARD_PARAM_DEF(short, short, "%hi", kstrtos16);
STANDARD_PARAM_DEF(ushort, unsigned short, "%hu", kstrtou16);
STANDARD_PARAM_DEF(int, int, "%i", kstrtoint);
STANDARD_PARAM_DEF(uint, unsigned int, "%u", kstrtouint);
STANDARD_PARAM_DEF(long, long, "%li", _kstrtol);
STANDARD_PARAM_DEF(ulong, unsigned long, "%lu", _kstrtoul);
STANDARD_PARAM_DEF(ullong, unsigned long long, "%llu", kstrtoull);
STANDARD_PARAM_DEF(hexint, unsigned int, "%#08x", kstrtouint);

extern "C" int param_set_uint_minmax(const char *val, const struct kernel_param *kp, unsigned int min,
				     unsigned int max)
{
	unsigned int num;
	if (!val)
		return -EINVAL;
	int ret = kstrtouint(val, 0, &num);
	if (ret)
		return ret;
	if (num < min || num > max)
		return -EINVAL;
	*static_cast<unsigned int *>(kp->arg) = num;
	return 0;
}

extern "C" int param_set_charp(const char *val, const struct kernel_param *kp)
{
	// The parser refuses a bare charp name; a value is always there.
	if (strnlen(val, MAX_CHARP + 1) > MAX_CHARP) {
		pr_err("%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}
	char **slot = static_cast<char **>(kp->arg);
	maybe_kfree_parameter(*slot);
	// Before the slab allocator the command line is kept for good: point into it.
	if (slab_is_available()) {
		*slot = static_cast<char *>(kmalloc_parameter(strlen(val) + 1));
		if (!*slot)
			return -ENOMEM;
		strcpy(*slot, val);
	} else {
		*slot = const_cast<char *>(val);
	}
	return 0;
}

extern "C" int param_get_charp(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_BUF, "%s\n", *static_cast<char **>(kp->arg));
}

extern "C" void param_free_charp(void *arg)
{
	maybe_kfree_parameter(*static_cast<char **>(arg));
}

extern "C" constinit const struct kernel_param_ops param_ops_charp = { 0, param_set_charp, param_get_charp,
									param_free_charp };

extern "C" int param_set_copystring(const char *val, const struct kernel_param *kp)
{
	const struct kparam_string *kps = kp->str;
	if (strlen(val) + 1 > kps->maxlen) {
		pr_err("%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	strcpy(kps->string, val);
	return 0;
}

extern "C" int param_get_string(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_BUF, "%s\n", kp->str->string);
}

extern "C" constinit const struct kernel_param_ops param_ops_string = { 0, param_set_copystring,
									 param_get_string, nullptr };

extern "C" int param_set_bool(const char *val, const struct kernel_param *kp)
{
	// A bare name means true.
	if (!val)
		val = "1";
	return kstrtobool(val, static_cast<bool *>(kp->arg));
}

extern "C" int param_get_bool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *static_cast<bool *>(kp->arg) ? 'Y' : 'N');
}

extern "C" constinit const struct kernel_param_ops param_ops_bool = { KERNEL_PARAM_OPS_FL_NOARG, param_set_bool,
								       param_get_bool, nullptr };

extern "C" int param_set_bool_enable_only(const char *val, const struct kernel_param *kp)
{
	bool *stored = static_cast<bool *>(kp->arg);
	bool new_value;
	struct kernel_param dummy = *kp;
	dummy.arg = &new_value;
	int err = param_set_bool(val, &dummy);
	if (err)
		return err;
	// Once on, it stays on.
	if (!new_value && *stored)
		return -EROFS;
	if (new_value)
		*stored = true;
	return 0;
}

extern "C" constinit const struct kernel_param_ops param_ops_bool_enable_only = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bool_enable_only, param_get_bool, nullptr
};

extern "C" int param_set_invbool(const char *val, const struct kernel_param *kp)
{
	bool boolval;
	struct kernel_param dummy = *kp;
	dummy.arg = &boolval;
	int ret = param_set_bool(val, &dummy);
	if (ret == 0)
		*static_cast<bool *>(kp->arg) = !boolval;
	return ret;
}

extern "C" int param_get_invbool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *static_cast<bool *>(kp->arg) ? 'N' : 'Y');
}

extern "C" constinit const struct kernel_param_ops param_ops_invbool = { 0, param_set_invbool, param_get_invbool,
									  nullptr };

extern "C" int param_set_bint(const char *val, const struct kernel_param *kp)
{
	bool v;
	struct kernel_param boolkp = *kp;
	boolkp.arg = &v;
	int ret = param_set_bool(val, &boolkp);
	if (ret == 0)
		*static_cast<int *>(kp->arg) = v;
	return ret;
}

extern "C" constinit const struct kernel_param_ops param_ops_bint = { KERNEL_PARAM_OPS_FL_NOARG, param_set_bint,
								       param_get_int, nullptr };

namespace {
int param_array(struct module *mod, const char *name, const char *val, unsigned int min, unsigned int max,
		void *elem, unsigned int elemsize, int (*set)(const char *, const struct kernel_param *kp), s16 level,
		unsigned int *num)
{
	struct kernel_param kp = {};
	kp.name = name;
	kp.mod = mod;
	kp.level = (s8)level;
	kp.arg = elem;
	*num = 0;
	// Elements are cut in place at each comma.
	char *p = const_cast<char *>(val);
	bool more;
	do {
		if (*num == max) {
			pr_err("%s: can only take %i arguments\n", name, max);
			return -EINVAL;
		}
		size_t len = strcspn(p, ",");
		more = p[len] == ',';
		p[len] = 0;
		WARN_ON(!mutex_is_locked(&param_lock));
		int ret = set(p, &kp);
		if (ret != 0)
			return ret;
		kp.arg = static_cast<char *>(kp.arg) + elemsize;
		p += len + 1;
		(*num)++;
	} while (more);

	if (*num < min) {
		pr_err("%s: needs at least %i arguments\n", name, min);
		return -EINVAL;
	}
	return 0;
}

int param_array_set(const char *val, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	unsigned int temp_num;
	if (!val)
		return -EINVAL;
	return param_array(kp->mod, kp->name, val, 1, arr->max, arr->elem, arr->elemsize, arr->ops->set, kp->level,
			   arr->num ?: &temp_num);
}

int param_array_get(char *buffer, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	struct kernel_param p = *kp;
	int off = 0;
	unsigned int n = arr->num ? *arr->num : arr->max;

	for (unsigned int i = 0; i < n; i++) {
		// Each element's newline becomes the separator.
		if (i)
			buffer[off - 1] = ',';
		p.arg = static_cast<char *>(arr->elem) + arr->elemsize * i;
		WARN_ON(!mutex_is_locked(&param_lock));
		int ret = arr->ops->get(buffer + off, &p);
		if (ret < 0)
			return ret;
		off += ret;
	}
	buffer[off] = 0;
	return off;
}

void param_array_free(void *arg)
{
	const struct kparam_array *arr = static_cast<const struct kparam_array *>(arg);
	if (!arr->ops->free)
		return;
	unsigned int n = arr->num ? *arr->num : arr->max;
	for (unsigned int i = 0; i < n; i++)
		arr->ops->free(static_cast<char *>(arr->elem) + arr->elemsize * i);
}
} // namespace

extern "C" constinit const struct kernel_param_ops param_array_ops = { 0, param_array_set, param_array_get,
									param_array_free };

extern "C" void destroy_params(const struct kernel_param *params, unsigned num)
{
	for (unsigned i = 0; i < num; i++)
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
}
