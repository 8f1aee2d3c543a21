/* The user's program: its own code next to the library functions. */
int lib_strlen(const char* s);
int lib_strcmp(const char* a, const char* b);
int lib_tick(int by);
int __fastcall lib_fast(int a, int b);
int lib_sum_lengths(const char* a, const char* b);

int user_twice(int x) { return x + x; }

int main(int argc, char** argv) {
    int total = lib_strlen(argv[0]);
    total += lib_strcmp(argv[0], "x");
    total += lib_tick(argc);
    total += lib_fast(argc, total);
    total += lib_sum_lengths(argv[0], "y");
    total += user_twice(total);
    return total + 1;
}
