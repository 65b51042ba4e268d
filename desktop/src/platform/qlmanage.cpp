#include "platform/qlmanage.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace velmar_lib::qlmanage {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSniffBytes = 4096;

struct Thumbnailer {
    std::string exec;
    std::vector<std::string> types;
};

std::optional<Thumbnailer> read_entry(const fs::path& path) {
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    constexpr const char* group = "Thumbnailer Entry";
    g_autofree char* exec = g_key_file_get_string(file, group, "Exec", nullptr);
    if (exec == nullptr || exec[0] == '\0') return std::nullopt;
    if (g_autofree char* try_exec = g_key_file_get_string(file, group, "TryExec", nullptr)) {
        g_autofree char* found = g_find_program_in_path(try_exec);
        if (found == nullptr) return std::nullopt;
    }
    gsize count = 0;
    g_auto(GStrv) types = g_key_file_get_string_list(file, group, "MimeType", &count, nullptr);
    if (types == nullptr) return std::nullopt;
    Thumbnailer entry{exec, {}};
    for (gsize i = 0; i < count; ++i)
        if (types[i][0] != '\0') entry.types.emplace_back(types[i]);
    return entry;
}

// The entries of the user's data folder first, then of the system's, each folder's by name.
std::vector<Thumbnailer> installed_thumbnailers() {
    std::vector<fs::path> folders{fs::path(g_get_user_data_dir())};
    for (const char* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir)
        folders.emplace_back(*dir);
    std::vector<Thumbnailer> out;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        std::vector<fs::path> entries;
        for (const auto& item : fs::directory_iterator(folder / "thumbnailers", ec))
            if (item.path().extension() == ".thumbnailer") entries.push_back(item.path());
        std::sort(entries.begin(), entries.end());
        for (const fs::path& path : entries)
            if (auto entry = read_entry(path)) out.push_back(std::move(*entry));
    }
    return out;
}

std::string sniff_type(const fs::path& file) {
    std::string head(kSniffBytes, '\0');
    std::size_t got = 0;
    if (int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ssize_t n = ::read(fd, head.data(), head.size());
        if (n > 0) got = static_cast<std::size_t>(n);
        ::close(fd);
    }
    g_autofree char* type = g_content_type_guess(
        file.filename().c_str(), reinterpret_cast<const guchar*>(head.data()), got, nullptr);
    return type != nullptr ? std::string(type) : std::string();
}

// An exact type first, so that a thumbnailer for a parent type does not win over one for the
// type itself.
const Thumbnailer* choose(const std::vector<Thumbnailer>& entries, const std::string& type) {
    for (const Thumbnailer& entry : entries)
        for (const std::string& covered : entry.types)
            if (g_content_type_equals(type.c_str(), covered.c_str())) return &entry;
    for (const Thumbnailer& entry : entries)
        for (const std::string& covered : entry.types)
            if (g_content_type_is_a(type.c_str(), covered.c_str())) return &entry;
    return nullptr;
}

std::optional<std::vector<std::string>> arguments(const std::string& exec, const fs::path& file,
                                                  const fs::path& output, int size) {
    int argc = 0;
    g_auto(GStrv) argv = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) return std::nullopt;
    g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri == nullptr) return std::nullopt;
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) {
        std::string_view field = argv[i];
        std::string argument;
        for (std::size_t at = 0; at < field.size(); ++at) {
            if (field[at] != '%' || at + 1 == field.size()) {
                argument += field[at];
                continue;
            }
            switch (field[++at]) {
                case 'i':
                    argument += file.string();
                    break;
                case 'u':
                    argument += uri;
                    break;
                case 'o':
                    argument += output.string();
                    break;
                case 's':
                    argument += std::to_string(size);
                    break;
                case '%':
                    argument += '%';
                    break;
                default:
                    break;  // an unknown field code stands for nothing
            }
        }
        out.push_back(std::move(argument));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// A fixed path: a PATH entry of the user's must not decide what confines the thumbnailer.
constexpr const char* kBwrap = "/usr/bin/bwrap";

// The thumbnailer sees the system read-only, its input read-only, the output folder, and nothing
// of the user's: no home, no network, no session bus, no environment. A file another user shared
// may be crafted against a thumbnailer's parser.
std::optional<std::vector<std::string>> confined(std::vector<std::string> command,
                                                 const fs::path& input, const fs::path& output) {
    if (access(kBwrap, X_OK) != 0) return std::nullopt;
    g_autofree char* program = g_find_program_in_path(command[0].c_str());
    if (program == nullptr) return std::nullopt;
    std::vector<std::string> out{kBwrap,          "--unshare-all", "--die-with-parent",
                                 "--new-session", "--clearenv",    "--ro-bind",
                                 "/usr",          "/usr"};
    // Merged /usr keeps /bin and /lib as links; older systems have real folders.
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        std::error_code ec;
        fs::file_status status = fs::symlink_status(top, ec);
        if (ec || !fs::exists(status)) continue;
        if (fs::is_symlink(status)) {
            fs::path target = fs::read_symlink(top, ec);
            if (!ec) out.insert(out.end(), {"--symlink", target.string(), top});
        } else {
            out.insert(out.end(), {"--ro-bind", top, top});
        }
    }
    for (const char* etc :
         {"/etc/ld.so.cache", "/etc/fonts", "/etc/alternatives", "/etc/mime.types"})
        out.insert(out.end(), {"--ro-bind-try", etc, etc});
    out.insert(out.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
    // A thumbnailer installed outside /usr (the user's own) is shown as its one file.
    const std::string program_path = fs::path(program).lexically_normal().string();
    if (!program_path.starts_with("/usr/"))
        out.insert(out.end(), {"--ro-bind", program_path, program_path});
    out.insert(out.end(), {"--ro-bind", input.string(),  input.string(),
                           "--bind",    output.string(), output.string(),
                           "--chdir",   "/tmp",          "--setenv",
                           "PATH",      "/usr/bin:/bin", "--setenv",
                           "HOME",      "/tmp",          "--setenv",
                           "LANG",      "C.UTF-8",       "--setenv",
                           "TMPDIR",    "/tmp",          "--"});
    command[0] = program_path;
    out.insert(out.end(), command.begin(), command.end());
    return out;
}

// Runs the program in its own process group with no input or output, waiting at most `wait`.
bool run(const std::vector<std::string>& command, std::chrono::milliseconds wait) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    char* const no_environment[] = {nullptr};
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), no_environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return false;

    // The child is waited for without being reaped, so that its process group can still be
    // killed (helpers it left behind, or the whole group on the deadline) before its id is free.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        const int waited =
            waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (waited != 0 && errno != EINTR) break;
        if (waited == 0 && info.si_pid == pid)
            ended = true;
        else
            usleep(10'000);
    }
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool thumbnail(const fs::path& file, const fs::path& out_folder, int size,
               std::chrono::milliseconds wait) {
    const std::string type = sniff_type(file);
    if (type.empty()) return false;
    const std::vector<Thumbnailer> entries = installed_thumbnailers();
    const Thumbnailer* entry = choose(entries, type);
    if (entry == nullptr) return false;
    const fs::path output = out_folder / (file.filename().string() + ".png");
    auto command = arguments(entry->exec, file, output, size);
    if (!command) return false;
    // Without the sandbox there is no system thumbnail; never an unconfined run.
    auto sandboxed = confined(std::move(*command), file, out_folder);
    return sandboxed && run(*sandboxed, wait);
}

}  // namespace velmar_lib::qlmanage
