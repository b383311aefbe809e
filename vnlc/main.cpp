// vnlc: builds a program from a vnl description in one command.
#include "diagnostics.h"
#include "fingerprint.h"
#include "process.h"
#include "rewrite.h"
#include "toolchain.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const char *USAGE =
    "Usage: vnlc [-v] [-c | -E] [-o NAME] FILE\n"
    "\n"
    "Builds the program described by FILE (app.vnl): runs vnl on it, compiles\n"
    "the C text it writes against the runtime headers and links it with the\n"
    "runtime library and ncurses. The program is left beside FILE, named like\n"
    "it without the extension (app.vnl gives app).\n"
    "\n"
    "FILE may be given without .vnl, as for vnl. It may also be C text written\n"
    "by vnl (a name ending in .c); vnl is then"
    " not run and the text is compiled\n"
    "as it is.\n"
    "\n"
    "  -o NAME  write the result to NAME\n"
    "  -c       compile only, do not link: writes the object file (default\n"
    "           app.o). Use it to check that generated C text compiles, e.g.\n"
    "           vnlc -c expected.c -o /dev/null\n"
    "  -E       only translate: write the C text as it is compiled (default\n"
    "           app.c), for builds that compile it themselves\n"
    "  -v       show the commands vnlc runs and vnl's own output\n"
    "  -h, --help  show this help\n"
    "  --version   show the version of vnlc\n"
    "\n"
    "The C compiler is $CC, or else gcc or cc. Exit status: 0 on success, 1 on\n"
    "any error; a build that fails removes the output an earlier build left,\n"
    "so an old program never stands in for the new one. Messages of vnl appear\n"
    "on standard error as FILE:LINE: error: ... (or warning:), with the source\n"
    "line and a caret. See vnlc(1) and vnl(1).\n";

// How far Build::run() goes: Translate delivers program.c, Compile delivers program.o, Link goes
// on to the executable.
enum class Mode { Link, Compile, Translate };

struct Options {
    Mode mode = Mode::Link;
    bool verbose = false;
    std::string input;
    std::string output;
};

// Returns 1 so that a caller can report and leave in one statement; the value travels up to main
// as the exit status.
int fail(const std::string &msg) {
    std::fprintf(stderr, "vnlc: %s\n", msg.c_str());
    return 1;
}

// The size test comes first because the unsigned subtraction would wrap for an s shorter than
// tail.
bool endswith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Returns 0 when parsing succeeded, -1 for --help, -2 for --version, 1 on a
// usage error.
int parseargs(int argc, char **argv, Options &o) {
    // Arguments count in order: the later of -c and -E wins, and a bad option before --help is
    // reported instead of the help. An -o without a name after it falls through to the unknown
    // option branch, while a lone "-" is taken as the input name.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") return -1;
        if (a == "--version") return -2;
        if (a == "-v")
            o.verbose = true;
        else if (a == "-c")
            o.mode = Mode::Compile;
        else if (a == "-E")
            o.mode = Mode::Translate;
        else if (a == "-o" && i + 1 < argc)
            o.output = argv[++i];
        else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "vnlc: unknown option '%s'\n", a.c_str());
            return 1;
        } else if (o.input.empty())
            o.input = a;
        else {
            std::fprintf(stderr, "vnlc: more than one input file\n");
            return 1;
        }
    }
    if (o.input.empty()) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    // As with vnl, a name without an extension means the .vnl file: the
    // last component decides, whatever points the directories hold.
    if (fs::path(o.input).filename().extension().empty()) o.input += ".vnl";
    return 0;
}

// Only the last extension is dropped and the directory is kept: src/app.vnl gives src/app,
// src/app.o or src/app.c, and a.b.vnl gives a.b.
std::string defaultoutput(const Options &o) {
    fs::path in(o.input);
    fs::path stem = in.parent_path() / in.stem();
    switch (o.mode) {
        case Mode::Compile:
            return stem.string() + ".o";
        case Mode::Translate:
            return stem.string() + ".c";
        case Mode::Link:
            break;
    }
    return stem.string();
}

// Leaves text as it was when the file cannot be opened; report() relies on this and treats a
// missing file as an empty one.
bool readfile(const fs::path &p, std::string &text) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

bool writefile(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    // Data may still sit in the stream's buffer, so the flush must come before the test for a full
    // disk to be noticed; a failed open shows here too.
    return static_cast<bool>(out.flush());
}

// A private directory for the intermediate files, removed on destruction.
class WorkDir {
  public:
    WorkDir() {
        const char *tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer. An empty TMPDIR
        // counts as unset. On failure path_ stays empty, which ok() reports and the destructor
        // respects.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vnlc.XXXXXX";
        if (char *made = mkdtemp(pattern.data())) path_ = made;
    }
    ~WorkDir() {
        // The error_code form keeps remove_all from throwing out of a destructor; a failed removal
        // is ignored.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // A copy would remove the same directory a second time, or while the other object still uses
    // it.
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;
    bool ok() const { return !path_.empty(); }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

std::string outputname(const Options &o);
bool isinput(const Options &o, const std::string &name);

// One build from input to delivered result, with every step working on files in the work
// directory. It keeps references to the options and the toolchain and only the path of the
// WorkDir, so all three must outlive run().
class Build {
  public:
    Build(const Options &o, const vnlc::Toolchain &tc, const WorkDir &work)
        : opt_(o), tc_(tc), dir_(work.path()) {}

    // Returns the exit status. Each step needs the file the one before it left, and nothing
    // reaches the output name before deliver().
    int run() {
        std::string generated;
        if (endswith(opt_.input, ".c")) {
            if (!readfile(opt_.input, generated)) return fail("cannot read " + opt_.input);
        } else if (int rc = translate(generated)) {
            return rc;
        }
        // The name that goes into the #line directive: for src/app.vnl the compiler's messages
        // speak of app.c, not of the temporary program.c.
        std::string origin = fs::path(opt_.input).stem().string() + ".c";
        vnlc::RewriteResult rw = vnlc::rewrite(generated, origin);
        // A program built from a description knows its data layout.
        if (!endswith(opt_.input, ".c")) rw.text += vnlc::fingerprintdefinition(opt_.input);
        fs::path csrc = dir_ / "program.c";
        if (!writefile(csrc, rw.text)) return fail("cannot write " + csrc.string());
        if (opt_.verbose)
            std::fprintf(stderr, "# prepared %s for gcc (%d record types)\n", csrc.c_str(), rw.records);
        if (opt_.mode == Mode::Translate) return deliver(csrc);

        fs::path obj = dir_ / "program.o";
        // -fwrapv makes signed overflow wrap around instead of being undefined, and a call of an
        // undeclared function is an error here rather than a surprise at link time.
        vnlc::Command cc{{tc_.cc, "-std=gnu11", "-fwrapv", "-c", "-Werror=implicit-function-declaration"},
                         {}};
        for (const std::string &inc : tc_.includes) cc.argv.push_back("-I" + inc);
        cc.argv.insert(cc.argv.end(), tc_.cflags.begin(), tc_.cflags.end());
        cc.argv.insert(cc.argv.end(), {"-o", obj.string(), csrc.string()});
        int compiled = exec(cc);
        // 127: the compiler did not start (run() said why).
        if (compiled == 127) return 1;
        if (compiled != 0)
            return fail("the C compiler rejected the C text generated from " + opt_.input +
                        ". This is a fault of vnl, not of the description: please report it.");
        if (opt_.mode == Mode::Compile) return deliver(obj);

        std::error_code ec;
        // Checked only now, so that -c and -E work without the runtime library.
        if (!fs::exists(tc_.library, ec)) return fail("cannot find the runtime library at " + tc_.library);
        fs::path exe = dir_ / "program";
        vnlc::Command ld{{tc_.cc, "-o", exe.string(), obj.string(), tc_.library}, {}};
        ld.argv.insert(ld.argv.end(), tc_.ldflags.begin(), tc_.ldflags.end());
        // A linker usually searches libraries in the order given, so these follow the object and
        // the runtime library that may need them.
        ld.argv.insert(ld.argv.end(), {"-lstdc++", "-lm"});
        if (exec(ld) != 0) return fail("linking " + opt_.input + " failed");
        return deliver(exe);
    }

  private:
    // Runs vnl on a copy of the description and reads back the C text it writes. Returns 0, or 1
    // after a message.
    int translate(std::string &generated) {
        std::error_code ec;
        if (!fs::is_regular_file(opt_.input, ec)) return fail("cannot open " + opt_.input);
        if (!fs::exists(tc_.vnl, ec)) return fail("cannot find vnl at " + tc_.vnl);
        // vnl names its output after the first '.' of its argument, so it is
        // given a copy under a plain name in the work directory.
        if (!fs::copy_file(opt_.input, dir_ / "program.vnl", ec)) return fail("cannot read " + opt_.input);
        // vnl runs inside the work directory, so the plain name finds the copy and program.c is
        // written there too. Its two output streams go to files that report() reads afterwards.
        vnlc::Command gen{{tc_.vnl, "program.vnl"},
                          dir_.string(),
                          (dir_ / "vnl.out").string(),
                          (dir_ / "vnl.err").string(),
                          {"VNL_DIAGNOSTICS=1"}};
        int status = exec(gen);
        // Comes before the status test, so that errors are shown when vnl fails and warnings when
        // it succeeds.
        report();
        if (status != 0) return 1;
        if (!readfile(dir_ / "program.c", generated)) return fail("vnl wrote no C text");
        return 0;
    }

    // vnl's messages in the compiler's format on standard error; its banner
    // (and its own form of the messages) only with -v.
    void report() {
        std::string out, err, source, rest;
        readfile(dir_ / "vnl.out", out);
        readfile(dir_ / "vnl.err", err);
        readfile(opt_.input, source);
        if (opt_.verbose) std::fputs(out.c_str(), stderr);
        std::vector<vnlc::Diagnostic> diagnostics = vnlc::parsediagnostics(err, rest);
        if (!opt_.verbose) {
            // What vnl says outside the diagnostics (e.g. that it cannot
            // read its input) is passed on.
            std::string unmatched;
            // Called only for its second result: the diagnostics found in standard output are
            // dropped, and the lines that are none remain to be filtered.
            vnlc::parsediagnostics(out, unmatched);
            std::istringstream lines(unmatched);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("Varnel ", 0) != 0 && line.rfind("Error ", 0) != 0 &&
                    line.rfind("Warning ", 0) != 0)
                    std::fprintf(stderr, "%s\n", line.c_str());
        }
        for (const vnlc::Diagnostic &d : diagnostics)
            std::fputs(vnlc::formatdiagnostic(opt_.input, source, d).c_str(), stderr);
        // Lines of standard error that are no diagnostics come last, with or without -v, so their
        // place among the diagnostics is not kept.
        std::fputs(rest.c_str(), stderr);
    }

    bool isinput(const std::string &name) const { return ::isinput(opt_, name); }

    int exec(const vnlc::Command &cmd) {
        if (opt_.verbose) std::fprintf(stderr, "%s\n", vnlc::describe(cmd).c_str());
        return vnlc::run(cmd);
    }

    // Copies the result to the output name; a partial result never stays
    // there, and /dev/null is accepted for checks.
    int deliver(const fs::path &result) {
        std::string out = outputname(opt_);
        // Without this early return the rename below would try to put a regular file in place of
        // the device.
        if (out == "/dev/null") return 0;
        // With -E and app.c as input, for example, the default output is app.c itself.
        if (isinput(out)) return fail("refusing to overwrite the input file " + opt_.input);
        std::error_code ec;
        // The temporary file stands beside the output, so the rename stays within one file system
        // and replaces an old result in one step; a copy that breaks off leaves the old file
        // alone.
        fs::path tmp = out + ".vnlc-tmp";
        fs::copy_file(result, tmp, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(tmp, out, ec);
        if (ec) {
            fs::remove(tmp, ec);
            return fail("cannot write " + out);
        }
        if (opt_.verbose) std::fprintf(stderr, "# wrote %s\n", out.c_str());
        return 0;
    }

    const Options &opt_;
    const vnlc::Toolchain &tc_;
    fs::path dir_;
};

std::string outputname(const Options &o) {
    return o.output.empty() ? defaultoutput(o) : o.output;
}

// Compares the files and not their names, so ./app.c or a link to app.c counts as the input too. A
// name that does not exist cannot be the input.
bool isinput(const Options &o, const std::string &name) {
    std::error_code ec;
    return fs::exists(name, ec) && fs::equivalent(name, o.input, ec);
}

// After a failed build of a description, the output of an earlier one
// would look like the result of this one: it is removed (a file or a link,
// never the input, a directory or a device). A mistyped input name that
// names no file removes nothing.
void removestaleoutput(const Options &o) {
    std::string out = outputname(o);
    std::error_code ec;
    if (!fs::is_regular_file(o.input, ec)) return;
    // symlink_status looks at the link itself, so a link is removed and its target stays.
    // /dev/null as output is neither a file nor a link and is left alone.
    fs::file_status st = fs::symlink_status(out, ec);
    if (ec || !(fs::is_regular_file(st) || fs::is_symlink(st)) || isinput(o, out)) return;
    if (fs::remove(out, ec))
        std::fprintf(stderr, "vnlc: removed %s, left by an earlier build, as this one failed\n", out.c_str());
}

int build(const Options &opt) {
    vnlc::Toolchain tc;
    std::string why;
    if (!vnlc::locatetoolchain(vnlc::selfdirectory(), tc, why)) return fail(why);
    // -E only translates: it needs no compiler.
    if (opt.mode != Mode::Translate && !vnlc::compilerfound(tc, why)) return fail(why);
    // Lives until the return below is done, so the intermediate files exist for all of run() and
    // are removed on success and failure alike.
    WorkDir work;
    if (!work.ok()) return fail("cannot create a temporary directory");
    return Build(opt, tc, work).run();
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    int rc = parseargs(argc, argv, opt);
    // Must be tested before rc < 0, which would take --version for --help.
    if (rc == -2) {
        std::printf("vnlc %s\n", VNL_VERSION);
        return 0;
    }
    if (rc < 0) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    // A usage error ends here, before any build, and so leaves an earlier output in place.
    if (rc > 0) return 1;
    rc = build(opt);
    if (rc != 0) removestaleoutput(opt);
    return rc;
}
