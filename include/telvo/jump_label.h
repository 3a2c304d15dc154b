#pragma once
// Static keys: rarely changed switches tested on hot paths.
#include <telvo/types.h>
#include <telvo/atomic.h>

// TODO: patched branch sites; in this build a static key is a plain count
// and a test reads it.
struct static_key {
	atomic_t enabled;
};
struct static_key_true {
	struct static_key key;
};
struct static_key_false {
	struct static_key key;
};

#define STATIC_KEY_INIT_TRUE { ATOMIC_INIT(1) }
#define STATIC_KEY_INIT_FALSE { ATOMIC_INIT(0) }
#define DEFINE_STATIC_KEY_TRUE(name) struct static_key_true name = { STATIC_KEY_INIT_TRUE }
#define DEFINE_STATIC_KEY_FALSE(name) struct static_key_false name = { STATIC_KEY_INIT_FALSE }

extern "C" {
extern bool static_key_initialized;
void jump_label_init(void);
void static_key_disable(struct static_key *key);
void static_key_enable(struct static_key *key);
}

static inline bool static_key_enabled(const struct static_key *key) { return atomic_read(&key->enabled) > 0; }
#define static_branch_likely(x) static_key_enabled(&(x)->key)
#define static_branch_unlikely(x) static_key_enabled(&(x)->key)
#define static_branch_disable(x) static_key_disable(&(x)->key)
#define static_branch_enable(x) static_key_enable(&(x)->key)
