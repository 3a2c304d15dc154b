#pragma once
/*
 * Structure offsets used by assembler code.
 * TODO: generate these from the C structures at build time; until struct
 * mm_struct exists the offset below is fixed by hand, and mm_struct must
 * place context.id (low word: ASID and generation bits) there.
 */
#define MM_CONTEXT_ID 0
