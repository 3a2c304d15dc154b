# Front door: make (build), make run, make test, make bench.
BUILD ?= build
CMDLINE ?=
TIMEOUT ?=
CPU ?= cortex-a15
MACHINE ?= virt
# The busybox build in the plain image: armel (soft-float) or armhf (VFP).
USERLAND ?= armel
NINJA := ninja
IMAGE_DIR := $(BUILD)/image
HOST_DIR := $(BUILD)/host
TOP := $(CURDIR)
# The unpacked armel libraries are shared by every build directory.
SYSROOT ?= $(TOP)/build/sysroot-armel
export SYSROOT
# The i386 libraries of the 32-bit host tests.
SYSROOT32 ?= $(TOP)/build/sysroot-i386
export SYSROOT32

.PHONY: all bootstrap image host run test bench clean

all: image

bootstrap:
	@scripts/bootstrap.sh

$(IMAGE_DIR)/build.ninja: | bootstrap
	cmake -G Ninja -S . -B $(IMAGE_DIR) -DCMAKE_TOOLCHAIN_FILE=$(TOP)/scripts/toolchain-arm.cmake \
		-DSYSROOT_ARMEL=$(SYSROOT)

$(HOST_DIR)/build.ninja: | bootstrap
	cmake -G Ninja -S tests/host -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DSYSROOT_I386=$(SYSROOT32)

image: bootstrap $(IMAGE_DIR)/build.ninja
	$(NINJA) -C $(IMAGE_DIR)

host: bootstrap $(HOST_DIR)/build.ninja
	$(NINJA) -C $(HOST_DIR)

# Boots the image with the serial console on this terminal (Ctrl-A X quits).
run: bootstrap $(IMAGE_DIR)/build.ninja
	cmake -S . -B $(IMAGE_DIR) -DUSERLAND=$(USERLAND) > /dev/null
	$(NINJA) -C $(IMAGE_DIR)
	scripts/run-qemu.sh $(IMAGE_DIR) "$(MACHINE)" "$(CPU)" "$(CMDLINE)" "$(TIMEOUT)"

test: image host
	python3 scripts/run-tests.py --build $(BUILD)

# Host micro-benchmarks, then the in-image table (twice: the runs must agree).
bench: image host
	$(HOST_DIR)/host_bench
	$(HOST_DIR)/slab_bench
	$(HOST_DIR)/sched_bench
	$(HOST_DIR)/timer_bench
	$(HOST_DIR)/vfs_bench
	python3 scripts/kbench-runner.py --build $(BUILD)

clean:
	rm -rf $(IMAGE_DIR) $(HOST_DIR)
