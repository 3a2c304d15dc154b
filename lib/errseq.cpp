/*
 * Error sequences. Bits 0-11 hold the negated latest error, bit 12 says
 * that someone has sampled the value since, bits 13-31 count errors
 * recorded after a sample. The counter only moves when an error was seen,
 * so repeated errors with no observer in between cost nothing.
 */
#include <telvo/errseq.h>
#include <telvo/atomic.h>
#include <telvo/compiler.h>
#include <telvo/bug.h>
#include <telvo/err.h>

#define ERRSEQ_SHIFT 12 // bits of the error number (MAX_ERRNO fits)
#define ERRSEQ_SEEN (1u << ERRSEQ_SHIFT)
#define ERRSEQ_CTR_INC (1u << (ERRSEQ_SHIFT + 1))

static_assert((1 << ERRSEQ_SHIFT) > MAX_ERRNO, "error numbers must fit the low bits");

extern "C" errseq_t errseq_set(errseq_t *eseq, int err)
{
	errseq_t cur, old;

	old = READ_ONCE(*eseq);

	if (WARN(unlikely(err >= 0 || err < -MAX_ERRNO), "err = %d\n", err))
		return old;

	for (;;) {
		errseq_t n;

		n = (old & ~(MAX_ERRNO | ERRSEQ_SEEN)) | (errseq_t)-err;
		if (old & ERRSEQ_SEEN)
			n += ERRSEQ_CTR_INC;

		if (n == old) {
			cur = n;
			break;
		}

		cur = cmpxchg(eseq, old, n);
		// Done when we stored it, or when another writer stored the same.
		if (likely(cur == old || cur == n)) {
			cur = n;
			break;
		}
		old = cur;
	}
	return cur;
}

extern "C" errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = READ_ONCE(*eseq);

	// An unseen error stays reportable to the new observer.
	if (!(old & ERRSEQ_SEEN))
		old = 0;
	return old;
}

extern "C" int errseq_check(errseq_t *eseq, errseq_t since)
{
	errseq_t cur = READ_ONCE(*eseq);

	if (likely(cur == since))
		return 0;
	return -(int)(cur & MAX_ERRNO);
}

extern "C" int errseq_check_and_advance(errseq_t *eseq, errseq_t *since)
{
	int err = 0;
	errseq_t old, n;

	old = READ_ONCE(*eseq);
	if (old != *since) {
		n = old | ERRSEQ_SEEN;
		// A failed exchange is fine: someone else changed it acceptably.
		if (n != old)
			cmpxchg(eseq, old, n);
		*since = n;
		err = -(int)(n & MAX_ERRNO);
	}
	return err;
}
