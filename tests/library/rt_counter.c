/* Absolute addresses of a global (DIR32 fields) and a fastcall name. */
static int ticks;
int lib_limit = 100;

int lib_tick(int by) {
    ticks += by;
    return ticks > lib_limit ? lib_limit : ticks;
}

int __fastcall lib_fast(int a, int b) { return a * 3 + b; }
