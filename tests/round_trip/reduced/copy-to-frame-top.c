/* Csmith seed 43, cut down: a local array of structures initialised by one
   copy (memcpy of 192 bytes) that ends right below the saved frame
   pointer. The copy once sized its local as a single int, and the rebuild
   overwrote its own return address. */
typedef __int64 int64_t;
typedef __int8 uint8_t;
typedef __int16 uint16_t;
typedef __int32 uint32_t;
typedef __int64 uint64_t;
struct S0 {
  int f0;
  uint64_t f2;
  uint16_t f3};
struct U3 {
  struct S0 f0};
union U4 {
  int64_t f0};
uint16_t ***g_189[1];
struct U3 g_199[4][3];
uint32_t func_1() {
  struct U3 l_188[8] = {
      0x3EA14317L,
      0x74F9B407L,
      0x3023DF1D13F60D9FLL,
      3UL,
      4L,
      {},
      0x3EA14317L,
      0x74F9B407L,
      };
  uint16_t ****l_191 = &g_189[1];
  int l_781 = {};
  union U4 l_787 = {};
  int l_791 = g_199[3][2].f0.f0;
  union U4 *l_797[10];
  int64_t l_886 = 0;
  int l_981 = 0xDB7213EAL;
  int l_982 = 0L;
  int l_983 = 0x7BAC912AL;
  uint8_t l_1027 = 0x7BL;
  int i = 0;
  for (; i ; )
    l_797[i] = 00;
  return 0;
}
int main() {
  int i;
  int print_hash_value = func_1();
  i = 0;
  for (; i ; )
    ;
}
