#pragma once

#include <string>
#include <vector>

namespace velmar_test {

// A throw-away certificate authority and one server certificate it signed, made fresh for a
// test run; all three as PEM text.
struct TestCertificates {
    std::string ca_pem;
    std::string server_cert_pem;
    std::string server_key_pem;
};

// The server certificate names the given IP addresses and DNS names in its subjectAltName.
TestCertificates make_test_certificates(const std::vector<std::string>& ip_addresses,
                                        const std::vector<std::string>& dns_names = {"localhost"});

}  // namespace velmar_test
