# Kernel sources that are portable and tested on the host (paths from the
# top of the tree). Architecture-specific code is tested in the image.
set(HOST_KERNEL_SOURCES
  lib/string.cpp
  lib/vsprintf.cpp
  kernel/locking/spinlock_rt.cpp
)
