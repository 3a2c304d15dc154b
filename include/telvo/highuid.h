#pragma once
// The 16-bit ids of the old calls: 65535 in means "unchanged" (-1), and an
// id that does not fit shows as the overflow id.
#include <telvo/types.h>
#include <telvo/compiler.h>
#include <telvo/user_namespace.h>

typedef u16 old_uid_t;
typedef u16 old_gid_t;

static inline u16 high2lowuid(uid_t uid) { return (u16)((uid & ~0xffffu) ? (u32)READ_ONCE(overflowuid) : uid); }
static inline u16 high2lowgid(gid_t gid) { return (u16)((gid & ~0xffffu) ? (u32)READ_ONCE(overflowgid) : gid); }
static inline uid_t low2highuid(old_uid_t uid) { return uid == (old_uid_t)-1 ? (uid_t)-1 : (uid_t)uid; }
static inline gid_t low2highgid(old_gid_t gid) { return gid == (old_gid_t)-1 ? (gid_t)-1 : (gid_t)gid; }
