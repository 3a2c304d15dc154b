// Core files of processes killed by a core-dumping signal.
#include <telvo/sched/coredump.h>
#include <telvo/signal.h>

/*
 * TODO: core dumps (the core_pattern template, ELF core files, dump
 * helpers through a pipe). Until they exist a fatal signal of the
 * core-dump class writes nothing.
 */
extern "C" void do_coredump(const struct kernel_siginfo *info)
{
	(void)info;
}
