/* The same program as ribbit-debug, built optimised: one source, two
   flavours. This file only gives the release build an object of its own. */
#include "../ribbit-debug/ribbit.c"
