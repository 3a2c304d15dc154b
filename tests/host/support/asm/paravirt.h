#pragma once
// The host uses the architecture's steal-clock declarations as they are.
#include "../../../../arch/arm/include/asm/paravirt.h"
