#pragma once
/*
 * Run-once sites: DO_ONCE(func, args...) calls func the first time the site
 * is reached and never again; afterwards the site costs one key test.
 */
#include <telvo/types.h>
#include <telvo/jump_label.h>

struct module;
// TODO: the module's own record once modules exist; built-in code has none.
#define THIS_MODULE ((struct module *)0)

extern "C" {
[[nodiscard]] bool __do_once_start(bool *done, unsigned long *flags);
void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags, struct module *mod);
[[nodiscard]] bool __do_once_sleepable_start(bool *done);
void __do_once_sleepable_done(bool *done, struct static_key_true *once_key, struct module *mod);
}

#define DO_ONCE(func, ...) ({                                                                 \
	bool ___ret = false;                                                                 \
	static bool ___done = false;                                                         \
	static DEFINE_STATIC_KEY_TRUE(___once_key);                                          \
	if (static_branch_unlikely(&___once_key)) {                                          \
		unsigned long ___flags;                                                      \
		___ret = __do_once_start(&___done, &___flags);                               \
		if (unlikely(___ret)) {                                                      \
			func(__VA_ARGS__);                                                   \
			__do_once_done(&___done, &___once_key, &___flags, THIS_MODULE);      \
		}                                                                            \
	}                                                                                    \
	___ret;                                                                              \
})

#define DO_ONCE_SLEEPABLE(func, ...) ({                                                       \
	bool ___ret = false;                                                                 \
	static bool ___done = false;                                                         \
	static DEFINE_STATIC_KEY_TRUE(___once_key);                                          \
	if (static_branch_unlikely(&___once_key)) {                                          \
		___ret = __do_once_sleepable_start(&___done);                                \
		if (unlikely(___ret)) {                                                      \
			func(__VA_ARGS__);                                                   \
			__do_once_sleepable_done(&___done, &___once_key, THIS_MODULE);       \
		}                                                                            \
	}                                                                                    \
	___ret;                                                                              \
})
