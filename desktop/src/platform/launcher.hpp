#pragma once

// The system's launcher: addresses and files go to the user's default programs, a file is shown
// in the file manager (org.freedesktop.FileManager1, else its folder is opened). The program
// starts with the system's; the test host chooses the recorder once, at start, before any call.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_core/result.hpp"

namespace velmar_lib::launcher {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Hands `url` to the default program for its scheme; a failure is only logged. Main thread.
    virtual void open_address(const std::string& url) = 0;
    // Hands the file to the default application for its type: none, or the system's text.
    virtual velmar_core::Status open_file(const std::filesystem::path& path) = 0;
    // Shows an existing file or folder in the file manager. Main thread.
    virtual void reveal(const std::string& path) = 0;
};

// Opens nothing: keeps what it was given, oldest first, for the tests to read back.
class Recorder final : public Launcher {
public:
    void open_address(const std::string& url) override;
    velmar_core::Status open_file(const std::filesystem::path& path) override;
    void reveal(const std::string& path) override;

    std::vector<std::string> addresses() const;
    std::vector<std::string> files() const;
    std::vector<std::string> revealed() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> addresses_;
    std::vector<std::string> files_;
    std::vector<std::string> revealed_;
};

// The launcher in use: the system's unless `use` chose another.
Launcher& current();
// Replaces the launcher for the rest of the process. At start only: no call may be running.
void use(std::unique_ptr<Launcher> launcher);

// The content type the launcher takes a file for, from its name and first bytes; `name` may be
// null to ask what the bytes alone say.
std::string guessed_type(const char* name, std::string_view bytes);
// Whether `type` is `parent` or one of its kinds (text/markdown is a text/plain).
bool type_is_a(const std::string& type, const std::string& parent);

}  // namespace velmar_lib::launcher
