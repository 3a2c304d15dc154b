// Ring buffers with free-running positions over a power-of-two capacity.
#include <telvo/kfifo.h>
#include <telvo/slab.h>
#include <telvo/string.h>
#include <telvo/errno.h>
#include <telvo/atomic.h>
#include <telvo/bug.h>
#include <telvo/scatterlist.h>
#include <asm/uaccess.h>
#include <telvo/uaccess.h>

namespace {
bool is_pow2(unsigned long n) { return n && !(n & (n - 1)); }
unsigned long round_up_pow2(unsigned long n)
{
	unsigned long r = 1;
	while (r < n)
		r <<= 1;
	return r;
}
unsigned long round_down_pow2(unsigned long n)
{
	unsigned long r = 1;
	while (r <= n / 2)
		r <<= 1;
	return r;
}

unsigned int unused(const __kfifo *f) { return (f->mask + 1) - (f->in - f->out); }

void copy_in(__kfifo *f, const void *src, unsigned int len, unsigned int off)
{
	unsigned int size = f->mask + 1, esize = f->esize;
	off &= f->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = len < size - off ? len : size - off;
	memcpy((char *)f->data + off, src, l);
	memcpy(f->data, (const char *)src + l, len - l);
	smp_wmb(); // data before the position that publishes it
}

void copy_out(__kfifo *f, void *dst, unsigned int len, unsigned int off)
{
	unsigned int size = f->mask + 1, esize = f->esize;
	off &= f->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = len < size - off ? len : size - off;
	memcpy(dst, (const char *)f->data + off, l);
	memcpy((char *)dst + l, f->data, len - l);
	smp_wmb();
}

// One user-copy part, with the size checks of user copies.
unsigned long user_part(void *kaddr, void __user *uaddr, unsigned long n, bool to_user)
{
	if (n > 2147483647UL) {
		WARN_ON_ONCE(1);
		return n;
	}
	__check_object_size(kaddr, n, to_user);
	if (!access_ok(uaddr, n))
		return n;
	return to_user ? raw_copy_to_user(uaddr, kaddr, n) : raw_copy_from_user(kaddr, uaddr, n);
}

// Returns the elements not copied; copied gets the bytes that were.
unsigned int copy_user(__kfifo *f, void __user *ubuf, unsigned int len, unsigned int off,
		       unsigned int *copied, bool to_user)
{
	unsigned int size = f->mask + 1, esize = f->esize;
	off &= f->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = len < size - off ? len : size - off;
	unsigned long ret = user_part((char *)f->data + off, ubuf, l, to_user);
	if (ret) {
		ret = (ret + len - l + esize - 1) / esize;
	} else {
		ret = user_part(f->data, (char __user *)ubuf + l, len - l, to_user);
		if (ret)
			ret = (ret + esize - 1) / esize;
	}
	smp_wmb();
	*copied = len - (unsigned int)ret * esize;
	return (unsigned int)ret;
}

unsigned int peek_n(const __kfifo *f, size_t recsize)
{
	const u8 *d = (const u8 *)f->data;
	unsigned int l = d[f->out & f->mask];
	if (recsize > 1)
		l |= (unsigned int)d[(f->out + 1) & f->mask] << 8;
	return l;
}

void poke_n(__kfifo *f, unsigned int n, size_t recsize)
{
	u8 *d = (u8 *)f->data;
	d[f->in & f->mask] = (u8)n;
	if (recsize > 1)
		d[(f->in + 1) & f->mask] = (u8)(n >> 8);
}

// Describes len bytes at buf: one entry per physically contiguous run, at
// most nents entries. A run grows by a page only while the bytes left reach
// past its end, so no entry is ever empty.
unsigned int setup_sgl_buf(struct scatterlist *sgl, char *buf, int nents, unsigned int len)
{
	if (nents <= 0 || !len)
		return 0;

	struct page *page = virt_to_page(buf);
	unsigned int off = (unsigned int)((unsigned long)buf & ~PAGE_MASK), l = 0;
	int n = 0;

	while (len > l + PAGE_SIZE - off) {
		l += PAGE_SIZE;
		buf += PAGE_SIZE;
		struct page *npage = virt_to_page(buf);
		if (page_to_pfn(npage) != page_to_pfn(page) + l / PAGE_SIZE) {
			sg_set_page(sgl, page, l - off, off);
			sgl = sg_next(sgl);
			if (++n == nents || !sgl)
				return (unsigned int)n;
			page = npage;
			len -= l - off;
			l = off = 0;
		}
	}
	sg_set_page(sgl, page, len, off);
	return (unsigned int)n + 1;
}

// The space of len elements from position pos: up to the buffer end, then
// from its start in the entries that follow.
unsigned int setup_sgl(__kfifo *f, struct scatterlist *sgl, int nents, unsigned int len, unsigned int pos)
{
	unsigned int size = f->mask + 1, esize = f->esize, off = pos & f->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = len < size - off ? len : size - off;
	unsigned int n = setup_sgl_buf(sgl, (char *)f->data + off, nents, l);
	if (len == l)
		return n;
	// The list may be chained: walk to the first unused entry.
	for (unsigned int i = 0; i < n && sgl; i++)
		sgl = sg_next(sgl);
	if (!sgl)
		return n;
	return n + setup_sgl_buf(sgl, (char *)f->data, nents - (int)n, len - l);
}

unsigned int out_copy_r(__kfifo *f, void *buf, unsigned int len, size_t recsize, unsigned int *n)
{
	*n = peek_n(f, recsize);
	if (len > *n)
		len = *n;
	copy_out(f, buf, len, f->out + (unsigned int)recsize);
	return len;
}
} // namespace

extern "C" {

int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask)
{
	size = size ? (unsigned int)round_up_pow2(size) : 0;
	fifo->in = fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	if (size < 2) {
		fifo->data = nullptr;
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->data = kmalloc_array(size, esize, gfp_mask);
	if (!fifo->data) {
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->mask = size - 1;
	return 0;
}

void __kfifo_free(struct __kfifo *fifo)
{
	kfree(fifo->data);
	fifo->in = fifo->out = fifo->esize = fifo->mask = 0;
	fifo->data = nullptr;
}

int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize)
{
	size /= (unsigned int)esize;
	if (size && !is_pow2(size))
		size = (unsigned int)round_down_pow2(size);
	fifo->in = fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	fifo->data = buffer;
	if (size < 2) {
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->mask = size - 1;
	return 0;
}

unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len)
{
	unsigned int l = unused(fifo);
	if (len > l)
		len = l;
	copy_in(fifo, buf, len, fifo->in);
	fifo->in += len;
	return len;
}

unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len)
{
	unsigned int l = fifo->in - fifo->out;
	if (len > l)
		len = l;
	copy_out(fifo, buf, len, fifo->out);
	return len;
}

unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	fifo->out += len;
	return len;
}

int __kfifo_from_user(struct __kfifo *fifo, const void __user *from, unsigned long len, unsigned int *copied)
{
	unsigned long n = len / fifo->esize;
	unsigned int l = unused(fifo);
	if (n > l)
		n = l;
	unsigned int left = copy_user(fifo, (void __user *)from, (unsigned int)n, fifo->in, copied, false);
	if (left) {
		fifo->in += (unsigned int)n - left;
		return -EFAULT;
	}
	fifo->in += (unsigned int)n;
	return 0;
}

int __kfifo_to_user(struct __kfifo *fifo, void __user *to, unsigned long len, unsigned int *copied)
{
	unsigned long n = len / fifo->esize;
	unsigned int l = fifo->in - fifo->out;
	if (n > l)
		n = l;
	unsigned int left = copy_user(fifo, to, (unsigned int)n, fifo->out, copied, true);
	if (left) {
		fifo->out += (unsigned int)n - left;
		return -EFAULT;
	}
	fifo->out += (unsigned int)n;
	return 0;
}

unsigned int __kfifo_max_r(unsigned int len, size_t recsize)
{
	unsigned int max = (1u << (recsize << 3)) - 1;
	return len > max ? max : len;
}

unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize)
{
	// A record longer than its length field can describe is refused.
	if (len > __kfifo_max_r(len, recsize) || len + recsize > unused(fifo))
		return 0;
	poke_n(fifo, len, recsize);
	copy_in(fifo, buf, len, fifo->in + (unsigned int)recsize);
	fifo->in += len + (unsigned int)recsize;
	return len;
}

unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	if (fifo->in == fifo->out)
		return 0;
	unsigned int n;
	return out_copy_r(fifo, buf, len, recsize, &n);
}

unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	if (fifo->in == fifo->out)
		return 0;
	unsigned int n;
	len = out_copy_r(fifo, buf, len, recsize, &n);
	fifo->out += n + (unsigned int)recsize;
	return len;
}

void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize)
{
	fifo->out += peek_n(fifo, recsize) + (unsigned int)recsize;
}

unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize) { return peek_n(fifo, recsize); }

int __kfifo_from_user_r(struct __kfifo *fifo, const void __user *from, unsigned long len, unsigned int *copied,
			size_t recsize)
{
	unsigned int n = __kfifo_max_r(len > 0xffffffffUL ? 0xffffffffU : (unsigned int)len, recsize);
	if (n + recsize > unused(fifo)) {
		*copied = 0;
		return 0;
	}
	poke_n(fifo, n, recsize);
	if (copy_user(fifo, (void __user *)from, n, fifo->in + (unsigned int)recsize, copied, false)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->in += n + (unsigned int)recsize;
	return 0;
}

int __kfifo_to_user_r(struct __kfifo *fifo, void __user *to, unsigned long len, unsigned int *copied,
		      size_t recsize)
{
	if (fifo->in == fifo->out) {
		*copied = 0;
		return 0;
	}
	unsigned int n = peek_n(fifo, recsize);
	unsigned int l = len < n ? (unsigned int)len : n;
	if (copy_user(fifo, to, l, fifo->out + (unsigned int)recsize, copied, true)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->out += n + (unsigned int)recsize;
	return 0;
}

unsigned int __kfifo_dma_in_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len)
{
	unsigned int l = unused(fifo);
	if (len > l)
		len = l;
	return setup_sgl(fifo, sgl, nents, len, fifo->in);
}

unsigned int __kfifo_dma_out_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len)
{
	unsigned int l = fifo->in - fifo->out;
	if (len > l)
		len = l;
	return setup_sgl(fifo, sgl, nents, len, fifo->out);
}

unsigned int __kfifo_dma_in_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				      size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > unused(fifo))
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->in + (unsigned int)recsize);
}

void __kfifo_dma_in_finish_r(struct __kfifo *fifo, unsigned int len, size_t recsize)
{
	len = __kfifo_max_r(len, recsize);
	poke_n(fifo, len, recsize);
	fifo->in += len + (unsigned int)recsize;
}

unsigned int __kfifo_dma_out_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				       size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > fifo->in - fifo->out)
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->out + (unsigned int)recsize);
}

void __kfifo_dma_out_finish_r(struct __kfifo *fifo, size_t recsize)
{
	fifo->out += peek_n(fifo, recsize) + (unsigned int)recsize;
}

} // extern "C"
