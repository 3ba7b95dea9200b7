#include "child_process_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string text_from_child(const std::function<std::string()>& body) {
    int ends[2];
    if (pipe(ends) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return "fork failed";
    }
    if (child == 0) {
        close(ends[0]);
        alarm(30);
        const std::string text = body();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t wrote = write(ends[1], text.data() + done, text.size() - done);
            if (wrote <= 0) _exit(2);
            done += static_cast<std::size_t>(wrote);
        }
        _exit(0);
    }
    close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        return text + "[the child was ended by " +
               (WTERMSIG(status) == SIGALRM ? std::string("its alarm: it waited")
                                            : std::string(strsignal(WTERMSIG(status)))) +
               "]";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return text + "[the child failed]";
    return text;
}
