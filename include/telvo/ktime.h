#pragma once
// Kernel time values: signed 64-bit nanoseconds.
#include <telvo/types.h>

// TODO: the time-keeping helpers (ktime_get, conversions, comparisons) come
// with the time subsystem; only the type is needed so far.
typedef s64 ktime_t;
