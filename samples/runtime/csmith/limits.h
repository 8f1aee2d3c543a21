/* clang's limits.h plus the sized limits of the Microsoft compilers' own
   limits.h, which Csmith's stdint.h for those compilers builds on. */
#ifndef SAMPLES_CSMITH_LIMITS_H
#define SAMPLES_CSMITH_LIMITS_H
#include_next <limits.h>
#define _I8_MIN (-127 - 1)
#define _I8_MAX 127
#define _UI8_MAX 0xffu
#define _I16_MIN (-32767 - 1)
#define _I16_MAX 32767
#define _UI16_MAX 0xffffu
#define _I32_MIN (-2147483647 - 1)
#define _I32_MAX 2147483647
#define _UI32_MAX 0xffffffffu
#define _I64_MIN (-9223372036854775807i64 - 1)
#define _I64_MAX 9223372036854775807i64
#define _UI64_MAX 0xffffffffffffffffui64
#endif
