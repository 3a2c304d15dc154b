#pragma once
// Boot-time decompressors: one calling convention for every format, so that
// the RAM-disk unpacker can pick one by the magic bytes of each member.
#include <telvo/types.h>

// inbuf/len: the whole input in memory, or inbuf null and fill reading more.
// flush: takes the output piece by piece (must return the size it was
// given); without it the output goes to outbuf, which must hold all of it.
// posp: receives the input bytes the member used. error: called once with a
// constant message on failure. Returns 0 on success, negative on failure.
typedef int decompress_fn(unsigned char *inbuf, long len,
			  long (*fill)(void *buf, unsigned long size),
			  long (*flush)(void *buf, unsigned long size),
			  unsigned char *outbuf, long *posp,
			  void (*error)(const char *x));

extern "C" {
decompress_fn *decompress_method(const unsigned char *inbuf, long len, const char **name);

decompress_fn gunzip;
decompress_fn bunzip2;
decompress_fn unlzma;
decompress_fn unxz;
decompress_fn unlzo;
decompress_fn unlz4;
decompress_fn unzstd;
}
