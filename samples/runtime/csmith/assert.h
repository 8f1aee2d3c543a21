/* Csmith's headers include assert.h but its programs assert nothing; an
   assertion is compiled out, as in a release build. */
#ifndef SAMPLES_CSMITH_ASSERT_H
#define SAMPLES_CSMITH_ASSERT_H
#define assert(e) ((void)0)
#endif
