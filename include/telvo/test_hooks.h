#pragma once
/*
 * Hooks the test and benchmark builds of the image fill in (tests/kernel,
 * tests/bench/kernel); in the plain image they stay null, so callers test
 * them first.
 */
#include <telvo/compiler.h>

extern "C" {
// Run the in-kernel suites, or the benchmarks, the command line selects.
int ktest_run_all(const char *cmdline) __weak;
int kbench_run_all(const char *cmdline) __weak;
// Sees the end of a task before it dies, so a test that oopses on purpose
// can take control back.
void ktest_task_dead(int signr) __weak;
// True: batched kfree gets no page for a new block.
bool ktest_fail_kvfree_page(void) __weak;
struct inode;
// Stands for a delegation held elsewhere: the answer of a lease break on
// inode (0, or -EWOULDBLOCK for a non-blocking one), while leases do not exist.
int ktest_break_lease(struct inode *inode, unsigned int mode, unsigned int type) __weak;
// True: the serial core's next allocation while adding a port fails.
bool ktest_serial_fail_alloc(void) __weak;
}
