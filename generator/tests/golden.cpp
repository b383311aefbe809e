// golden.cpp - the harness behind golden.h.
#include "golden.h"

#include "read_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef VNL_EXE
#error "VNL_EXE must name the vnl executable"
#endif

namespace golden {

// The line feed belongs to the constant, so cutting the banner off leaves messages that start at
// the beginning of a line.
const char *const kBanner = "Varnel v0.0  Apr 23 1992\n";

namespace {

// Runs the command in dir; returns its exit status and stdout.
int execute(const std::string &dir, const std::vector<std::string> &args, std::string &out) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        // Only standard output goes into the pipe; standard error stays that of the test program.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(VNL_EXE));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // A pending alarm survives execv, so a hanging vnl is ended by SIGALRM and reported as -1.
        alarm(20);
        execv(VNL_EXE, argv.data());
        // Reached only if execv fails. _exit leaves without running the test program's exit
        // handlers or flushing its copied stdio buffers a second time.
        _exit(127);
    }
    // The parent has to give up its own write end, or the read loop would never see the end of the
    // data.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    // The pipe is emptied before waitpid, since a child with more output than the pipe holds would
    // block and never exit. A read interrupted by a signal is simply repeated.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Result run(const std::string &source, const std::vector<std::string> &args, const std::string &sourcename,
           const std::function<void(const std::string &dir)> &prepare) {
    vnl::test::TempDir tmp("vnl-golden");
    const std::string dir = tmp.path().string();
    size_t slash = sourcename.rfind('/');
    // Creates one directory level: d.x/app makes d.x. A name without a slash needs nothing.
    if (slash != std::string::npos) mkdir((dir + "/" + sourcename.substr(0, slash)).c_str(), 0777);
    {
        // The inner block closes the stream, so the text is on file before prepare and vnl look at
        // it.
        std::ofstream f(dir + "/" + sourcename, std::ios::binary);
        f << source;
    }
    if (prepare) prepare(dir);
    Result r;
    r.status = execute(dir, args, r.output);
    r.messages = r.output;
    // The banner is removed only if it stands at the very start; otherwise messages keeps the
    // whole output and the caller's comparison shows it.
    if (r.messages.compare(0, strlen(kBanner), kBanner) == 0) r.messages.erase(0, strlen(kBanner));
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            struct stat st;
            std::string path = dir + "/" + n;
            // lstat looks at a link itself, so a link counts as a file even if it leads to a
            // directory. The top level alone is listed: a source in a subdirectory stays out
            // because its directory is skipped.
            if (n != "." && n != ".." && n != sourcename && lstat(path.c_str(), &st) == 0 &&
                !S_ISDIR(st.st_mode))
                r.files[n] = vnl::test::readfile(path);
        }
        closedir(d);
    }
    r.source = vnl::test::readfile(dir + "/" + sourcename);
    return r;
}

std::string includes() {
    return "#include\t<stdio.h>\n#include\t<stdlib.h>\n#include\t<string.h>\n"
           "#include\t<fcntl.h>\n#include\t<io.h>\n#include\t\"video.h\"\n"
           "#include\t\"files.h\"\n";
}

// Each declaration in decls begins with a line feed and ends without one: "\nlong c;" gives an
// empty line, long c; and then short fieldno;. With no declarations the empty line remains.
std::string globals(const std::string &decls) {
    return decls + "\nshort fieldno;\n";
}

std::string emptymenu() {
    return "\nexecmenuitem menu[] =\n{\n\t0\n};\n";
}

// The opens stand at one tab in main. The inits stand at two tabs, inside the branch taken when
// misc.dat did not open and has just been created, so an existing misc.dat is not initialised
// again.
std::string mainprogram(const std::vector<std::string> &opens, const std::vector<std::string> &inits) {
    std::string s = "\nmain (void)\n{\n\tlong r;\n\t";
    for (const std::string &o : opens) s += "\n\t" + o;
    s += "\n\t\n\tmiscfile = open (\"misc.dat\",O_RDWR);"
         "\n\tif (miscfile < 0)\n\t{"
         "\n\t\tmiscfile = open (\"misc.dat\",O_CREAT | O_TRUNC | O_RDWR,0777);"
         "\n\t\tif (miscfile < 0)\n\t\t{"
         "\n\t\t\tprintf (\"Can't create file misc.dat\\n\");\n\t\t\treturn 1;\n\t\t}";
    for (const std::string &i : inits) s += "\n\t\t" + i;
    s += "\n\t}\n\t\n\tinitvideo ();\n\texecmenu (menu,-1,-1,0,0);\n\treturn 0;\n}";
    return s;
}

std::ostream &operator<<(std::ostream &os, const Case &c) {
    return os << c.name;
}

// An error row ends after the check that no file was left; its C text is not looked at. For a
// success row an empty c turns off the exact comparison, and fragments are then searched one by
// one, so neither their order nor how often they occur is checked.
void check(const Case &c) {
    SCOPED_TRACE("case " + c.name);
    Result r = run(c.source);
    EXPECT_EQ(r.output.compare(0, strlen(kBanner), kBanner), 0) << r.output;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.messages, c.messages);
    auto out = r.files.find("app.c");
    if (c.status != 0) {
        EXPECT_EQ(out, r.files.end()) << "output left behind after an error";
        EXPECT_TRUE(r.files.empty());
        return;
    }
    // This must stop the function, because out is dereferenced in the next line.
    ASSERT_NE(out, r.files.end()) << "no app.c written";
    const std::string &text = out->second;
    if (!c.c.empty()) {
        EXPECT_EQ(text, c.c);
    }
    for (const std::string &f : c.fragments)
        EXPECT_NE(text.find(f), std::string::npos) << "missing:\n" << f << "\nin:\n" << text;
    for (const std::string &f : c.absent) EXPECT_EQ(text.find(f), std::string::npos) << "unexpected:\n" << f;
}

}  // namespace golden
