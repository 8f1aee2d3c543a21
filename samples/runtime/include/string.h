/* The C runtime's string functions; the samples' own runtime module
   provides them. */
#ifndef SAMPLES_STRING_H
#define SAMPLES_STRING_H
#ifdef __cplusplus
extern "C" {
#endif
/* The same typedef appears in stdlib.h, so the two must name the same type for a source to include
   both. */
typedef unsigned int size_t;
void *__cdecl memcpy(void *dst, const void *src, size_t n);
/* Unlike memcpy, this copes with overlapping blocks. */
void *__cdecl memmove(void *dst, const void *src, size_t n);
void *__cdecl memset(void *dst, int c, size_t n);
int __cdecl memcmp(const void *a, const void *b, size_t n);
size_t __cdecl strlen(const char *s);
int __cdecl strcmp(const char *a, const char *b);
int __cdecl strncmp(const char *a, const char *b, size_t n);
char *__cdecl strcpy(char *dst, const char *src);
/* Pads with zeros up to n, but writes no terminator when src has n or more characters. */
char *__cdecl strncpy(char *dst, const char *src, size_t n);
char *__cdecl strcat(char *dst, const char *src);
char *__cdecl strncat(char *dst, const char *src, size_t n);
char *__cdecl strchr(const char *s, int c);
char *__cdecl strrchr(const char *s, int c);
char *__cdecl strstr(const char *s, const char *find);
#ifdef __cplusplus
}
#endif
#endif
