/* Nothing but the startup code and an empty main. */
int main(int argc, char *argv[])
{
    return 0;
}
