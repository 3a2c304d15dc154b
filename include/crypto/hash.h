#pragma once
/*
 * Asynchronous hashes.
 *
 * TODO: the crypto API: algorithm registration and lookup, transform and
 * request allocation, completion callbacks, and the init, final and digest
 * steps. Until it exists a transform is its update operation, and a
 * request the data handed to it.
 */
#include <telvo/types.h>

struct scatterlist;
struct ahash_request;

struct crypto_ahash {
	int (*update)(struct ahash_request *req);
};

struct ahash_request {
	struct crypto_ahash *tfm;
	unsigned int nbytes;
	struct scatterlist *src;
	u8 *result;
};

static inline struct crypto_ahash *crypto_ahash_reqtfm(struct ahash_request *req) { return req->tfm; }

static inline void ahash_request_set_crypt(struct ahash_request *req, struct scatterlist *src, u8 *result,
					   unsigned int nbytes)
{
	req->src = src;
	req->result = result;
	req->nbytes = nbytes;
}

// Feeds the request's source to the hash.
static inline int crypto_ahash_update(struct ahash_request *req) { return crypto_ahash_reqtfm(req)->update(req); }
