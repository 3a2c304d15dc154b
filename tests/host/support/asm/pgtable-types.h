#pragma once
// The ARM page-table geometry is portable: the host uses it as it is.
#include "../../../../arch/arm/include/asm/pgtable-types.h"
