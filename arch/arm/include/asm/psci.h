#pragma once
// The PSCI secondary-CPU operations and the test that chooses them.
struct smp_operations;

extern "C" {
extern const struct smp_operations psci_smp_ops;
bool psci_smp_available(void);
}
