/*
 * The "#!" line of an interpreter script: any 256-byte head (shorter
 * inputs are zero-filled, as a short file's head is). A line that parses
 * must lie inside the head with a name of no blanks and an argument that
 * neither starts nor ends with one.
 */
#include "fuzz_target.h"
#include "fs/exec_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char buf[BINPRM_BUF_SIZE] = {};
	struct script_line line;

	memcpy(buf, data, size < sizeof(buf) ? size : sizeof(buf));
	if (script_parse_line(buf, &line))
		return 0;
	if (line.name < 2 || line.name > line.name_end || line.name_end > line.end || line.end > BINPRM_BUF_SIZE - 1)
		abort();
	for (int i = line.name; i < line.name_end; i++)
		if (script_terminator(buf[i]) || buf[i] == '\n')
			abort();
	if (line.arg >= 0) {
		if (line.arg <= line.name_end || line.arg >= line.end)
			abort();
		if (script_space(buf[line.arg]) || script_space(buf[line.end - 1]))
			abort();
	}
	return 0;
}
