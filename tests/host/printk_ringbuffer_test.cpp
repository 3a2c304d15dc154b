// The log ring: reserve, commit, extend and read, alone and under load.
#include "kernel_test.h"
#include <atomic>
#include <thread>
#include <telvo/kernel.h>
#include <telvo/string.h>
#include "kernel/printk/printk_ringbuffer.h"

namespace {

// A ring over heap arrays; small sizes make wrapping easy to reach.
struct Ring {
	unsigned int cbits, sbits;
	std::vector<prb_desc> descs;
	std::vector<printk_info> infos;
	std::vector<char> text;
	printk_ringbuffer rb;

	Ring(unsigned int count_bits, unsigned int size_bits)
		: cbits(count_bits), sbits(size_bits), descs(1u << count_bits), infos(1u << count_bits),
		  text(1ul << size_bits)
	{
		prb_init(&rb, text.data(), sbits, descs.data(), cbits, infos.data());
	}

	// Writes a whole record; returns its seq or -1.
	long long write(const std::string &s, u32 caller = 1, bool final_commit = true)
	{
		prb_reserved_entry e;
		printk_record r;
		prb_rec_init_wr(&r, (unsigned int)s.size());
		if (!prb_reserve(&e, &rb, &r))
			return -1;
		if (!s.empty())
			memcpy(r.text_buf, s.data(), s.size());
		r.info->text_len = (u16)s.size();
		r.info->caller_id = caller;
		if (final_commit)
			prb_final_commit(&e);
		else
			prb_commit(&e);
		return (long long)r.info->seq;
	}

	bool append(const std::string &s, u32 caller, bool final_commit = true, unsigned int max = 1024)
	{
		prb_reserved_entry e;
		printk_record r;
		prb_rec_init_wr(&r, (unsigned int)s.size());
		if (!prb_reserve_in_last(&e, &rb, &r, caller, max))
			return false;
		if (!s.empty())
			memcpy(r.text_buf + r.info->text_len, s.data(), s.size());
		r.info->text_len += (u16)s.size();
		if (final_commit)
			prb_final_commit(&e);
		else
			prb_commit(&e);
		return true;
	}

	// Reads the first readable record at or after seq.
	bool read(u64 seq, std::string *text, printk_info *info_out = nullptr)
	{
		char buf[1024];
		printk_info info;
		printk_record r;
		prb_rec_init_rd(&r, &info, buf, sizeof(buf));
		if (!prb_read_valid(&rb, seq, &r))
			return false;
		*text = std::string(buf, std::min<size_t>(info.text_len, sizeof(buf)));
		if (info_out)
			*info_out = info;
		return true;
	}

	std::vector<std::pair<u64, std::string>> all()
	{
		std::vector<std::pair<u64, std::string>> v;
		char buf[1024];
		printk_info info;
		printk_record r;
		u64 seq;
		prb_rec_init_rd(&r, &info, buf, sizeof(buf));
		prb_for_each_record(0, &rb, seq, &r)
			v.emplace_back(info.seq, std::string(buf, std::min<size_t>(info.text_len, sizeof(buf))));
		return v;
	}

	unsigned long data_size() const { return 1ul << sbits; }
	prb_desc &desc_of(u64 seq) { return descs[seq & ((1u << cbits) - 1)]; }
};

const unsigned long ID_WORD = sizeof(unsigned long);

TEST(PrbInit, StaticFormEqualsPrbInit)
{
	constexpr unsigned CB = 5, SB = 10;
	static auto sd = prb_make_static_descs<CB>();
	static auto si = prb_make_static_infos<CB>();
	static char text[1 << SB];
	printk_ringbuffer srb = prb_static_ring(CB, sd.d, si.i, SB, text);

	Ring r(CB, SB);
	EXPECT_EQ(0, memcmp(sd.d, r.descs.data(), sizeof(sd.d)));
	EXPECT_EQ(0, memcmp(si.i, r.infos.data(), sizeof(si.i)));
	EXPECT_EQ(srb.desc_ring.head_id.counter, r.rb.desc_ring.head_id.counter);
	EXPECT_EQ(srb.desc_ring.tail_id.counter, r.rb.desc_ring.tail_id.counter);
	EXPECT_EQ(srb.desc_ring.last_finalized_id.counter, r.rb.desc_ring.last_finalized_id.counter);
	EXPECT_EQ(srb.text_data_ring.head_lpos.counter, r.rb.text_data_ring.head_lpos.counter);
	EXPECT_EQ(srb.text_data_ring.tail_lpos.counter, r.rb.text_data_ring.tail_lpos.counter);
	// The pre-filled last descriptor: reusable, one wrap and one before id 0.
	unsigned long sv = (unsigned long)r.descs[31].state_var.counter;
	EXPECT_EQ(3ul, DESC_STATE(sv));
	EXPECT_EQ(DESC_ID(0ul - 33), DESC_ID(sv));
	EXPECT_EQ((u64)-32, r.infos[0].seq);
	EXPECT_EQ(0ul - 1024, (unsigned long)r.rb.text_data_ring.head_lpos.counter);
	// Nothing to read in a fresh ring.
	EXPECT_EQ(0u, prb_first_valid_seq(&r.rb));
	EXPECT_EQ(0u, prb_next_seq(&r.rb));
	std::string s;
	EXPECT_FALSE(r.read(0, &s));
}

TEST(PrbWrite, FirstRecordAndEmptyText)
{
	Ring r(4, 10);
	prb_reserved_entry e;
	printk_record rec;
	prb_rec_init_wr(&rec, 5);
	ASSERT_TRUE(prb_reserve(&e, &r.rb, &rec));
	EXPECT_EQ(0u, rec.info->seq);
	EXPECT_EQ(r.text.data() + ID_WORD, rec.text_buf); // index 0 of the array
	EXPECT_EQ(ALIGN(5ul, ID_WORD) + ID_WORD, prb_record_text_space(&e));
	memcpy(rec.text_buf, "hello", 5);
	rec.info->text_len = 5;
	rec.info->level = 6;
	rec.info->flags = LOG_NEWLINE;
	prb_final_commit(&e);

	EXPECT_EQ(1, r.write(""));
	EXPECT_EQ(NO_LPOS, r.desc_of(1).text_blk_lpos.begin);
	EXPECT_EQ(NO_LPOS, r.desc_of(1).text_blk_lpos.next);

	std::string s;
	printk_info info;
	ASSERT_TRUE(r.read(0, &s, &info));
	EXPECT_EQ("hello", s);
	EXPECT_EQ(6, info.level);
	EXPECT_EQ(LOG_NEWLINE, info.flags);
	ASSERT_TRUE(r.read(1, &s, &info));
	EXPECT_EQ(1u, info.seq);
	EXPECT_EQ("", s);
	EXPECT_EQ(0, info.text_len);
	EXPECT_EQ(2u, prb_next_seq(&r.rb));

	unsigned int lines = 0;
	EXPECT_TRUE(prb_read_valid_info(&r.rb, 0, &info, &lines));
	EXPECT_EQ(1u, lines);
	EXPECT_EQ(2, r.write("a\nb\n"));
	EXPECT_TRUE(prb_read_valid_info(&r.rb, 2, &info, &lines));
	EXPECT_EQ(3u, lines);
}

TEST(PrbWrite, TooLargeRefusedBeforeTakingADescriptor)
{
	Ring r(4, 8); // 256-byte array
	EXPECT_EQ(-1, r.write(std::string(256 - 2 * ID_WORD + 1, 'x')));
	EXPECT_EQ(0, r.rb.fail.counter);
	EXPECT_EQ(0, r.write(std::string(256 - 2 * ID_WORD, 'y'))); // the largest that fits
	EXPECT_EQ(1, r.write("z"));
	std::string s;
	ASSERT_TRUE(r.read(0, &s));
	EXPECT_EQ("z", s) << "the big record was recycled for the next one";
}

TEST(PrbWrite, SequenceNumbersAndDescriptorWrap)
{
	Ring r(2, 12); // 4 descriptors
	for (int i = 0; i < 11; i++)
		EXPECT_EQ(i, r.write("r" + std::to_string(i)));
	auto v = r.all();
	ASSERT_EQ(4u, v.size()) << "one record per descriptor";
	EXPECT_EQ(7u, v[0].first);
	EXPECT_EQ("r7", v[0].second);
	EXPECT_EQ("r10", v[3].second);
	EXPECT_EQ(7u, prb_first_valid_seq(&r.rb));
	EXPECT_EQ(11u, prb_next_seq(&r.rb));
	// Asking for an overwritten seq gives the oldest record, with its seq.
	std::string s;
	printk_info info;
	ASSERT_TRUE(r.read(2, &s, &info));
	EXPECT_EQ(7u, info.seq);
	EXPECT_EQ(0, r.rb.fail.counter);
}

TEST(PrbWrite, BlockCrossingTheEndGoesToIndexZero)
{
	Ring r(4, 7); // 128-byte array
	unsigned long used_ab = 2 * (40 + ID_WORD);
	// c's block (its text and an id word) does not fit in the last bytes of the array.
	std::string a(40, 'a'), b(40, 'b'), c(128 - used_ab - 2, 'c');
	ASSERT_EQ(0, r.write(a));
	ASSERT_EQ(1, r.write(b));
	prb_reserved_entry e;
	printk_record rec;
	prb_rec_init_wr(&rec, (unsigned int)c.size());
	ASSERT_TRUE(prb_reserve(&e, &r.rb, &rec));
	EXPECT_EQ(r.text.data() + ID_WORD, rec.text_buf);
	EXPECT_EQ(128 - used_ab + ALIGN(c.size(), ID_WORD) + ID_WORD, prb_record_text_space(&e))
		<< "the unused end counts";
	memcpy(rec.text_buf, c.data(), c.size());
	rec.info->text_len = (u16)c.size();
	prb_final_commit(&e);

	auto v = r.all();
	ASSERT_EQ(2u, v.size()) << "a was recycled to make room";
	EXPECT_EQ(b, v[0].second);
	EXPECT_EQ(2u, v[1].first);
	EXPECT_EQ(c, v[1].second);
}

TEST(PrbWrite, UnfinishedRecordsBlockReservation)
{
	Ring r(2, 12);
	// A writer stops between reserve and commit.
	prb_reserved_entry stuck;
	printk_record rec;
	prb_rec_init_wr(&rec, 4);
	ASSERT_TRUE(prb_reserve(&stuck, &r.rb, &rec));
	memcpy(rec.text_buf, "slow", 4);
	rec.info->text_len = 4;
	for (int i = 1; i < 3; i++)
		ASSERT_EQ(i, r.write("x"));
	// The tail would have to pass the unfinished record.
	EXPECT_EQ(-1, r.write("y"));
	EXPECT_EQ(1, r.rb.fail.counter);
	std::string s;
	EXPECT_FALSE(r.read(0, &s)) << "seq 0 is not finalized yet";

	prb_final_commit(&stuck);
	ASSERT_TRUE(r.read(0, &s));
	EXPECT_EQ("slow", s);
	EXPECT_EQ(3, r.write("y"));
	EXPECT_EQ(1, r.rb.fail.counter);
}

TEST(PrbWrite, RecordWithoutSpaceIsSkippedAsLost)
{
	Ring r(4, 7);
	// An unfinished record holds most of the data array.
	prb_reserved_entry big;
	printk_record rec;
	prb_rec_init_wr(&rec, 80);
	ASSERT_TRUE(prb_reserve(&big, &r.rb, &rec));
	memset(rec.text_buf, 'B', 80);
	rec.info->text_len = 80;

	EXPECT_EQ(-1, r.write(std::string(60, 'L'))) << "no data could be freed";
	EXPECT_EQ(0, r.rb.fail.counter) << "the descriptor itself was had";
	EXPECT_EQ(FAILED_LPOS, r.desc_of(1).text_blk_lpos.begin);
	prb_final_commit(&big);
	EXPECT_EQ(2, r.write("after"));

	auto v = r.all();
	ASSERT_EQ(2u, v.size());
	EXPECT_EQ(0u, v[0].first);
	EXPECT_EQ(std::string(80, 'B'), v[0].second);
	EXPECT_EQ(2u, v[1].first) << "seq 1 is never returned";
	EXPECT_EQ("after", v[1].second);
	EXPECT_EQ(3u, prb_next_seq(&r.rb));
}

TEST(PrbExtend, SameCallerOnlyAndOnlyTheNewest)
{
	Ring r(4, 10);
	ASSERT_EQ(0, r.write("abc", 7, false));
	EXPECT_FALSE(r.append("x", 8)) << "another caller";
	std::string s;
	EXPECT_FALSE(r.read(0, &s)) << "committed but not finalized: invisible";
	// Growing within the block's own padding keeps the block.
	unsigned long next_before = r.desc_of(0).text_blk_lpos.next;
	ASSERT_TRUE(r.append("d", 7, false));
	EXPECT_EQ(next_before, r.desc_of(0).text_blk_lpos.next);
	ASSERT_TRUE(r.append("efghijk", 7, false));
	EXPECT_GT(r.desc_of(0).text_blk_lpos.next, next_before);
	EXPECT_FALSE(r.append(std::string(30, 'z'), 7, false, 20)) << "over the maximum size";
	ASSERT_EQ(1, r.write("other", 9, false));
	EXPECT_FALSE(r.append("late", 7)) << "a newer record exists";
	ASSERT_TRUE(r.read(0, &s)) << "finalized by the newer reservation";
	EXPECT_EQ("abcdefghijk", s);
	ASSERT_TRUE(r.append("!", 9, true));
	ASSERT_TRUE(r.read(1, &s));
	EXPECT_EQ("other!", s);
	EXPECT_FALSE(r.append("?", 9)) << "finalized records cannot grow";
}

TEST(PrbExtend, DatalessAndEmptyRecordsGrow)
{
	Ring r(4, 10);
	ASSERT_EQ(0, r.write("", 3, false));
	ASSERT_TRUE(r.append("grown", 3));
	std::string s;
	ASSERT_TRUE(r.read(0, &s));
	EXPECT_EQ("grown", s);
}

TEST(PrbExtend, GrowingAcrossTheEndMovesTheText)
{
	Ring r(4, 7); // 128 bytes
	ASSERT_EQ(0, r.write(std::string(40, 'a')));
	ASSERT_EQ(1, r.write(std::string(40, 'b')));
	ASSERT_EQ(2, r.write("0123456789", 5, false)); // fits before the end
	unsigned long begin = r.desc_of(2).text_blk_lpos.begin;
	EXPECT_NE(0ul, begin & 127);
	// Grown, the block no longer fits between b and the end.
	std::string more(128 - 2 * (40 + ID_WORD) - 12, 'X');
	ASSERT_TRUE(r.append(more, 5));
	std::string s;
	ASSERT_TRUE(r.read(2, &s));
	EXPECT_EQ("0123456789" + more, s);
	EXPECT_EQ(begin, r.desc_of(2).text_blk_lpos.begin) << "begin keeps the old position";
	EXPECT_EQ(0, memcmp(r.text.data() + ID_WORD, "0123456789", 10)) << "text moved to index 0";
}

TEST(PrbRead, NextSeqWhenTheHintWasRecycled)
{
	Ring r(2, 12);
	for (int i = 0; i < 9; i++)
		r.write("m");
	// Point the hint at an id that was recycled one wrap ago.
	unsigned long head = (unsigned long)r.rb.desc_ring.head_id.counter;
	r.rb.desc_ring.last_finalized_id.counter = (long)DESC_ID(head - 4);
	EXPECT_EQ(9u, prb_next_seq(&r.rb));
	r.rb.desc_ring.last_finalized_id.counter = (long)DESC_ID(head + 1);
	EXPECT_EQ(9u, prb_next_seq(&r.rb));
}

TEST(PrbRead, MetadataOnlyAndShortBuffers)
{
	Ring r(4, 10);
	r.write("0123456789");
	printk_info info;
	printk_record rec;
	char small[4];
	prb_rec_init_rd(&rec, &info, small, sizeof(small));
	ASSERT_TRUE(prb_read_valid(&r.rb, 0, &rec));
	EXPECT_EQ(10, info.text_len);
	EXPECT_EQ(0, memcmp(small, "0123", 4));
	prb_rec_init_rd(&rec, &info, nullptr, 0);
	ASSERT_TRUE(prb_read_valid(&r.rb, 0, &rec));
	EXPECT_EQ(10, info.text_len);
}

/*
 * Several writers (some extending their own records) and readers on a ring
 * small enough to be overwritten many times over. Each text carries its
 * writer, a counter and a check byte, so torn or mixed records show up.
 */
TEST(PrbConcurrency, WritersAndReaders)
{
	Ring r(6, 11); // 64 descriptors, 2 KiB of text
	constexpr int WRITERS = 4, READERS = 3, PER_WRITER = 20000;
	std::atomic<bool> done{false};
	std::atomic<long> bad{0}, read_count{0};

	auto make = [](int w, int n) {
		std::string s = "w" + std::to_string(w) + ":" + std::to_string(n) + ":";
		s += std::string(n % 37, (char)('a' + (n % 26)));
		return s;
	};
	auto valid = [](const std::string &s) {
		int w, n;
		char tail[64];
		if (sscanf(s.c_str(), "w%d:%d:%63s", &w, &n, tail) < 2)
			return false;
		std::string body = s.substr(s.find(':', s.find(':') + 1) + 1);
		// A record extended by its writer repeats the body with "+".
		size_t plus = body.find('+');
		std::string first = plus == std::string::npos ? body : body.substr(0, plus);
		if (first != std::string(n % 37, (char)('a' + (n % 26))))
			return false;
		return plus == std::string::npos || body.substr(plus) == "+" + first;
	};

	std::vector<std::thread> threads;
	for (int w = 0; w < WRITERS; w++) {
		threads.emplace_back([&, w] {
			for (int n = 0; n < PER_WRITER; n++) {
				std::string s = make(w, n);
				bool extend = n % 5 == 0;
				if (r.write(s, 100 + w, !extend) >= 0 && extend) {
					std::string body = s.substr(s.find(':', s.find(':') + 1) + 1);
					r.append("+" + body, 100 + w); // may fail when another writer got in
				}
			}
		});
	}
	for (int i = 0; i < READERS; i++) {
		threads.emplace_back([&] {
			char buf[256];
			printk_info info;
			printk_record rec;
			prb_rec_init_rd(&rec, &info, buf, sizeof(buf));
			u64 seq = 0;
			while (!done.load()) {
				if (!prb_read_valid(&r.rb, seq, &rec))
					continue;
				if (info.seq < seq)
					bad++;
				std::string s(buf, std::min<size_t>(info.text_len, sizeof(buf)));
				if (!valid(s) || info.caller_id < 100 || info.caller_id >= 100 + WRITERS ||
				    s[1] - '0' != (int)info.caller_id - 100)
					bad++;
				read_count++;
				seq = info.seq + 1;
			}
		});
	}
	for (int w = 0; w < WRITERS; w++)
		threads[w].join();
	done = true;
	for (size_t i = WRITERS; i < threads.size(); i++)
		threads[i].join();

	EXPECT_EQ(0, bad.load());
	EXPECT_GT(read_count.load(), 0);
	// Every reservation either got a seq or counted as failed.
	u64 next = prb_next_seq(&r.rb);
	auto v = r.all();
	ASSERT_FALSE(v.empty());
	EXPECT_EQ(next, v.back().first + 1);
	EXPECT_EQ(next + (u64)r.rb.fail.counter, (u64)WRITERS * PER_WRITER);
	// What survives is in per-writer order.
	int last[WRITERS];
	std::fill(last, last + WRITERS, -1);
	for (auto &[seq, s] : v) {
		int w, n;
		ASSERT_EQ(2, sscanf(s.c_str(), "w%d:%d:", &w, &n)) << s;
		EXPECT_GT(n, last[w]);
		last[w] = n;
		EXPECT_TRUE(valid(s)) << s;
	}
}

} // namespace
