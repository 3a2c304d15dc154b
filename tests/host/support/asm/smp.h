#pragma once
// Host stand-in: the IPI hand-over of the interrupt controller (io_host.cpp).
extern "C" void set_smp_ipi_range(int ipi_base, int n);
struct smp_operations;
// Host stand-in: the operations an enable method names (tests record them).
extern "C" void smp_set_ops(const struct smp_operations *ops);
