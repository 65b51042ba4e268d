// The notes-server test double as a program, to try the client's wire by hand:
//
//   velmar_fake_server [--tls] [--port-9000] [--user|--admin NAME:PASSWORD[:SECRET]]...
//
// It prints the server address, the file storage address, with --tls the path of the test CA
// certificate (removed again at exit), and a curl command that signs the first user in, then
// serves until interrupted. A user given a SECRET (base32, as an authenticator app takes it)
// signs in with a second factor: that secret's current six-digit code. An --admin user has the
// administrator's role. Tests steer a running double by signals: SIGUSR1 closes its listeners
// (connections are refused), SIGUSR2 opens them again on the same ports, SIGHUP makes every
// refresh token it gave out invalid.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_server.hpp"
#include "support/totp.hpp"

namespace {

constexpr const char* kUsage =
    "usage: velmar_fake_server [--tls] [--port-9000] [--user|--admin NAME:PASSWORD[:SECRET]]...\n"
    "  --tls        serve HTTPS with a certificate of a test CA (its file is printed)\n"
    "  --port-9000  the file storage on port 9000 of its own loopback address\n"
    "  --user       a user; with SECRET (base32), its sign-in asks for that secret's code\n"
    "  --admin      the same, with the administrator's role\n"
    "Without users there is one, demo:demo. SIGUSR1 closes the listeners, SIGUSR2 opens them\n"
    "again, SIGHUP makes every refresh token invalid; SIGINT or SIGTERM ends the program.\n";

// The text in single quotes for a POSIX shell.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The CA file of a TLS run; removed when the program ends.
struct CaFile {
    std::string path;
    ~CaFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    velmar_test::FakeServerOptions options;
    std::vector<velmar_test::FakeUser> users;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--tls") {
            options.tls = true;
        } else if (arg == "--port-9000") {
            options.storage_on_port_9000 = true;
        } else if ((arg == "--user" || arg == "--admin") && i + 1 < argc) {
            std::string spec = argv[++i];
            std::size_t colon = spec.find(':');
            if (colon == std::string::npos) {
                std::cerr << "--user wants NAME:PASSWORD[:SECRET]\n";
                return 2;
            }
            velmar_test::FakeUser user;
            if (arg == "--admin") user.role = 2;
            user.username = spec.substr(0, colon);
            user.password = spec.substr(colon + 1);
            std::size_t secret = user.password.find(':');
            if (secret != std::string::npos) {
                user.totp_enabled = true;
                user.totp_secret = user.password.substr(secret + 1);
                user.password.resize(secret);
                if (velmar_test::totp_code(user.totp_secret, 0).empty()) {
                    std::cerr << "the two-factor secret of " << user.username << " is not base32\n";
                    return 2;
                }
            }
            users.push_back(user);
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (users.empty()) {
        users.emplace_back();
        users.back().username = "demo";
        users.back().password = "demo";
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);
    sigaddset(&stop_signals, SIGUSR2);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the listener threads start

    velmar_test::FakeServer server(options);
    for (const auto& user : users) {
        std::string id = server.add_user(user);
        std::cout << "user " << user.username << " id " << id << "\n";
    }
    std::cout << "server  " << server.base_url() << "\n";
    std::cout << "storage " << server.storage_base() << "\n";
    CaFile ca;
    if (options.tls) {
        ca.path = "/tmp/velmar-fake-server-ca-" + std::to_string(getpid()) + ".pem";
        std::ofstream(ca.path) << server.ca_pem();
        std::cout << "ca      " << ca.path << "\n";
    }
    const nlohmann::json sign_in = {{"username", users.front().username},
                                    {"password", users.front().password}};
    std::cout << "try: curl -i " << (options.tls ? "--cacert " + shell_quoted(ca.path) + " " : "")
              << "-H 'Content-Type: application/json' -d " << shell_quoted(sign_in.dump()) << " "
              << server.base_url() << "/api/auth" << std::endl;

    for (;;) {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        if (signal_number == SIGUSR1) {
            server.stop_listening();
        } else if (signal_number == SIGUSR2) {
            server.resume_listening();
        } else if (signal_number == SIGHUP) {
            server.revoke_refresh_tokens();
        } else {
            return 0;
        }
        std::cout << "signal " << signal_number << " done" << std::endl;
    }
}
