/* Csmith seed 44, cut down: a signed byte global and an unsigned byte
   array side by side become one array; the unsigned elements were read as
   signed and the checksum took 0xFF for 0. */
typedef __int8 int8_t;
typedef unsigned __int8 uint8_t;
typedef __int32 uint32_t;
typedef __int64 uint64_t;
int printf();
void platform_main_end(uint32_t crc, int ) {
  printf("checksum = %X\n", crc);
}
uint32_t crc32_tab[256];
uint32_t crc32_context ;
void crc32_byte(uint8_t b) {
  crc32_context = crc32_tab[(crc32_context ^ b)  ];
}
void crc32_8bytes(uint64_t val) { crc32_byte((val >> 24) ); }
void transparent_crc(uint64_t val, char *, int ) {
  crc32_8bytes(val);
}
int8_t g_1804[] = {2L };
uint8_t g_1855[][5][4] = {0x85L };
int main() {
  int i, j, k;
  {
    uint32_t crc;
    uint32_t poly = 
    i = 0;
    for (; i < 256; i++) {
      crc = i;
      poly;
      crc32_tab[i] = crc;
    }
  }
  for (; i < 8; i)
    transparent_crc(g_1804[i], "g_1804", 0);
  i = 0;
  {
    j = 0;
    {
      k = 0;
      for (; k < 4; k++)
        transparent_crc(g_1855[i][j][k], "g_1855", 0);
    }
  }
  platform_main_end(crc32_context , 0);
}
