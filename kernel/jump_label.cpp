/*
 * Static keys.
 * TODO: code patching of the branch sites; keys are plain counts here.
 */
#include <telvo/jump_label.h>
#include <telvo/bug.h>

extern "C" {
bool static_key_initialized;
}

extern "C" void jump_label_init(void) { static_key_initialized = true; }

static void static_key_check_init(const char *func, struct static_key *key)
{
	WARN(!static_key_initialized, "%s(): static key '%pS' used before call to jump_label_init()", func, key);
}

extern "C" void static_key_disable(struct static_key *key)
{
	static_key_check_init(__func__, key);
	int v = atomic_read(&key->enabled);
	if (v != 1) {
		WARN_ON_ONCE(v != 0);
		return;
	}
	atomic_cmpxchg(&key->enabled, 1, 0);
}

extern "C" void static_key_enable(struct static_key *key)
{
	static_key_check_init(__func__, key);
	int v = atomic_read(&key->enabled);
	if (v != 0) {
		WARN_ON_ONCE(v != 1);
		return;
	}
	atomic_cmpxchg(&key->enabled, 0, 1);
}
