#pragma once
// In-kernel test suites. Cases register themselves into the ".ktest_cases"
// section; the runner walks the section after start-up when the command line
// carries "ktest" (all suites) or "ktest=suite1,suite2".
//
// Console lines (one fixed format, parsed by scripts/ktest-runner.py):
//   ktest: ok <suite>.<case>
//   ktest: not ok <suite>.<case>
//   ktest: # <file>:<line>: <detail>        (failure details, before "not ok")
//   ktest: suite <suite> <n> passed, <n> failed
//   ktest: summary <n> passed, <n> failed
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/test_hooks.h>
#include <type_traits>

struct ktest {
	const char *suite;
	const char *name;
	int failures;
	// Results of the cases a KTEST_CASES runner reports itself.
	unsigned int passed, failed;
};

struct ktest_case {
	const char *suite;
	const char *name;
	void (*run)(struct ktest *test);
};

extern "C" void ktest_fail(struct ktest *test, const char *file, int line, const char *fmt, ...) __printf(4, 5);

/*
 * A suite whose cases are known only at run time (read from a file): the
 * runner function reports each with ktest_report, which prints the case
 * line and counts it; the runner itself gets no line of its own.
 */
#define KTEST_CASES(suite)                                                                \
	static void ktest_fn_##suite##_cases(struct ktest *test);                         \
	static const struct ktest_case ktest_case_##suite##_cases                         \
		__used __section(".ktest_cases") __aligned(4) = { #suite, nullptr,          \
								  ktest_fn_##suite##_cases }; \
	static void ktest_fn_##suite##_cases([[maybe_unused]] struct ktest *test)
void ktest_report(struct ktest *test, const char *name, bool ok);
// Lines of the kernel log that hold needle.
int ktest_log_count(const char *needle);

#define KTEST(suite, name)                                                              \
	static void ktest_fn_##suite##_##name(struct ktest *test);                      \
	static const struct ktest_case ktest_case_##suite##_##name                      \
		__used __section(".ktest_cases") __aligned(4) = { #suite, #name,         \
								  ktest_fn_##suite##_##name }; \
	static void ktest_fn_##suite##_##name([[maybe_unused]] struct ktest *test)

// Values are printed in hex and decimal; pointers without sign extension.
template <typename T> static inline unsigned long long ktest_bits(T v)
{
	if constexpr (std::is_pointer_v<T>)
		return (unsigned long long)(uintptr_t)v;
	else
		return (unsigned long long)v;
}

#define KTEST_CMP_(a, op, b, on_fail)                                                   \
	do {                                                                            \
		const auto ktest_a_ = (a);                                              \
		const auto ktest_b_ = (b);                                              \
		if (!(ktest_a_ op ktest_b_)) {                                          \
			ktest_fail(test, __FILE__, __LINE__,                            \
				   "%s " #op " %s: 0x%llx (%lld) vs 0x%llx (%lld)", #a, #b,  \
				   ktest_bits(ktest_a_), (long long)ktest_bits(ktest_a_), \
				   ktest_bits(ktest_b_), (long long)ktest_bits(ktest_b_)); \
			on_fail;                                                        \
		}                                                                       \
	} while (0)

#define KEXPECT_EQ(a, b) KTEST_CMP_(a, ==, b, (void)0)
#define KEXPECT_NE(a, b) KTEST_CMP_(a, !=, b, (void)0)
#define KEXPECT_LT(a, b) KTEST_CMP_(a, <, b, (void)0)
#define KEXPECT_LE(a, b) KTEST_CMP_(a, <=, b, (void)0)
#define KEXPECT_GT(a, b) KTEST_CMP_(a, >, b, (void)0)
#define KEXPECT_GE(a, b) KTEST_CMP_(a, >=, b, (void)0)
#define KASSERT_EQ(a, b) KTEST_CMP_(a, ==, b, return)
#define KASSERT_NE(a, b) KTEST_CMP_(a, !=, b, return)

#define KEXPECT_TRUE(c)                                                                 \
	do {                                                                            \
		if (!(c))                                                               \
			ktest_fail(test, __FILE__, __LINE__, "expected true: %s", #c);  \
	} while (0)
#define KEXPECT_FALSE(c)                                                                \
	do {                                                                            \
		if (c)                                                                  \
			ktest_fail(test, __FILE__, __LINE__, "expected false: %s", #c); \
	} while (0)
#define KASSERT_TRUE(c)                                                                 \
	do {                                                                            \
		if (!(c)) {                                                             \
			ktest_fail(test, __FILE__, __LINE__, "expected true: %s", #c);  \
			return;                                                         \
		}                                                                       \
	} while (0)
#define KEXPECT_STREQ(a, b)                                                             \
	do {                                                                            \
		const char *ktest_sa_ = (a), *ktest_sb_ = (b);                          \
		if (!ktest_sa_ || !ktest_sb_ || __builtin_strcmp(ktest_sa_, ktest_sb_))  \
			ktest_fail(test, __FILE__, __LINE__, "%s == %s: \"%s\" vs \"%s\"", \
				   #a, #b, ktest_sa_ ? ktest_sa_ : "(null)",             \
				   ktest_sb_ ? ktest_sb_ : "(null)");                     \
	} while (0)

/*
 * Starts a kernel thread and holds a reference on it for the caller. After
 * kthread_run the thread may already have ended and its record been freed,
 * so a reference taken then is too late.
 */
#define ktest_thread_run_held(fn, data, ...)                                            \
	({                                                                              \
		struct task_struct *ktest_k_ = kthread_create(fn, data, __VA_ARGS__);  \
		if (!IS_ERR(ktest_k_)) {                                                \
			get_task_struct(ktest_k_);                                      \
			wake_up_process(ktest_k_);                                      \
		}                                                                       \
		ktest_k_;                                                               \
	})
