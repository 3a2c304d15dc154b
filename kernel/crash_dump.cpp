/*
 * Crash dumps of a capture kernel.
 *
 * TODO: /proc/vmcore and the "elfcorehdr=" boot option. Until then only the
 * header location taken from the device tree is kept.
 */
#include <telvo/crash_dump.h>

extern "C" {
unsigned long long elfcorehdr_addr = ELFCORE_ADDR_MAX;
unsigned long long elfcorehdr_size;
}
