/* Three nested loops over an initialised two-dimensional local array. */
int main(int argc, char *argv[])
{
    int m[2][3] = {1, 2, 3, 4, 5, 6};
    int k, i, j;

    for (k = 0; k < 4; k++)
        for (i = 0; i < 2; i++)
            for (j = 0; j < 3; j++)
                m[i][j] = k;
    return 0;
}
