/* Included by Csmith's stdint.h for Microsoft compilers, which reads
   nothing from it but WCHAR_MIN and WCHAR_MAX (it defines them itself when
   they are missing). */
#ifndef SAMPLES_CSMITH_WCHAR_H
#define SAMPLES_CSMITH_WCHAR_H
#endif
