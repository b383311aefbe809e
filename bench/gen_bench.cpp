// Generator benchmark: translates generated descriptions of about 10,000
// and 100,000 lines with vnl and compares vnl's time with the time gcc
// needs to compile the C text it wrote (-fsyntax-only, the front end only),
// measured in the same run on the same machine.
//
// The C text as vnl writes it does not compile with gcc as it stands (a
// record type and its record variable share a name, main has no return
// type, <io.h> does not exist).  Before gcc sees it, this program makes the
// minimal changes: "typedef ... } F;" becomes "} F_t;" with the two uses of
// the type renamed, main gets "int", and an empty io.h is supplied.
//
// Usage: vnl_gen_bench [lines ...]   (default: 10000 100000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A description of roughly `lines` lines: a fifth globals, two fifths
// files (fields, keys, parent links, some tables), the rest procedures
// with locals, a short body and a four-level menu path whose menus hold
// at most 20 items each (a menu shows at most 23) up to about 900,000 lines.
std::string description(int lines, int *actual) {
    std::ostringstream s;
    int n = 0;
    int globals = lines / 5;
    for (int i = 0; i < globals; i++, n++)
        s << (i % 3 == 0 ? "int 4 g" : i % 3 == 1 ? "str 20 g" : "float 8 2 g") << i << "\n";
    s << "files\n";
    n++;
    int files = lines * 2 / 5 / 8;
    for (int i = 0; i < files; i++) {
        s << "f" << i << " {\n\tstr 30 name\n\tint 4 count\n\tdate day\n\tfloat 6 2 price\n\tptr p\n}\n";
        if (i % 4 == 3)
            s << "table 5\n";
        else if (i % 2 == 0)
            s << "index key 20 on { f" << (i + 1) % files << " }\n";
        else
            s << "on { f" << (i + 1) % files << " }\n";
        n += 8;
    }
    s << "procedures\n";
    n++;
    for (int i = 0; n < lines; i++) {
        s << "p" << i << " \"Menu" << i % 20 << "!Sub" << (i / 20) % 20 << "!Group" << (i / 400) % 20
          << "!Item" << i << "\"\n"
          << "\tint 4 i str 10 t\n{\n\ti = i + 1\n\tg0 = i * 2\n}\n";
        n += 6;
    }
    *actual = n;
    return s.str();
}

// Runs the command in dir; returns its exit status and, in *cpu, the
// processor time (user + system) it used, which a busy machine disturbs
// less than wall-clock time.
int run(const std::vector<std::string> &args, const std::string &dir, double *cpu = nullptr) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !freopen("/dev/null", "w", stdout)) _exit(127);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (cpu)
        *cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Least processor time of `repeats` runs, in seconds; exits on failure.
double timed(const std::vector<std::string> &args, const std::string &dir, int repeats) {
    double best = 1e30;
    for (int r = 0; r < repeats; r++) {
        double cpu = 0;
        if (run(args, dir, &cpu) != 0) {
            fprintf(stderr, "failed: %s\n", args[0].c_str());
            exit(1);
        }
        best = std::min(best, cpu);
    }
    return best;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The minimal changes gcc needs (see the top of this file).
std::string forgcc(const std::string &c) {
    std::istringstream in(c);
    std::ostringstream out;
    std::string line;
    bool intype = false;
    while (std::getline(in, line)) {
        if (line == "typedef struct") intype = true;
        if (intype && line.size() > 3 && line[0] == '}' && line.back() == ';') {
            line = line.substr(0, line.size() - 1) + "_t;";
            intype = false;
        }
        size_t sp = line.find(' ');
        if (sp != std::string::npos && line.find('\t') == std::string::npos) {
            std::string first = line.substr(0, sp);
            if (line == first + " blank" + first + " =" || line == first + " " + first + ";")
                line = first + "_t" + line.substr(sp);
        }
        if (line == "main (void)") line = "int main (void)";
        out << line << "\n";
    }
    return out.str();
}

struct Measure {
    int lines;
    double vnl;
    double gcc;
};

Measure measure(int target, const std::string &dir) {
    int lines = 0;
    std::ofstream(dir + "/bench.vnl") << description(target, &lines);
    int repeats = target > 50000 ? 3 : 5;
    double vnl = timed({VNL_EXE, "bench.vnl"}, dir, repeats);
    std::ofstream(dir + "/gccbench.c") << forgcc(slurp(dir + "/bench.c"));
    double gcc = timed({"gcc", "-fsyntax-only", "-w", "-std=gnu11", "-I.",
                        std::string("-I") + VNL_RUNTIME_INCLUDE_DIR, "gccbench.c"},
                       dir, repeats);
    return {lines, vnl, gcc};
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; i++) sizes.push_back(atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000};

    char pattern[] = "/tmp/vnlbench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string dir = pattern;
    std::ofstream(dir + "/io.h") << "/* empty: the generated text includes <io.h> */\n";

    printf("processor time (user + system), least of several runs\n");
    printf("%10s %10s %12s %10s %12s %14s\n", "lines", "vnl s", "lines/s", "gcc s", "vnl/gcc",
           "us/line (vnl)");
    std::vector<Measure> results;
    for (int size : sizes) {
        Measure m = measure(size, dir);
        results.push_back(m);
        printf("%10d %10.4f %12.0f %10.4f %12.4f %14.3f\n", m.lines, m.vnl, m.lines / m.vnl, m.gcc,
               m.vnl / m.gcc, 1e6 * m.vnl / m.lines);
    }
    if (results.size() >= 2) {
        const Measure &a = results.front(), &b = results.back();
        printf("per-line time, %d lines / %d lines: %.3f (1.0 = linear)\n", b.lines, a.lines,
               (b.vnl / b.lines) / (a.vnl / a.lines));
    }
    run({"rm", "-rf", dir}, "/");
    return 0;
}
