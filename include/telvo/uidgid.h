#pragma once
// User and group identities as the kernel holds them.

typedef unsigned int uid_t;
typedef unsigned int gid_t;

typedef struct {
	uid_t val;
} kuid_t;

typedef struct {
	gid_t val;
} kgid_t;

#define GLOBAL_ROOT_UID (kuid_t{ 0 })
#define GLOBAL_ROOT_GID (kgid_t{ 0 })

static inline bool uid_eq(kuid_t left, kuid_t right) { return left.val == right.val; }
static inline bool gid_eq(kgid_t left, kgid_t right) { return left.val == right.val; }

// The id that stands for "no mapping".
#define INVALID_UID (kuid_t{ (uid_t)-1 })
#define INVALID_GID (kgid_t{ (gid_t)-1 })
static inline bool uid_valid(kuid_t uid) { return uid.val != (uid_t)-1; }
static inline bool gid_valid(kgid_t gid) { return gid.val != (gid_t)-1; }
