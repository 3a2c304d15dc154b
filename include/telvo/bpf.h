#pragma once
// BPF core services used outside the BPF subsystem.

extern "C" {
// 0 when unprivileged users may load BPF programs.
extern int sysctl_unprivileged_bpf_disabled;
}
