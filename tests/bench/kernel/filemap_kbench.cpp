// The folio lock's fast path: an uncontended folio_trylock/folio_unlock
// pair against a raw spinlock pair in the same run; target at most 1 time.
#include "kbench.h"
#include <telvo/pagemap.h>
#include <telvo/spinlock.h>

namespace {
DEFINE_RAW_SPINLOCK(kbench_folio_raw_lock);
// Never in a mapping: only its flags word is used.
struct folio kbench_folio;
} // namespace

KBENCH_FLOOR(raw_spin_pair, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		raw_spin_lock(&kbench_folio_raw_lock);
		raw_spin_unlock(&kbench_folio_raw_lock);
	}
	kbench_stop(b);
}

KBENCH(folio_trylock_unlock, raw_spin_pair, 0, 10000)
{
	kbench_start(b);
	for (unsigned long i = 0; i < b->ops; i++) {
		if (folio_trylock(&kbench_folio))
			folio_unlock(&kbench_folio);
	}
	kbench_stop(b);
}
