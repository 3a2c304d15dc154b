#pragma once
/*
 * A recording file tree behind the start-up path calls (init_mkdir and its
 * siblings, filp_open, kernel_write, ...), for the tests of the RAM
 * filesystem unpacker and the root mount. Every call but the writes is
 * logged as one line of text; written data lands in the node's contents.
 */
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct FakeNode {
	unsigned mode = 0;
	std::shared_ptr<std::string> data = std::make_shared<std::string>();
	std::string target; // of a symbolic link
	unsigned rdev = 0;
};

struct FakeVfs {
	std::vector<std::string> calls;
	std::map<std::string, FakeNode> nodes;
	// Creating these paths fails with -EACCES.
	std::set<std::string> refuse;
	// The input window file data must come from; a write from elsewhere is counted.
	const char *window_lo = nullptr, *window_hi = nullptr;
	int writes_outside = 0;
	// Each kernel_write takes at most this many bytes (0: all), after
	// answering -EINTR once when interrupt_once is set.
	size_t write_chunk = 0;
	bool interrupt_once = false;
	int open_files = 0;
	// The block layer's disks: "name:partition" to device number.
	std::map<std::string, unsigned> disks;
	// Registered file-system types and their flags, in order.
	std::vector<std::pair<std::string, int>> fs_types;
	// What a mount of each type answers (absent: -ENODEV); after a
	// successful one "/root" and "." hold a file system on root_dev.
	std::map<std::string, int> mount_result;
	bool mounted = false;
	unsigned root_dev = 0;
};

// The fake every call goes to; reset() empties it.
FakeVfs &fake_vfs();
void fake_vfs_reset();
