/* The part of the C runtime's general utilities the samples' own runtime
   module provides. */
#ifndef SAMPLES_STDLIB_H
#define SAMPLES_STDLIB_H
#ifdef __cplusplus
extern "C" {
#endif
typedef unsigned int size_t;
void *__cdecl malloc(size_t size);
void *__cdecl calloc(size_t count, size_t size);
void __cdecl free(void *block);
int __cdecl abs(int v);
long __cdecl labs(long v);
int __cdecl atoi(const char *s);
void __cdecl exit(int code);
#ifdef __cplusplus
}
#endif
#endif
