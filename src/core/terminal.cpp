#include "core/terminal.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zelto {

namespace {

// Asks `tput cols` with the terminal as its standard input and error (it measures the
// terminal there when its output is a pipe). Fixed arguments, no shell.
std::optional<int> tput_columns(int fd) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    // The terminal goes to 0 and 2 before the pipe takes 1, as `fd` may itself be 1; a pipe
    // end at 0..2 means those were closed, and the moves would overwrite it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char tput[] = "tput", cols[] = "cols";
    char* argv[] = {tput, cols, nullptr};
    pid_t pid;
    const int spawned =
        out[1] > STDERR_FILENO ? posix_spawnp(&pid, "tput", &actions, nullptr, argv, environ) : EBADF;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buf[32];
    std::size_t len = 0;
    while (spawned == 0 && len < sizeof buf - 1) {
        const ssize_t n = read(out[0], buf + len, sizeof buf - 1 - len);
        if (n > 0)
            len += std::size_t(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    buf[len] = '\0';
    char* end;
    const long n = std::strtol(buf, &end, 10);
    if (end == buf || n <= 0 || n > 100000) return std::nullopt;
    return int(n);
}

std::optional<int> terminal_columns(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return int(ws.ws_col);
    return tput_columns(fd);
}

bool non_empty(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool equals(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

bool styling_wanted(bool is_terminal) {
    if (non_empty("NO_COLOR")) return false;
    if (non_empty("CLICOLOR_FORCE") && !equals("CLICOLOR_FORCE", "0")) return true;
    if (!is_terminal || equals("CLICOLOR", "0")) return false;
    return !equals("TERM", "dumb") || non_empty("COLORTERM");
}

}  // namespace

TerminalFacts terminal_facts(int fd) {
    TerminalFacts t;
    t.is_terminal = fd >= 0 && isatty(fd) == 1;
    if (t.is_terminal) t.width = terminal_columns(fd);
    t.styled = styling_wanted(t.is_terminal);
    return t;
}

}  // namespace zelto
