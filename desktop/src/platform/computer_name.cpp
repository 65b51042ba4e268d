/*
 * Finds a display name for the computer: scutil is asked first, and the output of the hostname
 * program is the fallback. Running a program is bounded in time: one deadline of two seconds
 * covers both reading its output and waiting for its exit, and past it the whole process group is
 * killed. A run that fails in whatever way gives none.
 */
#include "platform/computer_name.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/scutil.hpp"
#include "velmar_core/text.hpp"

extern char** environ;

namespace velmar_lib::computer_name {

namespace {

constexpr auto kWait = std::chrono::seconds(2);
constexpr std::size_t kMaxChars = 60;
// A name is a line; more output than this is no name, and is not kept.
constexpr std::size_t kMaxOutput = 64 * 1024;

// Reads the child's output until it closes it or the deadline passes; false on the deadline.
bool read_until(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
    char buffer[4096];
    for (;;) {
        // Recomputed on each pass, so interruptions and small reads do not extend the deadline.
        // Rounding is downwards: with 0.9 ms left the count is 0 and the time is up.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of output and a read error both end the loop as finished; the exit status decides
        // later.
        if (n <= 0) return true;
        // Beyond the limit the output is still read but dropped, so the child does not block on a
        // full pipe.
        if (out.size() < kMaxOutput) out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<std::string> run(const std::string& program,
                               const std::vector<std::string>& arguments) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the duplicate made for its standard
    // output does not carry the flag.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Its own process group, so that a program that outlives the wait goes with its children.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what kill(-pid) relies on.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this end stays open here, the read end would never report end of file.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return std::nullopt;
    }

    std::string output;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    bool ended = read_until(pipe_fds[0], deadline, output);
    close(pipe_fds[0]);
    // A program may close its output and still run: the deadline holds for its end too.
    int status = 0;
    pid_t done = 0;
    // Polls every 5 ms instead of blocking, because waitpid has no time limit of its own.
    while (ended && (done = waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ended = false;
            break;
        }
        usleep(5000);
    }
    if (!ended) {
        // The child has not been reaped yet, so its pid cannot have passed to another process. The
        // blocking waitpid then collects it and leaves no zombie.
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }
    if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;

    std::string text = velmar_core::text::lossy_utf8(output);
    std::string trimmed(velmar_core::text::trim(text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Gives empty text when both sources fail, and cuts a longer name to its first 60 characters.
std::string get() {
    std::optional<std::string> name = scutil::computer_name();
    if (!name) name = run("hostname", {});
    if (!name) return "";
    return std::string(velmar_core::text::first_chars(*name, kMaxChars));
}

}  // namespace velmar_lib::computer_name
