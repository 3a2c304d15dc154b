#pragma once
/*
 * Start-up registration: boot options (the setup table) and initcalls (one
 * array of function pointers per level). Both live in start-up memory.
 */
#include <telvo/compiler.h>
#include <telvo/types.h>

typedef int (*initcall_t)(void);

// One boot option. Ordinary options that take a value end in "=".
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct obs_kernel_param) == 12, "layout of the setup table");
#endif

#define __setup_param(str, unique_id, fn, early)                                                              \
	static const char __setup_str_##unique_id[] __section(".init.rodata") __aligned(1) = str;             \
	[[maybe_unused]] static const struct obs_kernel_param __setup_##unique_id __used                         \
		__section("init_setup") __aligned(__alignof__(struct obs_kernel_param)) = {                     \
			__setup_str_##unique_id, fn, early                                                     \
		}

// An ordinary option: handled by the main pass; returns 1 when it takes the word.
#define __setup(str, fn) __setup_param(str, fn, fn, 0)
// An early option: handled before the allocators exist; non-zero means malformed.
#define early_param(str, fn) __setup_param(str, fn##_early, fn, 1)

/*
 * Initcalls: the pre-SMP array, then levels 0-7, each followed by its sync
 * entries; rootfs initcalls sit between level 5 (with its sync entries)
 * and level 6.
 */
#define ___define_initcall(fn, id, sec)                                                                      \
	[[maybe_unused]] static const initcall_t __initcall_##fn##id __used __section(sec) = fn

#define __define_initcall(fn, id) ___define_initcall(fn, id, "initcall" #id)

#define early_initcall(fn) ___define_initcall(fn, early, "initcallearly")
#define pure_initcall(fn) __define_initcall(fn, 0)
#define core_initcall(fn) __define_initcall(fn, 1)
#define core_initcall_sync(fn) __define_initcall(fn, 1s)
#define postcore_initcall(fn) __define_initcall(fn, 2)
#define postcore_initcall_sync(fn) __define_initcall(fn, 2s)
#define arch_initcall(fn) __define_initcall(fn, 3)
#define arch_initcall_sync(fn) __define_initcall(fn, 3s)
#define subsys_initcall(fn) __define_initcall(fn, 4)
#define subsys_initcall_sync(fn) __define_initcall(fn, 4s)
#define fs_initcall(fn) __define_initcall(fn, 5)
#define fs_initcall_sync(fn) __define_initcall(fn, 5s)
#define rootfs_initcall(fn) ___define_initcall(fn, rootfs, "initcallrootfs")
#define device_initcall(fn) __define_initcall(fn, 6)
#define device_initcall_sync(fn) __define_initcall(fn, 6s)
#define late_initcall(fn) __define_initcall(fn, 7)
#define late_initcall_sync(fn) __define_initcall(fn, 7s)

extern "C" {
// Bounds placed by the link step (weak: absent from host builds).
#ifdef TELVO_HOST
// The host linker names the bounds of the section itself.
extern const struct obs_kernel_param __start_init_setup[] __weak, __stop_init_setup[] __weak;
#define __setup_start __start_init_setup
#define __setup_end __stop_init_setup
#else
extern const struct obs_kernel_param __setup_start[] __weak, __setup_end[] __weak;
#endif
extern const initcall_t __initcall_start[] __weak, __initcall0_start[] __weak, __initcall1_start[] __weak,
	__initcall2_start[] __weak, __initcall3_start[] __weak, __initcall4_start[] __weak,
	__initcall5_start[] __weak, __initcall6_start[] __weak, __initcall7_start[] __weak,
	__initcall_end[] __weak;

// The first user program's vectors, filled from the command line.
#define MAX_INIT_ARGS 32
extern const char *argv_init[MAX_INIT_ARGS + 2];
extern const char *envp_init[MAX_INIT_ARGS + 2];
extern const char *panic_later, *panic_param;
extern char *execute_command;
extern char *ramdisk_execute_command;
extern char *saved_command_line;
extern char *static_command_line;
extern int reset_devices;
extern bool rodata_enabled;
extern bool initcall_debug;

// The architecture's end of start-up: start-up memory freed, the kernel's
// text and read-only data made read-only.
void free_initmem(void);
void mark_rodata_ro(void);

void setup_command_line(char *command_line);
void parse_early_param(void);
void parse_early_options(char *cmdline);
int do_early_param(char *param, char *val, const char *unused, void *arg);
int unknown_bootoption(char *param, char *val, const char *unused, void *arg);
void repair_env_string(char *param, char *val);
bool obsolete_checksetup(char *line);
int set_init_arg(char *param, char *val, const char *unused, void *arg);
void print_unknown_bootoptions(void);
// The main pass over the command line and, after "--", the init arguments.
void parse_boot_command_line(char *command_line);

int do_one_initcall(initcall_t fn);
bool initcall_blacklisted(initcall_t fn);
int initcall_blacklist(char *str);
void initcall_debug_enable(void);
int ignore_unknown_bootoption(char *param, char *val, const char *doing, void *arg);
void do_pre_smp_initcalls(void);
void do_initcalls(void);
}
