#pragma once
// In-place array sort (heap sort; not stable).
#include <telvo/types.h>

typedef int (*cmp_func_t)(const void *a, const void *b);
typedef int (*cmp_r_func_t)(const void *a, const void *b, const void *priv);
typedef void (*swap_func_t)(void *a, void *b, int size);
typedef void (*swap_r_func_t)(void *a, void *b, int size, const void *priv);

extern "C" {
void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func, const void *priv);
void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func);
}

#ifdef __cplusplus
// Typed form: the comparison sees T, so element size and type cannot disagree.
template <typename T> inline void sort_array(T *base, size_t num, int (*cmp)(const T *, const T *))
{
	sort(base, num, sizeof(T), (cmp_func_t)cmp, nullptr);
}
#endif
