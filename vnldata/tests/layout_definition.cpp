// layout_definition - prints the C definitions of the layout a program built
// from a description carries (as vnlc writes them), for the start probe.
#include <cstdio>

#include "fingerprint.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: layout_definition app.vnl\n", stderr);
        return 2;
    }
    const std::string text = vnlc::fingerprintdefinition(argv[1]);
    if (text.empty()) return 1;
    std::fputs(text.c_str(), stdout);
    return 0;
}
