#pragma once
/*
 * Host builds of kernel code: names that the kernel defines and the host C
 * library also defines get a kernel_ prefix, so that the code under test and
 * the test program's own C library never collide. Force-included into every
 * kernel source built for the host; tests include it (through
 * kernel_test.h) after their standard and GoogleTest headers.
 */
#define memcpy kernel_memcpy
#define memmove kernel_memmove
#define memset kernel_memset
#define memcmp kernel_memcmp
#define memchr kernel_memchr
#define strlen kernel_strlen
#define strnlen kernel_strnlen
#define strcmp kernel_strcmp
#define strncmp kernel_strncmp
#define strchr kernel_strchr
#define strrchr kernel_strrchr
#define vsnprintf kernel_vsnprintf
#define snprintf kernel_snprintf
// Signal sets, records and actions (the C library has its own).
#define sigset_t kernel_sigset_t
#define sigval kernel_sigval
#define sigval_t kernel_sigval_t
#define siginfo kernel_user_siginfo
#define siginfo_t kernel_user_siginfo_t
#define sigaction kernel_sigaction
#undef sigmask
#undef sa_handler
#undef sa_sigaction
#undef SIG_DFL
#undef SIG_IGN
#undef SS_DISABLE
#undef SA_NOCLDSTOP
#undef SA_NOCLDWAIT
#undef SA_SIGINFO
#undef SA_ONSTACK
#undef SA_RESTART
#undef SA_NODEFER
#undef SA_RESETHAND
#undef SA_RESTORER
#undef SI_USER
#undef SI_KERNEL
#undef SI_QUEUE
#undef SI_TIMER
#undef SI_ASYNCIO
#undef SI_SIGIO
#undef SI_TKILL
#undef SI_DETHREAD
#undef SI_ASYNCNL
#undef SEGV_BNDERR
#undef SEGV_PKUERR
#undef BUS_MCEERR_AR
#undef BUS_MCEERR_AO
#undef TRAP_PERF
#undef SYS_SECCOMP
#undef si_pid
#undef si_uid
#undef si_tid
#undef si_overrun
#undef si_status
#undef si_value
#undef si_addr
#undef si_trapno
#undef si_addr_lsb
#undef si_lower
#undef si_upper
#undef si_pkey
#undef si_band
#undef si_fd
#undef si_call_addr
#undef si_syscall
#undef si_arch
#undef si_perf_data
#undef si_perf_type
#undef si_perf_flags
#undef NSIGPOLL
#undef SA_THIRTYTWO
#undef SS_ONSTACK
#undef SS_AUTODISARM
#undef MINSIGSTKSZ
#undef SIG_BLOCK
#undef SIG_UNBLOCK
#undef SIG_SETMASK
#define sigprocmask kernel_sigprocmask
#define sigsuspend kernel_sigsuspend
// Fault codes and the signal count: the kernel's macros replace the C library's.
#undef ILL_ILLOPC
#undef ILL_ILLTRP
#undef TRAP_BRKPT
#undef TRAP_HWBKPT
#undef SEGV_MAPERR
#undef SEGV_ACCERR
#undef BUS_ADRALN
#undef BUS_ADRERR
#undef BUS_OBJERR
#undef _NSIG
// Text library.
#define strcpy kernel_strcpy
#define stpcpy kernel_stpcpy
#define strncpy kernel_strncpy
#define strcat kernel_strcat
#define strncat kernel_strncat
#define strcasecmp kernel_strcasecmp
#define strncasecmp kernel_strncasecmp
#define bcmp kernel_bcmp
#define strchrnul kernel_strchrnul
#define strpbrk kernel_strpbrk
#define strspn kernel_strspn
#define strcspn kernel_strcspn
#define strsep kernel_strsep
#define strstr kernel_strstr
#define strlcpy kernel_strlcpy
#define strlcat kernel_strlcat
#define sprintf kernel_sprintf
#define vsprintf kernel_vsprintf
#define isalnum kernel_isalnum
#define isalpha kernel_isalpha
#define iscntrl kernel_iscntrl
#define isdigit kernel_isdigit
#define isgraph kernel_isgraph
#define islower kernel_islower
#define isprint kernel_isprint
#define ispunct kernel_ispunct
#define isspace kernel_isspace
#define isupper kernel_isupper
#define isxdigit kernel_isxdigit
#define isascii kernel_isascii
#define toascii kernel_toascii
#define tolower kernel_tolower
#define toupper kernel_toupper
#define _tolower kernel__tolower
#define lzo1x_1_compress kernel_lzo1x_1_compress
#define lzo1x_decompress_safe kernel_lzo1x_decompress_safe
#define sscanf kernel_sscanf
#define vsscanf kernel_vsscanf
#define ffs kernel_ffs
#define dev_t kernel_dev_t
// The scheduler's system call.
#define sched_yield kernel_sched_yield
// The policy calls and their parameter record.
#define sched_param kernel_sched_param
#define sched_setscheduler kernel_sched_setscheduler
#define sched_setattr kernel_sched_setattr
#define sched_rr_get_interval kernel_sched_rr_get_interval
#define sched_setaffinity kernel_sched_setaffinity
#define sched_getaffinity kernel_sched_getaffinity
// Time: the kernel's timers, calendar and time-zone types.
#define timer_delete kernel_timer_delete
#define timezone kernel_timezone
#define itimerspec64 kernel_itimerspec64
