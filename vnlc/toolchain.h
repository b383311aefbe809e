// Where vnlc finds the generator, the runtime headers and the runtime
// library: beside itself in an installed tree (bin/, include/vnl/, lib/), or
// in the build tree it was built in.
#pragma once

#include <string>
#include <vector>

namespace vnlc {

struct Toolchain {
    std::string vnl;                    // the generator executable
    std::vector<std::string> includes;  // -I directories
    std::string library;                // libvnlrt.a
    std::vector<std::string> cflags;    // extra compile options
    std::vector<std::string> ldflags;   // extra link options and libraries
    std::string cc;                     // C compiler: $CC, else the first of gcc, cc on PATH
};

// Directory holding the running executable.
std::string selfdirectory();

// Finds the toolchain relative to `selfdir`; on failure returns false and
// says what is missing in `why`.
bool locatetoolchain(const std::string &selfdir, Toolchain &tc, std::string &why);

// Whether tc.cc can be run: a name with a '/' that is executable, or one
// found on PATH. `why` says which compiler was missing and what to do.
bool compilerfound(const Toolchain &tc, std::string &why);

}  // namespace vnlc
