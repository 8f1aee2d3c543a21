/* A global loop counter around a local one, storing into a local array. */
int k;

int main(int argc, char *argv[])
{
    int l[4] = {1, 2, 3, 4};
    int j;

    for (k = 0; k < 4; k++)
        for (j = 0; j < 8; j++)
            l[k] = j;
    return 0;
}
