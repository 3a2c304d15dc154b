#pragma once
// Host stand-in: the IPI hand-over of the interrupt controller (io_host.cpp).
extern "C" void set_smp_ipi_range(int ipi_base, int n);
