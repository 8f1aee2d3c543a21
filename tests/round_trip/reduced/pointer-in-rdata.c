/* Csmith seed 99, cut down: a constant pointer (in .rdata, alone) holding
   the address of a global. Its word was copied as the original address,
   and the rebuild wrote through it into memory of its own. */
typedef __int8 uint8_t;
typedef __int16 uint16_t;
typedef __int32 uint32_t;
typedef __int64 uint64_t;
int printf();
void platform_main_end(uint32_t crc, int ) {
  printf("checksum = %X\n", crc);
}
uint8_t(safe_sub_func_uint8_t_u_u)(uint8_t ) {
  return 0;
}
uint32_t crc32_tab[256];
uint32_t crc32_context = 0xFFFFFFFFUL;
void crc32_byte(uint8_t b) {
  crc32_context = crc32_tab[(crc32_context ) & 0xFF];
}
void crc32_8bytes(uint64_t ) { crc32_byte(0xff); }
void transparent_crc(uint64_t val, char *, int ) {
  crc32_8bytes(val);
}
int g_19 ;
int g_284_0;
int *const g_345 = &g_284_0;
int *const *g_344 = &g_345;
int main() {
  {
    int i, j;
    i = 0;
    for (; i < 256; i++) {
      j = 8;
      for (; j ; j--)
        crc32_tab[i] = i;
    }
    uint16_t l_6 = 1UL;
    (**g_344) = 0;
  }
  transparent_crc(g_19, "g_19", 0);
  platform_main_end(crc32_context ^ 0xFFFFFFFFUL, 0);
}
