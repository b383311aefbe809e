/*
 * Forks a child whose two output streams share one pipe, reads that pipe to its end and only then
 * reaps the child; waiting first would hang on a child that fills the pipe.
 */
#include "run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

CommandResult runCommand(const std::vector<std::string> &argv, const std::string &workdir) {
    CommandResult r;
    if (argv.empty()) return r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent's write end has to go before the loop: while it is open, read never reports end
    // of file.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
