/* Csmith seed 65, cut down: the address of a 16-bit global whose bytes end
   in a zero, copied from one variable to another and written through. It
   was taken for a text ("\367\377"), so the store changed a literal. */
typedef __int64 int64_t;
typedef __int8 uint8_t;
typedef __int16 uint16_t;
typedef __int32 uint32_t;
typedef __int64 uint64_t;
int printf();
void platform_main_end(uint32_t crc, int ) {
  printf("checksum = %X\n", crc);
0; }
uint16_t(safe_sub_func_uint16_t_u_u)(uint16_t ui2) {
  return ui2;
return ui2;
}
uint32_t crc32_tab[256];
uint32_t crc32_context ;
/* The new context replaces the old one instead of mixing with it, so the last byte fed decides the
   checksum. uint8_t is a signed __int8 here: 0xA3 arrives as -93, and the mask turns it back into
   index 163. */
void crc32_byte(uint8_t b) {
  crc32_context = crc32_tab[(b) & 0xFF];
}
void crc32_8bytes(uint64_t val) { crc32_byte((val ) ); }
void transparent_crc(uint64_t val, char *, int ) {
  crc32_8bytes(val);
}
struct S0 {
  int f0;
  uint8_t f2};
int g_7 ;
struct S0 g_12;
uint64_t g_43 ;
;
int g_199 ;
int64_t g_250 ;
uint64_t g_764 ;
uint64_t *g_763 ;
struct S0 g_766;
int g_766_3;
/* Held in a signed __int16 as -9, bits 0xFFF7. */
uint16_t g_776 = 65527UL;
static struct S0 *func_2(int , uint16_t , int , struct S0 *);
int *func_15(int ) { return &g_199; }
int func_32() {
  int l_790 = 0xD415547CL;
  return l_790;
}
struct S0 *func_34() {
  struct S0 l_789 ;
  return &l_789;
}
static int64_t func_46(int , int , int64_t *, uint64_t *,
                       struct S0 *);
static int func_54(int64_t , uint8_t , int , uint8_t ,
                   int );
uint32_t func_1() {
  uint16_t l_8 = 0xD21DL;
  func_2(2L, l_8, 0, &g_12);
  return g_250;
}
struct S0 *func_2(int , uint16_t , int , struct S0 *p_6) {
  /* This loop has no step of its own; it ends because the last loop in its body leaves f2 at 4. */
  for (g_12; (g_12.f2 <= 2); g_12) {
    int i = 0;
    {
      /* Runs for g_7 = 0, 1 and 2. Repeating the masking store changes nothing after the first
         pass. */
      for (; (g_7 <= 2); g_7 += 1) {
        {
          {
            {
              01L;
              uint64_t *l_42 = &g_43;
              uint16_t l_61 = 1UL;
              int *l_175 ;
              struct S0 *l_765 = &g_766;
              /* The and-assignment below must reach g_776 through this copy: 0xFFF7 & 0xA3 gives
                 0xA3. */
              uint16_t *l_775 = &g_776;
              ((((
                        ((((
                              ((((
                                        (((
                                             (((*l_775) &=
                                               (func_46(0,
                                                        (l_61),
                                                        l_42, g_763, l_765) )) )))))) ))))) ))) ));
            }
          }
        }
        ;
      }
    }
    for (g_12; (g_12.f2 <= 3); g_12.f2 += 1)
      ;
  }
  return p_6;
}
/* Reads none of its arguments, so the null g_763 passed to it does no harm. */
int64_t func_46(int , int , int64_t *, uint64_t *,
                       struct S0 *) {
  return 0xA3L;
}
int func_54(int64_t , uint8_t p_56, int , uint8_t ,
                   int ) {
  return p_56;
}
int main() {
  int i;
  {
    int crc;
    int j;
    i = 0;
    for (; i < 256; i++) {
      crc = i;
      /* An identity table, so the checksum is simply the low byte of the value fed in. */
      crc32_tab[i] = crc;
    }
  }
  func_1();
  /* Prints A3 when the store reached g_776, F7 when it was lost. */
  transparent_crc(g_776, "g_776", 0);
  i = 0;
  platform_main_end(crc32_context , 0);
}
