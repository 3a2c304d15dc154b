/*
 * Kernel parameters: the argument parser that applies a command line to a
 * table of parameter records, the standard parameter types, and the sysfs
 * directories /sys/module/<name>/parameters of the modules built in.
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
#include <telvo/security.h>
#include <telvo/module.h>
#include <telvo/kobject.h>
#include <telvo/sysfs.h>
#include <telvo/init.h>
#include <telvo/kernel.h>
#include <telvo/completion.h>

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
	if ((kp->flags & KERNEL_PARAM_FL_HWPARAM) && security_locked_down(LOCKDOWN_MODULE_PARAMETERS))
		return false;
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

// The sysfs view: one directory per module under /sys/module.

extern "C" {
struct kset *module_kset;
int module_sysfs_initialized;
}

// One parameter's file.
struct param_attribute {
	struct module_attribute mattr;
	const struct kernel_param *param;
};

struct module_param_attrs {
	unsigned int num;
	struct attribute_group grp;
	struct param_attribute attrs[];
};

namespace {
struct param_attribute *to_param_attr(struct module_attribute *mattr)
{
	return container_of(mattr, struct param_attribute, mattr);
}

struct module_attribute *to_module_attr(struct attribute *attr)
{
	return container_of(attr, struct module_attribute, attr);
}

ssize_t param_attr_show(struct module_attribute *mattr, struct module_kobject *mk, char *buf)
{
	const struct kernel_param *kp = to_param_attr(mattr)->param;
	if (!kp->ops->get)
		return -EPERM;
	kernel_param_lock(mk->mod);
	int count = kp->ops->get(buf, kp);
	kernel_param_unlock(mk->mod);
	return count;
}

ssize_t param_attr_store(struct module_attribute *mattr, struct module_kobject *mk, const char *buf, size_t len)
{
	const struct kernel_param *kp = to_param_attr(mattr)->param;
	if (!kp->ops->set)
		return -EPERM;
	kernel_param_lock(mk->mod);
	int err = param_check_unsafe(kp) ? kp->ops->set(buf, kp) : -EPERM;
	kernel_param_unlock(mk->mod);
	return err ? err : (ssize_t)len;
}

// Adds one file to the (not yet created) "parameters" group of mk; on
// failure the caller releases what was built.
[[nodiscard]] int add_sysfs_param(struct module_kobject *mk, const struct kernel_param *kp, const char *name)
{
	if (!mk->mp) {
		mk->mp = static_cast<struct module_param_attrs *>(kzalloc(sizeof(*mk->mp), GFP_KERNEL));
		if (!mk->mp)
			return -ENOMEM;
		mk->mp->grp.name = "parameters";
		mk->mp->grp.attrs = static_cast<struct attribute **>(kzalloc(sizeof(mk->mp->grp.attrs[0]), GFP_KERNEL));
		if (!mk->mp->grp.attrs)
			return -ENOMEM;
	}
	unsigned int num = mk->mp->num;
	auto *mp = static_cast<struct module_param_attrs *>(
		krealloc(mk->mp, sizeof(*mk->mp) + sizeof(mk->mp->attrs[0]) * (num + 1), GFP_KERNEL));
	if (!mp)
		return -ENOMEM;
	mk->mp = mp;
	auto *attrs = static_cast<struct attribute **>(krealloc(mp->grp.attrs, sizeof(mp->grp.attrs[0]) * (num + 2),
								 GFP_KERNEL));
	if (!attrs)
		return -ENOMEM;
	mp->grp.attrs = attrs;

	struct param_attribute *pattr = &mp->attrs[num];
	memset(pattr, 0, sizeof(*pattr));
	pattr->param = kp;
	pattr->mattr.show = param_attr_show;
	// Fixed now: a later change of perm must not make the file writable.
	pattr->mattr.store = (kp->perm & 0222) ? param_attr_store : nullptr;
	pattr->mattr.attr.name = name;
	pattr->mattr.attr.mode = kp->perm;
	mp->num = ++num;
	// The records may have moved: point at every one anew.
	for (unsigned int i = 0; i < num; i++)
		attrs[i] = &mp->attrs[i].mattr.attr;
	attrs[num] = nullptr;
	return 0;
}

ssize_t module_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct module_attribute *attribute = to_module_attr(attr);
	if (!attribute->show)
		return -EIO;
	return attribute->show(attribute, to_module_kobject(kobj), buf);
}

ssize_t module_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t len)
{
	struct module_attribute *attribute = to_module_attr(attr);
	if (!attribute->store)
		return -EIO;
	return attribute->store(attribute, to_module_kobject(kobj), buf, len);
}

constexpr struct sysfs_ops module_sysfs_ops = { module_attr_show, module_attr_store };

int uevent_filter(const struct kobject *kobj)
{
	return get_ktype(kobj) == &module_ktype;
}

constexpr struct kset_uevent_ops module_uevent_ops = { uevent_filter, nullptr, nullptr };

void module_kobj_release(struct kobject *kobj)
{
	struct module_kobject *mk = to_module_kobject(kobj);

	if (mk->kobj_completion)
		complete(mk->kobj_completion);
}

ssize_t store_uevent(struct module_attribute *mattr, struct module_kobject *mk, const char *buffer, size_t count)
{
	(void)mattr;
	int rc = kobject_synth_uevent(&mk->kobj, buffer, count);
	return rc ? rc : (ssize_t)count;
}

constinit struct module_attribute module_uevent = { { "uevent", 0200 }, nullptr, store_uevent, nullptr, nullptr,
						    nullptr };

// The directory of a module built in, made on first use; a reference for the caller.
struct module_kobject *__init locate_module_kobject(const char *name)
{
	struct kobject *kobj = kset_find_obj(module_kset, name);
	if (kobj)
		return to_module_kobject(kobj);

	auto *mk = static_cast<struct module_kobject *>(kzalloc(sizeof(struct module_kobject), GFP_KERNEL));
	BUG_ON(!mk);
	mk->mod = nullptr;
	mk->kobj.kset = module_kset;
	int err = kobject_init_and_add(&mk->kobj, &module_ktype, nullptr, "%s", name);
	if (!err)
		err = sysfs_create_file(&mk->kobj, &module_uevent.attr);
	if (err) {
		kobject_put(&mk->kobj);
		pr_crit("Adding module '%s' to sysfs failed (%d), the system may be unstable.\n", name, err);
		return nullptr;
	}
	// The lookup above hands out a reference too.
	kobject_get(&mk->kobj);
	return mk;
}

void __init kernel_add_sysfs_param(const char *name, const struct kernel_param *kparam, unsigned int name_skip)
{
	struct module_kobject *mk = locate_module_kobject(name);
	if (!mk)
		return;
	// The group is made anew with the added file.
	if (mk->mp)
		sysfs_remove_group(&mk->kobj, &mk->mp->grp);
	int err = add_sysfs_param(mk, kparam, kparam->name + name_skip);
	BUG_ON(err);
	err = sysfs_create_group(&mk->kobj, &mk->mp->grp);
	BUG_ON(err);
	kobject_uevent(&mk->kobj, KOBJ_ADD);
	kobject_put(&mk->kobj);
}

// Core parameters go to "kernel", the others to the module before the dot.
void __init param_sysfs_builtin(void)
{
	for (const struct kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		char modname[MODULE_NAME_LEN];
		unsigned int name_len;

		if (!kp->perm)
			continue;
		const char *dot = strchr(kp->name, '.');
		if (!dot) {
			(void)strscpy(modname, "kernel", sizeof(modname));
			name_len = 0;
		} else {
			name_len = (unsigned int)(dot - kp->name) + 1;
			(void)strscpy(modname, kp->name, name_len < sizeof(modname) ? name_len : sizeof(modname));
		}
		kernel_add_sysfs_param(modname, kp, name_len);
	}
}
} // namespace

extern "C" constinit const struct kobj_type module_ktype = { module_kobj_release, &module_sysfs_ops, nullptr,
							      nullptr, nullptr, nullptr };

/*
 * TODO: the "version" files of the __modver table, and the directories of
 * loaded modules (module_param_sysfs_setup), with the loader.
 */
extern "C" int __init param_sysfs_init(void)
{
	module_kset = kset_create_and_add("module", &module_uevent_ops, nullptr);
	if (!module_kset) {
		pr_warn("%s (%d): error creating kset\n", __FILE__, __LINE__);
		return -ENOMEM;
	}
	module_sysfs_initialized = 1;
	param_sysfs_builtin();
	return 0;
}
subsys_initcall(param_sysfs_init);
