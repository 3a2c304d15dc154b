#pragma once
// Reports of broken assumptions: warnings continue, BUG stops.
#include <telvo/compiler.h>

#define TAINT_WARN 9

extern "C" {
void warn_slowpath_fmt(const char *file, int line, unsigned taint, const char *fmt, ...) __printf(4, 5);
__noreturn void panic(const char *fmt, ...) __printf(1, 2);
__noreturn void __bug(const char *file, int line);
}

#define BUG() __bug(__FILE__, __LINE__)
#define BUG_ON(cond) do { if (unlikely(cond)) BUG(); } while (0)

#define WARN(cond, fmt, ...) ({                                                          \
	bool __ret_warn = !!(cond);                                                       \
	if (unlikely(__ret_warn))                                                         \
		warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, fmt, ##__VA_ARGS__);    \
	unlikely(__ret_warn);                                                             \
})
#define WARN_ON(cond) WARN(cond, nullptr)
#define WARN_ONCE(cond, fmt, ...) ({                                                     \
	static bool __warned;                                                             \
	bool __ret_once = !!(cond);                                                       \
	if (unlikely(__ret_once) && !__warned) {                                          \
		__warned = true;                                                          \
		warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, fmt, ##__VA_ARGS__);    \
	}                                                                                 \
	unlikely(__ret_once);                                                             \
})
#define WARN_ON_ONCE(cond) WARN_ONCE(cond, nullptr)
