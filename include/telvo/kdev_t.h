#pragma once
// Device numbers: a 12-bit major and a 20-bit minor in one 32-bit value.
#include <telvo/types.h>

typedef u32 dev_t;

#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)

#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) ((dev_t)(((ma) << MINORBITS) | (mi)))
