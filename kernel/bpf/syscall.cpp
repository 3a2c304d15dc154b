// The bpf system call and its controls.
#include <telvo/bpf.h>

// TODO: the bpf system call and the sysctl handler that changes this
// (once set to 1 it stays 1 until reboot).
int sysctl_unprivileged_bpf_disabled = 2;
