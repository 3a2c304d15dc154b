#pragma once
// Open flags and the *at() lookup flags.
#define O_ACCMODE 00000003
#define O_RDONLY 00000000
#define O_WRONLY 00000001
#define O_RDWR 00000002
#define O_CREAT 00000100
#define O_EXCL 00000200
#define O_NOCTTY 00000400
#define O_TRUNC 00001000
#define O_NONBLOCK 00004000

#define AT_FDCWD -100
#define AT_SYMLINK_NOFOLLOW 0x100
#define AT_EACCESS 0x200

// File-control commands.
#define F_DUPFD 0
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define F_GETLK 5
#define F_SETLK 6
#define F_SETLKW 7
#define F_SETOWN 8
#define F_GETOWN 9
#define F_SETSIG 10
#define F_GETSIG 11
#define F_GETLK64 12
#define F_SETLK64 13
#define F_SETLKW64 14
#define F_SETOWN_EX 15
#define F_GETOWN_EX 16
#define F_GETOWNER_UIDS 17
#define F_OFD_GETLK 36
#define F_OFD_SETLK 37
#define F_OFD_SETLKW 38
#define F_SETLEASE 1024
#define F_GETLEASE 1025
#define F_NOTIFY 1026
#define F_DUPFD_CLOEXEC 1030
#define F_SETPIPE_SZ 1031
#define F_GETPIPE_SZ 1032
#define F_ADD_SEALS 1033
#define F_GET_SEALS 1034
#define F_GET_RW_HINT 1035
#define F_SET_RW_HINT 1036
#define FD_CLOEXEC 1

#define F_OWNER_TID 0
#define F_OWNER_PID 1
#define F_OWNER_PGRP 2

// The status flags F_SETFL may change: append, non-blocking, direct, no atime.
#define SETFL_MASK 0x50c00

// Reasons of an I/O signal, used as its code.
#define POLL_IN 1
#define POLL_OUT 2
#define POLL_MSG 3
#define POLL_ERR 4
#define POLL_PRI 5
#define POLL_HUP 6

#define FASYNC_MAGIC 0x4601

#include <telvo/rwlock.h>
#include <telvo/rcupdate.h>
#include <telvo/types.h>

struct file;
struct fown_struct;
struct pid;

// One file on an object's asynchronous-notification list.
struct fasync_struct {
	rwlock_t fa_lock;
	int magic;
	int fa_fd;
	struct fasync_struct *fa_next;
	struct file *fa_file;
	struct callback_head fa_rcu;
};

struct f_owner_ex {
	int type;
	int pid;
};
static_assert(sizeof(struct f_owner_ex) == 8);

extern "C" {
[[nodiscard]] int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp);
struct fasync_struct *fasync_alloc(void);
void fasync_free(struct fasync_struct *fa);
struct fasync_struct *fasync_insert_entry(int fd, struct file *filp, struct fasync_struct **fapp,
					  struct fasync_struct *new_fa);
int fasync_remove_entry(struct file *filp, struct fasync_struct **fapp);
void kill_fasync(struct fasync_struct **fp, int sig, int band);
void __f_setown(struct file *filp, struct pid *pid, int type, int force);
[[nodiscard]] int f_setown(struct file *filp, int who, int force);
void f_delown(struct file *filp);
int f_getown(struct file *filp);
void send_sigio(struct fown_struct *fown, int fd, int band);
int send_sigurg(struct fown_struct *fown);
// Whether F_SETFL keeps bit flags of arg: pure mask arithmetic.
static inline unsigned int setfl_flags(unsigned int old_flags, unsigned int arg)
{
	return (arg & SETFL_MASK) | (old_flags & ~SETFL_MASK);
}
}

// The band value of an I/O signal reason (POLL_IN..POLL_HUP): poll bits of
// what became possible; 0 for no such reason.
static inline long sigio_band(int reason)
{
	constexpr long bands[6] = { 0x41, 0x304, 0x441, 0x8, 0x82, 0x18 };

	return reason >= POLL_IN && reason <= POLL_HUP ? bands[reason - POLL_IN] : 0;
}
