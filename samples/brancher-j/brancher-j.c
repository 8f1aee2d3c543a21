/* Two initialised two-dimensional local arrays, one added into the other. */
int main(int argc, char *argv[])
{
    int p[2][3] = {1, 2, 3, 4, 5, 6};
    int q[2][3] = {1, 2, 3, 4, 5, 6};
    int i, j;

    for (i = 0; i < 2; i++)
        for (j = 0; j < 3; j++)
            q[i][j] += p[i][j];
    return 0;
}
