/* What Csmith's safe arithmetic on floating point names. Its programs use
   floating point only when generated with --float, which the round trip
   leaves off, so the runtime need not provide these. */
#ifndef SAMPLES_CSMITH_MATH_H
#define SAMPLES_CSMITH_MATH_H
double __cdecl fabs(double x);
float __cdecl fabsf(float x);
double __cdecl ldexp(double x, int e);
float __cdecl ldexpf(float x, int e);
#endif
