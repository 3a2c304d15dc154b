#pragma once
// First-in first-out ring buffers of fixed-size elements or length-prefixed
// records; one producer and one consumer need no lock.
#include <telvo/types.h>
#include <telvo/gfp.h>

#ifndef __user
#define __user
#endif

struct scatterlist;

struct __kfifo {
	unsigned int in;
	unsigned int out;
	unsigned int mask;
	unsigned int esize;
	void *data;
};

extern "C" {
[[nodiscard]] int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask);
void __kfifo_free(struct __kfifo *fifo);
[[nodiscard]] int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize);
unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len);
unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len);
unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len);
[[nodiscard]] int __kfifo_from_user(struct __kfifo *fifo, const void __user *from, unsigned long len, unsigned int *copied);
[[nodiscard]] int __kfifo_to_user(struct __kfifo *fifo, void __user *to, unsigned long len, unsigned int *copied);

unsigned int __kfifo_max_r(unsigned int len, size_t recsize);
unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize);
void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize);
unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize);
[[nodiscard]] int __kfifo_from_user_r(struct __kfifo *fifo, const void __user *from, unsigned long len, unsigned int *copied, size_t recsize);
[[nodiscard]] int __kfifo_to_user_r(struct __kfifo *fifo, void __user *to, unsigned long len, unsigned int *copied, size_t recsize);

// The unused (in) or filled (out) space as scatterlist entries for a DMA
// transfer; the count of entries filled is returned.
unsigned int __kfifo_dma_in_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len);
unsigned int __kfifo_dma_out_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len);
unsigned int __kfifo_dma_in_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				      size_t recsize);
unsigned int __kfifo_dma_out_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				       size_t recsize);
void __kfifo_dma_in_finish_r(struct __kfifo *fifo, unsigned int len, size_t recsize);
void __kfifo_dma_out_finish_r(struct __kfifo *fifo, size_t recsize);
}

/*
 * DMA through a queue: prepare describes the space, the transfer runs, and
 * finish commits it. recsize 0 is an element queue, whose finish only moves
 * the position by len elements.
 */
static inline unsigned int kfifo_dma_in_prepare(struct __kfifo *fifo, size_t recsize, struct scatterlist *sgl,
						int nents, unsigned int len)
{
	return recsize ? __kfifo_dma_in_prepare_r(fifo, sgl, nents, len, recsize)
		       : __kfifo_dma_in_prepare(fifo, sgl, nents, len);
}
static inline void kfifo_dma_in_finish(struct __kfifo *fifo, size_t recsize, unsigned int len)
{
	if (recsize)
		__kfifo_dma_in_finish_r(fifo, len, recsize);
	else
		fifo->in += len;
}
static inline unsigned int kfifo_dma_out_prepare(struct __kfifo *fifo, size_t recsize, struct scatterlist *sgl,
						 int nents, unsigned int len)
{
	return recsize ? __kfifo_dma_out_prepare_r(fifo, sgl, nents, len, recsize)
		       : __kfifo_dma_out_prepare(fifo, sgl, nents, len);
}
static inline void kfifo_dma_out_finish(struct __kfifo *fifo, size_t recsize, unsigned int len)
{
	if (recsize)
		__kfifo_dma_out_finish_r(fifo, recsize);
	else
		fifo->out += len;
}
