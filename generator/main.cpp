// main.cpp - vnl <filename>: names and opens the source and the C output,
// runs the translator, and removes the output again if translation fails.
#include "vnl.h"

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// True when both names exist and are one file (also through links).
bool samefile(const std::string &a, const std::string &b) {
    if (a == b) return true;
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

const char *const kHelp =
    "Usage: vnl filename\n"
    "\n"
    "Translates the description in filename (app.vnl; .vnl is added to a name\n"
    "without a point) into the C text of the program: app.c, the name cut at\n"
    "its first point, with .c added.\n"
    "Messages go to standard output as \"Error LINE: message\" (exit status 1,\n"
    "no C text left) or \"Warning LINE: message\". To build the program in one\n"
    "command, use vnlc app.vnl. See vnl(1) and docs/language.md.\n"
    "\n"
    "  --help     show this help\n"
    "  --version  show the version of vnl\n";

int fail(FILE *output, const std::string &outname) {
    fclose(output);
    remove(outname.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    // vnlc asks for its diagnostics on standard error.
    if (getenv("VNL_DIAGNOSTICS")) diagfile = stderr;
    printf("Varnel v0.0  Apr 23 1992\n");
    if (argc != 2) {
        printf("Usage: vnl filename\n");
        return 1;
    }
    std::string name = argv[1];
    // A source named like an option is given with its extension.
    if (name == "--help" || name == "-h") {
        fputs(kHelp, stdout);
        return 0;
    }
    if (name == "--version") {
        printf("vnl %s\n", VNL_VERSION);
        return 0;
    }
    if (name.find('.') == std::string::npos) name += ".vnl";
    FILE *source = fopen(name.c_str(), "r");
    if (!source) {
        printf("Can't open '%s'\n", name.c_str());
        return 1;
    }
    std::string outname = name.substr(0, name.find('.')) + ".c";
    // Opening the output would truncate the source while it is read.
    if (samefile(name, outname)) {
        printf("Can't create '%s': it is the source file\n", outname.c_str());
        return 1;
    }
    FILE *output = fopen(outname.c_str(), "w");
    if (!output) {
        printf("Can't create '%s'\n", outname.c_str());
        return 1;
    }

    try {
        translate(source, output);
    } catch (const GenError &) {
        return fail(output, outname);
    } catch (const std::bad_alloc &) {
        printf("Error %ld: Out of memory\n", static_cast<long>(lineno));
        return fail(output, outname);
    }
    if (ferror(source)) {
        printf("Error %ld: Can't read '%s'\n", static_cast<long>(lineno), name.c_str());
        return fail(output, outname);
    }
    if (fflush(output) != 0 || ferror(output)) {
        printf("Error %ld: Can't write '%s'\n", static_cast<long>(lineno), outname.c_str());
        return fail(output, outname);
    }
    if (fclose(output) != 0) {
        printf("Error %ld: Can't write '%s'\n", static_cast<long>(lineno), outname.c_str());
        remove(outname.c_str());
        return 1;
    }
    return 0;
}
