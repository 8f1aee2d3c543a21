/* Csmith seed 43, cut down: a global array that reaches past the end of its
   section's file data (the rest is zero at load). Its initialiser was left
   out whole, so the rebuild started with zeros where the file has values. */
      typedef __int32 int32_t;
        typedef unsigned __int32 uint32_t;
        typedef unsigned __int64 uint64_t;
        int __cdecl printf();
        static void platform_main_end(uint32_t crc, int flag) {
        printf ("checksum = %X\n", crc);
       }
        static uint32_t crc32_context = 0xFFFFFFFFUL;
        
        static void transparent_crc (uint64_t val, char* vname, int flag) {}
        struct S0 {
          int32_t f0;
          int32_t f1;
       };
        union U1 {
          const struct S0 f0;
       };
        struct U3 ;
        static union U1 g_62[7][10][3] = {
      {
     {}
     ,{}
     ,
    
   
  1L,-1L,18446744073709551615UL,2UL,-6L
   
    
     }
      };
        
                  
                 int main () {
           int i, j, k;
           int print_hash_value = 0;
           i = 0;
           
           for (i;
       i < 9;
       i++)     ;
           i = 0;
           
           for (i;
       i < 7;
       i++)     
              {
              j = 0;
              
              for (j;
      j < 10;
      j++)         
                 for (k = 0;
     k < 3;
     k++)             
                    transparent_crc(g_62[i][j][k].f0.f1, "g_62.f0.f1", print_hash_value);
              }
                
             
          
           platform_main_end(crc32_context ^ 0xFFFFFFFFUL, print_hash_value);
       }
