#pragma once
// The text of the log records written since a sequence number: device
// messages go there rather than to the plain printk log.
#include <algorithm>
#include <string>
#include "kernel/printk/internal.h"

inline std::string log_since(u64 seq)
{
	std::string out;
	char buf[1024];
	printk_info info;
	printk_record r;
	for (u64 next = prb_next_seq(prb); seq < next; seq++) {
		prb_rec_init_rd(&r, &info, buf, sizeof(buf));
		if (prb_read_valid(prb, seq, &r))
			out += std::string(buf, std::min<size_t>(info.text_len, sizeof(buf))) + "\n";
	}
	return out;
}
