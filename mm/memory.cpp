// Memory management core.
#include <telvo/mm.h>

extern "C" {
// Set by the architecture's low-memory bounds once the memory map is known.
void *high_memory;
}
