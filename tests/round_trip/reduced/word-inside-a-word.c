/* Csmith seed 99, cut down again: a 16-bit local stored as itself inside
   the word of another (mov word ptr [ebp-6] over the int at ebp-8) and read
   back with movsx. The read was taken for the upper half of the int. */
typedef __int16 int16_t;
typedef __int8 uint8_t;
typedef __int16 uint16_t;
typedef __int32 uint32_t;
typedef unsigned __int64 uint64_t;
int printf();
void platform_main_end(uint32_t crc, int ) {
  printf("checksum = %X\n", crc);
}
uint8_t(safe_sub_func_uint8_t_u_u)(uint8_t ui2) {
  return ui2;
return 0; }
uint32_t crc32_tab[256];
uint32_t crc32_context ;
void crc32_byte(uint8_t b) {
  crc32_context = crc32_tab[(b) & 0xFF];
}
void crc32_8bytes(uint64_t val) { crc32_byte((val ) ); }
void transparent_crc(uint64_t val, char *, int ) {
  crc32_8bytes(val);
}
struct S2 {
  uint32_t f3};
uint64_t g_14 ;
int g_19 ;
struct S2 g_289;
uint8_t func_7(uint16_t p_9) {
  ;
  return p_9;
}
uint16_t func_12(uint8_t ) {
  int16_t l_17[][6][3] = {{{},
                           {},
                           0x4BB4L,
                           0x6A56L,
                           0,
                           0,
                           0,
                           0x0EB4L,
                           0x4BB4L,
                           0x6A56L,
                           0,
                           (-1L),
                           }};
  g_14 = (-5);
  for (; (g_14 ); g_14++) {
    int *l_18 = &g_19;
    (*l_18) ^= l_17[0][5][0];
  }
  return 0;
}
int main() {
  {
    int i, j;
    i = 0;
    for (; i < 256; i++) {
      j = 8;
      for (; j ; j--)
        crc32_tab[i] = i;
    }
    1UL;
    ((
        ((
            ((func_12(g_14)))))));
  }
  transparent_crc(g_19, "g_19", 0);
  platform_main_end(crc32_context , 0);
}
