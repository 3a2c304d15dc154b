/*
 * Interpreter scripts: a file whose first line is "#!" and an interpreter
 * name, with one optional argument, runs that interpreter on the script.
 */
#include <telvo/binfmts.h>
#include <telvo/errno.h>
#include <telvo/err.h>
#include <telvo/init.h>
#include <telvo/module.h>
#include "exec_internal.h"

namespace {

int load_script(struct telvo_binprm *bprm)
{
	struct script_line line;
	char *i_name, *i_arg = nullptr;
	struct file *file;
	int retval;

	retval = script_parse_line(bprm->buf, &line);
	if (retval)
		return retval;

	// The interpreter could not open a script named by a closed descriptor.
	if (bprm->interp_flags & BINPRM_FLAGS_PATH_INACCESSIBLE)
		return -ENOENT;

	// The new arguments, last first: the script's name, the argument, the interpreter.
	retval = remove_arg_zero(bprm);
	if (retval)
		return retval;
	retval = copy_string_kernel(bprm->interp, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	bprm->buf[line.end] = '\0';
	i_name = bprm->buf + line.name;
	if (line.arg >= 0) {
		bprm->buf[line.name_end] = '\0';
		i_arg = bprm->buf + line.arg;
		retval = copy_string_kernel(i_arg, bprm);
		if (retval < 0)
			return retval;
		bprm->argc++;
	} else {
		bprm->buf[line.name_end] = '\0';
	}
	retval = copy_string_kernel(i_name, bprm);
	if (retval)
		return retval;
	bprm->argc++;
	retval = bprm_change_interp(i_name, bprm);
	if (retval < 0)
		return retval;

	file = open_exec(i_name);
	if (IS_ERR(file))
		return (int)PTR_ERR(file);
	bprm->interpreter = file;
	return 0;
}

struct telvo_binfmt script_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_script,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
};

// Before the ELF format, which registers at the same level after it.
int __init init_script_binfmt(void)
{
	register_binfmt(&script_format);
	return 0;
}
core_initcall(init_script_binfmt);

} // namespace

extern "C" void exit_script_binfmt(void) { unregister_binfmt(&script_format); }
