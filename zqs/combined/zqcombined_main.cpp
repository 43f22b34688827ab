// Process entry of the combined program: the interpreter and the terminal in one.
#include "zqs/combined/combinedapp.h"

int main(int argc, char** argv)
{
    return zq::combined::combinedMain(argc, argv);
}
