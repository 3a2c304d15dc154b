#pragma once
// The architecture's own header: its declarations are portable.
#include "../../../../arch/arm/include/asm/smp_scu.h"
