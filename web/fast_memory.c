// The C library's block copies and fills, as WebAssembly's own instructions (memory.copy and
// memory.fill, which the browser runs as one native copy). A size-optimised link would take
// the library's byte-at-a-time loops instead, and every picture upload, blit row, surface
// clear and scanline buffer of the drawing libraries goes through these.
#include <stddef.h>

void* memcpy(void* restrict dest, const void* restrict src, size_t n) {
    __builtin_memcpy(dest, src, n);
    return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
    __builtin_memmove(dest, src, n);
    return dest;
}

void* memset(void* dest, int c, size_t n) {
    __builtin_memset(dest, c, n);
    return dest;
}
