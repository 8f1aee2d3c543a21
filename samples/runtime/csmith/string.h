/* The string functions Csmith's programs and the compiler's block copies
   call; the sample runtime provides them. */
#ifndef SAMPLES_CSMITH_STRING_H
#define SAMPLES_CSMITH_STRING_H
typedef unsigned int size_t;
void *__cdecl memcpy(void *dst, const void *src, size_t n);
void *__cdecl memset(void *dst, int c, size_t n);
int __cdecl memcmp(const void *a, const void *b, size_t n);
int __cdecl strcmp(const char *a, const char *b);
size_t __cdecl strlen(const char *s);
#endif
