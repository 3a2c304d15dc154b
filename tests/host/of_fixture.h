#pragma once
/*
 * Device trees for the host tests: blobs compiled by dtc at build time from
 * tests/host/fixtures, and a live tree unflattened from one of them that
 * stands in as the system's tree for the length of a test.
 */
#include <fstream>
#include <iterator>
#include <memory>
#include <telvo/of.h>
#include <telvo/of_fdt.h>
#include <telvo/slab.h>
#include <libfdt.h>

// A blob in 8-byte aligned memory, sized to its contents.
struct Blob {
	std::vector<uint64_t> words;
	size_t size = 0;

	void *data() { return words.data(); }
	const void *data() const { return words.data(); }
	void assign(const void *p, size_t n)
	{
		size = n;
		words.assign((n + 7) / 8, 0);
		memcpy(words.data(), p, n);
	}
	// Room for changes made with libfdt's read-write calls.
	void grow(size_t extra)
	{
		std::vector<uint64_t> bigger((size + extra + 7) / 8, 0);
		EXPECT_EQ(fdt_open_into(data(), bigger.data(), (int)(bigger.size() * 8)), 0);
		words.swap(bigger);
		size = words.size() * 8;
	}
};

inline Blob load_dtb(const char *name)
{
	std::string path = std::string(OF_FIXTURE_DIR) + "/" + name + ".dtb";
	std::ifstream f(path, std::ios::binary);
	EXPECT_TRUE(f.good()) << path;
	std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	Blob b;
	b.assign(bytes.data(), bytes.size());
	return b;
}

/*
 * The blob unflattened and installed as of_root, with /chosen and /aliases
 * scanned; everything is taken back when the test ends.
 */
class LiveTree {
public:
	explicit LiveTree(const char *name) : blob_(load_dtb(name)) { install(); }
	explicit LiveTree(Blob blob) : blob_(std::move(blob)) { install(); }
	~LiveTree() { remove(); }
	LiveTree(const LiveTree &) = delete;
	LiveTree &operator=(const LiveTree &) = delete;

	struct device_node *root() const { return root_; }
	struct device_node *node(const char *path) const { return of_find_node_by_path(path); }
	const Blob &blob() const { return blob_; }

private:
	static std::vector<void *> &allocations()
	{
		static std::vector<void *> a;
		return a;
	}
	static void *alloc(u64 size, u64 align)
	{
		void *p = kzalloc((size_t)size, GFP_KERNEL);
		allocations().push_back(p);
		return p;
	}
	void install()
	{
		mem_ = of_fdt_unflatten_tree((const unsigned long *)blob_.data(), nullptr, &root_);
		EXPECT_NE(mem_, nullptr);
		of_root = root_;
		of_alias_scan(alloc);
	}
	void remove()
	{
		// The phandle cache must not keep nodes of a freed tree.
		for (struct device_node *np = root_; np; np = __of_find_all_nodes(np))
			__of_phandle_cache_inv_entry(np->phandle);
		INIT_LIST_HEAD(&aliases_lookup);
		for (void *p : allocations())
			kfree(p);
		allocations().clear();
		of_root = of_chosen = of_aliases = of_stdout = nullptr;
		of_stdout_options = nullptr;
		kfree(mem_);
	}

	Blob blob_;
	void *mem_ = nullptr;
	struct device_node *root_ = nullptr;
};

// The value of a property as text, for comparisons.
inline std::string prop_str(const struct device_node *np, const char *name)
{
	const char *s = nullptr;
	return of_property_read_string(np, name, &s) ? std::string("<none>") : std::string(s);
}
