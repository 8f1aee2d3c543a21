/* A two-dimensional global array filled by two nested loops. */
int m[2][3];

int main(int argc, char *argv[])
{
    int i, j;

    for (i = 0; i < 2; i++)
        for (j = 0; j < 3; j++)
            m[i][j] = 8;
    return 0;
}
