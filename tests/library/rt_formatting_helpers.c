/* A member name longer than fifteen characters (long-name table), and
   calls into another member (REL32 fields). */
int lib_strlen(const char* s);
int lib_tick(int by);

int lib_sum_lengths(const char* a, const char* b) {
    return lib_strlen(a) + lib_strlen(b) + lib_tick(1);
}
