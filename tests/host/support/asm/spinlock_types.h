#pragma once
// The ticket lock word of the host build: the image's own layout.
#include "arch/arm/include/asm/spinlock_types.h"
