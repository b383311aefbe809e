// start_probe - the start of a program of the rental description in the
// directory argv[1], as a generated main begins (lock, guard, completion of
// an interrupted change, the walk), without a screen: exit status 0 when
// the program would run on the directory.
#include <unistd.h>

#include <cstdio>

#include "io.h"

int main(int argc, char **argv) {
    if (argc != 2 || chdir(argv[1]) != 0) return 90;
    vnl_startup();
    std::puts("started");
    return 0;
}
