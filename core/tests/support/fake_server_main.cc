// The notes-server test double as a program, to try the client's wire by hand:
//
//   velmar_fake_server [--tls] [--port-9000] [--user NAME:PASSWORD]...
//
// It prints the server address, the file storage address and, with --tls, the path of the test
// CA certificate (for `curl --cacert`), then serves until interrupted.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/fake_server.hpp"

int main(int argc, char** argv) {
    velmar_test::FakeServerOptions options;
    std::vector<std::pair<std::string, std::string>> users;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--tls") {
            options.tls = true;
        } else if (arg == "--port-9000") {
            options.storage_on_port_9000 = true;
        } else if (arg == "--user" && i + 1 < argc) {
            std::string spec = argv[++i];
            std::size_t colon = spec.find(':');
            if (colon == std::string::npos) {
                std::cerr << "--user wants NAME:PASSWORD\n";
                return 2;
            }
            users.emplace_back(spec.substr(0, colon), spec.substr(colon + 1));
        } else {
            std::cerr
                << "usage: velmar_fake_server [--tls] [--port-9000] [--user NAME:PASSWORD]...\n";
            return 2;
        }
    }
    if (users.empty()) users.emplace_back("demo", "demo");

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the listener threads start

    velmar_test::FakeServer server(options);
    for (const auto& [name, password] : users) {
        velmar_test::FakeUser user;
        user.username = name;
        user.password = password;
        std::string id = server.add_user(user);
        std::cout << "user " << name << " id " << id << "\n";
    }
    std::cout << "server  " << server.base_url() << "\n";
    std::cout << "storage " << server.storage_base() << "\n";
    if (options.tls) {
        std::string path = "/tmp/velmar-fake-server-ca-" + std::to_string(getpid()) + ".pem";
        std::ofstream(path) << server.ca_pem();
        std::cout << "ca      " << path << "\n";
    }
    std::cout << "try: curl -i -H 'Content-Type: application/json' -d "
                 "'{\"username\":\"demo\",\"password\":\"demo\"}' "
              << server.base_url() << "/api/auth" << std::endl;

    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    return 0;
}
