/* A two-dimensional local array filled by two nested loops. */
int main(int argc, char *argv[])
{
    int m[2][3];
    int i, j;

    for (i = 0; i < 2; i++)
        for (j = 0; j < 3; j++)
            m[i][j] = j;
    return 0;
}
