/*
 * Keeps the lock as the text of lock.json in a profile's folder, where a file that is missing or
 * empty means no lock. None of the functions here takes the folder's mutex itself, so a caller
 * that loads, decides and then writes must hold folder_mutex throughout.
 */
#include "lock.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include "state.hpp"

namespace velmar_lib {

using velmar_core::Result;
using velmar_core::error::Error;

velmar_core::Result<std::filesystem::path> lock_dir(bool local) {
    VTRY_ASSIGN(std::filesystem::path dir, data_dir());
    if (!local) return dir;
    std::filesystem::create_directories(dir / "local-profile");
    return dir / "local-profile";
}

}  // namespace velmar_lib

namespace velmar_lib::lock {

std::optional<Lock> load(const std::filesystem::path& dir) {
    std::ifstream in(dir / "lock.json");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) return std::nullopt;
    // The hash field receives the file's entire text, including the "pin:" prefix that set_pin
    // writes.
    return Lock{text.str()};
}

bool is_set(const std::filesystem::path& dir) { return load(dir).has_value(); }

velmar_core::Status set_pin(const std::filesystem::path& dir, std::string_view pin) {
    bool digits = pin.size() == 6;
    // Only ASCII digits pass: "123456" is accepted, "12345a" and "12345" are not.
    for (char c : pin) digits = digits && c >= '0' && c <= '9';
    if (!digits) return velmar_core::error::Error::message("PIN: ровно 6 цифр");
    std::ofstream(dir / "lock.json") << "pin:" << pin;
    return {};
}

std::mutex& folder_mutex(const std::filesystem::path& dir) {
    static std::mutex guard;
    static std::map<std::string, std::mutex> mutexes;
    std::lock_guard lock(guard);
    // Map nodes do not move, so the reference stays valid as folders are added. The key is the
    // path's text: two spellings of one folder get two mutexes.
    return mutexes[dir.string()];
}

velmar_core::Result<bool> biometric_prompt(std::string_view) {
    return velmar_core::error::Error::message(
        "Touch ID (-6): биометрия недоступна на этом компьютере");
}

}  // namespace velmar_lib::lock
