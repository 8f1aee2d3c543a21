/* Two functions in one section (compiled without function-level sections):
   lib_strlen's signature also covers lib_strcmp's bytes. */
int lib_strlen(const char* s) {
    int n = 0;
    while (s[n]) ++n;
    return n;
}

int lib_strcmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return (unsigned char)*a - (unsigned char)*b;
}
