/*
 * The out-of-memory killer.
 *
 * TODO: choosing and killing a victim; until then nothing is freed and
 * a request that cannot be served fails instead.
 */
#include <telvo/oom.h>

extern "C" {
constinit DEFINE_MUTEX(oom_lock);

bool out_of_memory(struct oom_control *oc) { return false; }
}
