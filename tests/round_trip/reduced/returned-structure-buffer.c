/* Csmith seed 38, cut down: a structure returned through a buffer on the
   caller's frame (the callee writes all 16 bytes through the pointer) and
   then passed by value word by word. The buffer was an int. */
typedef __int8 int8_t;
typedef __int64 int64_t;
typedef __int16 uint16_t;
typedef __int32 uint32_t;
typedef __int64 uint64_t;
struct S0 {
  int64_t f1;
  uint32_t f3};
uint32_t g_4[6][3][9];
int g_35_9;
int *func_24() {
  int l_2114 ;
  int l_2295;
  ;
  return &l_2295;
}
static struct S0 func_30(int , int *, uint16_t );
uint64_t func_16(int8_t p_17, int64_t , uint32_t p_19) {
  int l_36 = 0xD85AL;
  int l_2080 ;
  for (; (p_17 != (22)); p_17 = (((p_17) - (2)))) {
    int *l_34 = &g_35_9;
    ;
    (*func_24(func_30(g_4[4][1][7], l_34, l_36), p_17));
  }
  return p_19;
}
struct S0 func_30(int , int *, uint16_t ) {
  struct S0 l_2072 = {};
  return l_2072;
}
int main() {
  {
    ((func_16(0, g_4[5][0][8], 0L)));
  }
}
