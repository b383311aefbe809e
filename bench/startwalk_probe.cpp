// startwalk_probe DESCRIPTION DIR - the integrity walk a program built from
// DESCRIPTION runs at start, over the data directory DIR; exit 0 when it
// lets the program start. vnldata_bench times it.
#include <cstdio>

#include <unistd.h>

#include "filelayout.h"
#include "files_startwalk.h"
#include "files_walklayout.h"
#include "walklayout.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: startwalk_probe DESCRIPTION DIR\n");
        return 2;
    }
    std::string text;
    try {
        text = vnl::files::walklayouttext(vnl::data::walklayout(vnl::layout::read(argv[1], stderr)));
    } catch (const vnl::layout::Error &e) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[1], e.line, e.message.c_str());
        return 2;
    }
    if (chdir(argv[2]) != 0) {
        std::perror(argv[2]);
        return 2;
    }
    vnl::files::startwalk(text.c_str());  // exits 1 on damage
    return 0;
}
