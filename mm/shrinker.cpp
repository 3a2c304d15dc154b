/*
 * The registry of shrinkers.
 *
 * TODO: reclaim that calls the registered shrinkers (subsystem 29); until
 * then they are only recorded.
 */
#include <telvo/shrinker.h>
#include <telvo/mutex.h>
#include <telvo/idr.h>
#include <telvo/slab.h>
#include <telvo/sprintf.h>
#include <telvo/string.h>
#include <telvo/bug.h>
#include <telvo/errno.h>
#include <stdarg.h>

namespace {
constinit LIST_HEAD(shrinker_list);
constinit DEFINE_MUTEX(shrinker_mutex);
constinit DEFINE_IDA(shrinker_ida);

int prealloc_va(struct shrinker *shrinker, const char *fmt, va_list ap)
{
	shrinker->name = kvasprintf_const(GFP_KERNEL, fmt, ap);
	if (!shrinker->name)
		return -ENOMEM;
	shrinker->id = -1;
	if (shrinker->flags & SHRINKER_MEMCG_AWARE) {
		int id = ida_alloc(&shrinker_ida, GFP_KERNEL);
		if (id < 0) {
			kfree_const(shrinker->name);
			shrinker->name = nullptr;
			return -ENOMEM;
		}
		shrinker->id = id;
	}
	INIT_LIST_HEAD(&shrinker->list);
	return 0;
}
} // namespace

extern "C" {
int prealloc_shrinker(struct shrinker *shrinker, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = prealloc_va(shrinker, fmt, ap);
	va_end(ap);
	return ret;
}

void register_shrinker_prepared(struct shrinker *shrinker)
{
	Guard<mutex> guard(&shrinker_mutex);
	list_add_tail(&shrinker->list, &shrinker_list);
	shrinker->flags |= SHRINKER_REGISTERED;
}

int register_shrinker(struct shrinker *shrinker, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = prealloc_va(shrinker, fmt, ap);
	va_end(ap);
	if (ret)
		return ret;
	register_shrinker_prepared(shrinker);
	return 0;
}

void unregister_shrinker(struct shrinker *shrinker)
{
	{
		Guard<mutex> guard(&shrinker_mutex);
		if (!(shrinker->flags & SHRINKER_REGISTERED))
			return;
		list_del_init(&shrinker->list);
		shrinker->flags &= ~SHRINKER_REGISTERED;
	}
	free_prealloced_shrinker(shrinker);
}

void free_prealloced_shrinker(struct shrinker *shrinker)
{
	kfree_const(shrinker->name);
	shrinker->name = nullptr;
	if (shrinker->id >= 0) {
		ida_free(&shrinker_ida, shrinker->id);
		shrinker->id = -1;
	}
}
}
