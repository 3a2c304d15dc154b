#pragma once
/*
 * Buffer heads: blocks of a page-cache folio.
 * TODO: buffer heads (subsystem 30); no folio carries any until then, so
 * there is nothing to free.
 */
struct folio;

static inline bool try_to_free_buffers(struct folio *folio) { return false; }
