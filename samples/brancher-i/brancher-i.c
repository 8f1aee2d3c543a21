/* A compound assignment into an initialised two-dimensional local array. */
int main(int argc, char *argv[])
{
    int m[2][3] = {1, 2, 3, 4, 5, 6};
    int i, j;

    for (i = 0; i < 2; i++)
        for (j = 0; j < 3; j++)
            m[i][j] += j;
    return 0;
}
