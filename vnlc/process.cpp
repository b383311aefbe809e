/*
 * Starts a Command as a child process or, separately, renders it as shell-style text for display.
 * Quoting belongs to the display side; run hands the arguments to posix_spawnp as they are, then
 * blocks until the child ends and folds the outcome into one integer.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char **environ;

namespace vnlc {

namespace {

// An empty argument becomes '' so that it stays visible. A quote inside closes the string, is
// escaped, and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string &arg) {
    bool plain = !arg.empty();
    for (char c : arg)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_./=+,:@%", c))) plain = false;
    if (plain) return arg;
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

std::string describe(const Command &cmd) {
    std::string s;
    if (!cmd.workdir.empty()) s = "(cd " + quoted(cmd.workdir) + " && ";
    for (size_t i = 0; i < cmd.argv.size(); ++i) s += (i ? " " : "") + quoted(cmd.argv[i]);
    if (!cmd.workdir.empty()) s += ")";
    return s;
}

// cmd.argv must hold at least the program name. The pointer arrays built here borrow the strings
// of cmd.
int run(const Command &cmd) {
    std::vector<char *> argv;
    for (const std::string &a : cmd.argv) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cmd.out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, cmd.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cmd.err.empty())
        posix_spawn_file_actions_addopen(&actions, 2, cmd.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Actions run in the order added, so relative out and err paths are opened before the change
    // to workdir.
    if (!cmd.workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.workdir.c_str());
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e) envp.push_back(*e);
    for (const std::string &e : cmd.env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    // Buffered text goes out first, ahead of what the child writes to the same place.
    std::fflush(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "vnlc: cannot run %s: %s\n", cmd.argv[0].c_str(), std::strerror(rc));
        return 127;
    }
    int status;
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace vnlc
