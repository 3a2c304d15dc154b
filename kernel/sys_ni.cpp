/*
 * System calls whose subsystem is not built yet answer -ENOSYS. Each is a
 * weak definition under the call's own name, so the real handler replaces
 * it at link time as soon as its subsystem provides one.
 * TODO: the subsystems behind these calls.
 */
#include <telvo/errno.h>
#include <telvo/syscalls.h>
#include <telvo/printk.h>
#include <telvo/sched.h>
#include <telvo/compiler.h>

// Numbers with no call at all.
extern "C" long sys_ni_syscall(void)
{
	return -ENOSYS;
}

// A program that hits a missing call says so once per call, so that a
// failing user-space test points at what is missing.
#define COND_SYSCALL(name)                                                                            \
	extern "C" long name(void);                                                                   \
	extern "C" __attribute__((weak)) long name(void)                                              \
	{                                                                                             \
		static constinit bool logged;                                                         \
		if (!READ_ONCE(logged)) {                                                             \
			WRITE_ONCE(logged, true);                                                     \
			pr_info("%s[%d]: " #name " is not built yet\n", current->comm, task_pid_nr(current)); \
		}                                                                                     \
		return -ENOSYS;                                                                       \
	}

COND_SYSCALL(sys_accept);
COND_SYSCALL(sys_accept4);
COND_SYSCALL(sys_access);
COND_SYSCALL(sys_acct);
COND_SYSCALL(sys_add_key);
COND_SYSCALL(sys_adjtimex_time32);
COND_SYSCALL(sys_bind);
COND_SYSCALL(sys_bpf);
COND_SYSCALL(sys_brk);
COND_SYSCALL(sys_capget);
COND_SYSCALL(sys_capset);
COND_SYSCALL(sys_chdir);
COND_SYSCALL(sys_chmod);
COND_SYSCALL(sys_chroot);
COND_SYSCALL(sys_clock_adjtime);
COND_SYSCALL(sys_clock_adjtime32);
COND_SYSCALL(sys_clock_getres);
COND_SYSCALL(sys_clock_getres_time32);
COND_SYSCALL(sys_clock_gettime);
COND_SYSCALL(sys_clock_gettime32);
COND_SYSCALL(sys_clock_nanosleep);
COND_SYSCALL(sys_clock_nanosleep_time32);
COND_SYSCALL(sys_clock_settime);
COND_SYSCALL(sys_clock_settime32);
COND_SYSCALL(sys_close);
COND_SYSCALL(sys_close_range);
COND_SYSCALL(sys_connect);
COND_SYSCALL(sys_copy_file_range);
COND_SYSCALL(sys_creat);
COND_SYSCALL(sys_delete_module);
COND_SYSCALL(sys_dup);
COND_SYSCALL(sys_dup2);
COND_SYSCALL(sys_dup3);
COND_SYSCALL(sys_duridozo_add_rule);
COND_SYSCALL(sys_duridozo_create_ruleset);
COND_SYSCALL(sys_duridozo_restrict_self);
COND_SYSCALL(sys_epoll_create);
COND_SYSCALL(sys_epoll_create1);
COND_SYSCALL(sys_epoll_ctl);
COND_SYSCALL(sys_epoll_pwait);
COND_SYSCALL(sys_epoll_pwait2);
COND_SYSCALL(sys_epoll_wait);
COND_SYSCALL(sys_eventfd);
COND_SYSCALL(sys_eventfd2);
COND_SYSCALL(sys_execve);
COND_SYSCALL(sys_execveat);
COND_SYSCALL(sys_faccessat);
COND_SYSCALL(sys_faccessat2);
COND_SYSCALL(sys_fallocate);
COND_SYSCALL(sys_fanotify_init);
COND_SYSCALL(sys_fanotify_mark);
COND_SYSCALL(sys_fchdir);
COND_SYSCALL(sys_fchmod);
COND_SYSCALL(sys_fchmodat);
COND_SYSCALL(sys_fchownat);
COND_SYSCALL(sys_fdatasync);
COND_SYSCALL(sys_fgetxattr);
COND_SYSCALL(sys_finit_module);
COND_SYSCALL(sys_flistxattr);
COND_SYSCALL(sys_flock);
COND_SYSCALL(sys_fremovexattr);
COND_SYSCALL(sys_fsconfig);
COND_SYSCALL(sys_fsetxattr);
COND_SYSCALL(sys_fsmount);
COND_SYSCALL(sys_fsopen);
COND_SYSCALL(sys_fspick);
COND_SYSCALL(sys_fstat64);
COND_SYSCALL(sys_fstatat64);
COND_SYSCALL(sys_fstatfs);
COND_SYSCALL(sys_fstatfs64);
COND_SYSCALL(sys_fsync);
COND_SYSCALL(sys_ftruncate);
COND_SYSCALL(sys_ftruncate64);
COND_SYSCALL(sys_futex);
COND_SYSCALL(sys_futex_time32);
COND_SYSCALL(sys_futex_waitv);
COND_SYSCALL(sys_futimesat_time32);
COND_SYSCALL(sys_get_robust_list);
COND_SYSCALL(sys_getcwd);
COND_SYSCALL(sys_getdents);
COND_SYSCALL(sys_getdents64);
COND_SYSCALL(sys_getitimer);
COND_SYSCALL(sys_getpeername);
COND_SYSCALL(sys_getrandom);
COND_SYSCALL(sys_getsockname);
COND_SYSCALL(sys_getsockopt);
COND_SYSCALL(sys_gettimeofday);
COND_SYSCALL(sys_getxattr);
COND_SYSCALL(sys_init_module);
COND_SYSCALL(sys_inotify_add_watch);
COND_SYSCALL(sys_inotify_init);
COND_SYSCALL(sys_inotify_init1);
COND_SYSCALL(sys_inotify_rm_watch);
COND_SYSCALL(sys_io_cancel);
COND_SYSCALL(sys_io_destroy);
COND_SYSCALL(sys_io_getevents_time32);
COND_SYSCALL(sys_io_pgetevents);
COND_SYSCALL(sys_io_pgetevents_time32);
COND_SYSCALL(sys_io_setup);
COND_SYSCALL(sys_io_submit);
COND_SYSCALL(sys_io_uring_enter);
COND_SYSCALL(sys_io_uring_register);
COND_SYSCALL(sys_io_uring_setup);
COND_SYSCALL(sys_ioprio_get);
COND_SYSCALL(sys_ioprio_set);
COND_SYSCALL(sys_kcmp);
COND_SYSCALL(sys_kexec_load);
COND_SYSCALL(sys_keyctl);
COND_SYSCALL(sys_lgetxattr);
COND_SYSCALL(sys_link);
COND_SYSCALL(sys_linkat);
COND_SYSCALL(sys_listen);
COND_SYSCALL(sys_listxattr);
COND_SYSCALL(sys_llistxattr);
COND_SYSCALL(sys_llseek);
COND_SYSCALL(sys_lremovexattr);
COND_SYSCALL(sys_lseek);
COND_SYSCALL(sys_lsetxattr);
COND_SYSCALL(sys_lstat64);
COND_SYSCALL(sys_madvise);
COND_SYSCALL(sys_membarrier);
COND_SYSCALL(sys_memfd_create);
COND_SYSCALL(sys_mincore);
COND_SYSCALL(sys_mkdir);
COND_SYSCALL(sys_mkdirat);
COND_SYSCALL(sys_mknod);
COND_SYSCALL(sys_mknodat);
COND_SYSCALL(sys_mlock);
COND_SYSCALL(sys_mlock2);
COND_SYSCALL(sys_mlockall);
COND_SYSCALL(sys_mmap_pgoff);
COND_SYSCALL(sys_mount);
COND_SYSCALL(sys_mount_setattr);
COND_SYSCALL(sys_move_mount);
COND_SYSCALL(sys_mprotect);
COND_SYSCALL(sys_mq_getsetattr);
COND_SYSCALL(sys_mq_notify);
COND_SYSCALL(sys_mq_open);
COND_SYSCALL(sys_mq_timedreceive);
COND_SYSCALL(sys_mq_timedreceive_time32);
COND_SYSCALL(sys_mq_timedsend);
COND_SYSCALL(sys_mq_timedsend_time32);
COND_SYSCALL(sys_mq_unlink);
COND_SYSCALL(sys_mremap);
COND_SYSCALL(sys_msgget);
COND_SYSCALL(sys_msgrcv);
COND_SYSCALL(sys_msgsnd);
COND_SYSCALL(sys_msync);
COND_SYSCALL(sys_munlock);
COND_SYSCALL(sys_munlockall);
COND_SYSCALL(sys_munmap);
COND_SYSCALL(sys_name_to_handle_at);
COND_SYSCALL(sys_nanosleep_time32);
COND_SYSCALL(sys_newfstat);
COND_SYSCALL(sys_newlstat);
COND_SYSCALL(sys_newstat);
COND_SYSCALL(sys_old_msgctl);
COND_SYSCALL(sys_old_semctl);
COND_SYSCALL(sys_old_shmctl);
COND_SYSCALL(sys_open);
COND_SYSCALL(sys_open_by_handle_at);
COND_SYSCALL(sys_open_tree);
COND_SYSCALL(sys_openat);
COND_SYSCALL(sys_openat2);
COND_SYSCALL(sys_pciconfig_read);
COND_SYSCALL(sys_pciconfig_write);
COND_SYSCALL(sys_perf_event_open);
COND_SYSCALL(sys_pivot_root);
COND_SYSCALL(sys_pread64);
COND_SYSCALL(sys_preadv);
COND_SYSCALL(sys_preadv2);
COND_SYSCALL(sys_process_madvise);
COND_SYSCALL(sys_process_mrelease);
COND_SYSCALL(sys_process_vm_readv);
COND_SYSCALL(sys_process_vm_writev);
COND_SYSCALL(sys_ptrace);
COND_SYSCALL(sys_pwrite64);
COND_SYSCALL(sys_pwritev);
COND_SYSCALL(sys_pwritev2);
COND_SYSCALL(sys_quotactl);
COND_SYSCALL(sys_quotactl_fd);
COND_SYSCALL(sys_read);
COND_SYSCALL(sys_readahead);
COND_SYSCALL(sys_readlink);
COND_SYSCALL(sys_readlinkat);
COND_SYSCALL(sys_readv);
COND_SYSCALL(sys_recv);
COND_SYSCALL(sys_recvfrom);
COND_SYSCALL(sys_recvmmsg);
COND_SYSCALL(sys_recvmmsg_time32);
COND_SYSCALL(sys_recvmsg);
COND_SYSCALL(sys_remap_file_pages);
COND_SYSCALL(sys_removexattr);
COND_SYSCALL(sys_rename);
COND_SYSCALL(sys_renameat);
COND_SYSCALL(sys_renameat2);
COND_SYSCALL(sys_request_key);
COND_SYSCALL(sys_restart_syscall);
COND_SYSCALL(sys_rmdir);
COND_SYSCALL(sys_rt_sigreturn);
COND_SYSCALL(sys_sched_getaffinity);
COND_SYSCALL(sys_sched_setaffinity);
COND_SYSCALL(sys_seccomp);
COND_SYSCALL(sys_semget);
COND_SYSCALL(sys_semop);
COND_SYSCALL(sys_semtimedop);
COND_SYSCALL(sys_semtimedop_time32);
COND_SYSCALL(sys_send);
COND_SYSCALL(sys_sendfile);
COND_SYSCALL(sys_sendfile64);
COND_SYSCALL(sys_sendmmsg);
COND_SYSCALL(sys_sendmsg);
COND_SYSCALL(sys_sendto);
COND_SYSCALL(sys_set_robust_list);
COND_SYSCALL(sys_setitimer);
COND_SYSCALL(sys_setsockopt);
COND_SYSCALL(sys_settimeofday);
COND_SYSCALL(sys_setxattr);
COND_SYSCALL(sys_shmat);
COND_SYSCALL(sys_shmdt);
COND_SYSCALL(sys_shmget);
COND_SYSCALL(sys_shutdown);
COND_SYSCALL(sys_signalfd);
COND_SYSCALL(sys_signalfd4);
COND_SYSCALL(sys_sigreturn);
COND_SYSCALL(sys_socket);
COND_SYSCALL(sys_socketpair);
COND_SYSCALL(sys_splice);
COND_SYSCALL(sys_stat64);
COND_SYSCALL(sys_statfs);
COND_SYSCALL(sys_statfs64);
COND_SYSCALL(sys_statx);
COND_SYSCALL(sys_swapoff);
COND_SYSCALL(sys_swapon);
COND_SYSCALL(sys_symlink);
COND_SYSCALL(sys_symlinkat);
COND_SYSCALL(sys_sync);
COND_SYSCALL(sys_sync_file_range2);
COND_SYSCALL(sys_syncfs);
COND_SYSCALL(sys_tee);
COND_SYSCALL(sys_timer_create);
COND_SYSCALL(sys_timer_delete);
COND_SYSCALL(sys_timer_getoverrun);
COND_SYSCALL(sys_timer_gettime);
COND_SYSCALL(sys_timer_gettime32);
COND_SYSCALL(sys_timer_settime);
COND_SYSCALL(sys_timer_settime32);
COND_SYSCALL(sys_timerfd_create);
COND_SYSCALL(sys_timerfd_gettime);
COND_SYSCALL(sys_timerfd_gettime32);
COND_SYSCALL(sys_timerfd_settime);
COND_SYSCALL(sys_timerfd_settime32);
COND_SYSCALL(sys_truncate);
COND_SYSCALL(sys_truncate64);
COND_SYSCALL(sys_umount);
COND_SYSCALL(sys_unlink);
COND_SYSCALL(sys_unlinkat);
COND_SYSCALL(sys_userfaultfd);
COND_SYSCALL(sys_ustat);
COND_SYSCALL(sys_utimensat);
COND_SYSCALL(sys_utimensat_time32);
COND_SYSCALL(sys_utimes_time32);
COND_SYSCALL(sys_vhangup);
COND_SYSCALL(sys_vmsplice);
COND_SYSCALL(sys_write);
COND_SYSCALL(sys_writev);

extern "C" long ksys_fadvise64_64(int fd, long long offset, long long len, int advice);
extern "C" __attribute__((weak)) long ksys_fadvise64_64(int fd, long long offset, long long len, int advice)
{
	return -ENOSYS;
}
