#pragma once
// The software page-table entry is the architecture's own on the host too.
#include "../../../../arch/arm/include/asm/pgtable.h"
