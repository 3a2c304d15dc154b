#pragma once
/*
 * Error sequences: one 32-bit value per object recording its latest error,
 * so that each of several observers (each with its own cursor) learns of a
 * new error exactly once.
 */
#include <telvo/types.h>

typedef u32 errseq_t;

extern "C" {
errseq_t errseq_set(errseq_t *eseq, int err);
errseq_t errseq_sample(errseq_t *eseq);
[[nodiscard]] int errseq_check(errseq_t *eseq, errseq_t since);
[[nodiscard]] int errseq_check_and_advance(errseq_t *eseq, errseq_t *since);
}
