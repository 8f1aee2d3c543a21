/* The part of the C runtime's standard I/O the console samples use. The
   samples' own runtime module provides these functions. */
#ifndef SAMPLES_STDIO_H
#define SAMPLES_STDIO_H
#ifdef __cplusplus
extern "C" {
#endif
int __cdecl printf(const char *format, ...);
int __cdecl scanf(const char *format, ...);
int __cdecl sprintf(char *out, const char *format, ...);
#ifdef __cplusplus
}
#endif
#endif
