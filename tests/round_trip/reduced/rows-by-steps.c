/* Csmith seed 53, cut down: a frame array indexed through ebp, the row
   offset multiplied in steps (i*9*3 + i is i*28). The terms stayed
   apart and the store went through the frame pointer itself. */
int func_1_l_3873_3_1;
void func_1() {
  int l_3872[2][7];
  int i, j, k;
  i = j = k = 0;
  for (; k < 1; k++)
    l_3872[i][(j)*7 ] = func_1_l_3873_3_1;
}
int main() { func_1(); }
