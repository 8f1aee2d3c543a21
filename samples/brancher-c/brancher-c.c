/* A local array read and a global array written in one loop. */
int g[4];

int main(int argc, char *argv[])
{
    int l[4] = {1, 2, 3, 4};
    int i;

    for (i = 0; i < 4; i++)
        g[i] = l[i] * i;
    return g[2];
}
