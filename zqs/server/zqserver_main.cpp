// Process entry of the interpreter.
#include "zqs/server/entry.h"

int main(int argc, char** argv)
{
    return zq::server::processEntry(argc, argv);
}
