// The id-map text parser on arbitrary text: it either fails and leaves the
// map empty, or every extent it accepted is valid and no two overlap.
#include "fuzz_target.h"
#include <telvo/user_namespace.h>
#include <telvo/errno.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Map writes are shorter than a page.
	if (size >= 4096)
		return 0;
	char *text = static_cast<char *>(std::malloc(size + 1));
	memcpy(text, data, size);
	text[size] = '\0';
	struct uid_gid_map map;
	int r = parse_id_map(text, &map);
	if (r) {
		if (map.nr_extents != 0 || (r != -EINVAL && r != -ENOMEM))
			std::abort();
	} else {
		if (map.nr_extents == 0 || map.nr_extents > UID_GID_MAP_MAX_EXTENTS)
			std::abort();
		const struct uid_gid_extent *e = map.nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS ? map.extent : map.forward;
		for (u32 i = 0; i < map.nr_extents; i++) {
			if (!e[i].count || (u64)e[i].first + e[i].count > 0xffffffffULL ||
			    (u64)e[i].lower_first + e[i].count > 0xffffffffULL)
				std::abort();
			for (u32 j = 0; j < i; j++)
				if ((e[i].first < e[j].first + e[j].count && e[j].first < e[i].first + e[i].count) ||
				    (e[i].lower_first < e[j].lower_first + e[j].count &&
				     e[j].lower_first < e[i].lower_first + e[i].count))
					std::abort();
		}
		free_id_map(&map);
	}
	std::free(text);
	return 0;
}
