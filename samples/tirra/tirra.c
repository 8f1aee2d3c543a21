/* The smallest local-array loop. */
int main(int argc, char *argv[])
{
    int l[3];
    int i;

    for (i = 0; i < 3; i++)
        l[i] = 8;
    return 0;
}
