#pragma once

#include <string>

#include "tests/support/TempDir.h"

// A private certificate authority and server certificates made with the openssl command in a temp
// directory, for https servers on loopback. Each server file holds the certificate and its key, as
// lighttpd's ssl.pemfile takes them. Throws when openssl is missing or fails.
class TestCertificates {
public:
    TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The authority's certificate: what SSL_CERT_FILE names to trust it.
    std::string authority() const { return directory.path() + "/ca.pem"; }
    // For "localhost" and 127.0.0.1, signed by the authority, valid today.
    std::string good() const { return directory.path() + "/good.pem"; }
    // Signed by the authority for "other.invalid" only.
    std::string wrongName() const { return directory.path() + "/wrong-name.pem"; }
    // Signed by the authority for "localhost" and 127.0.0.1, expired yesterday.
    std::string expired() const { return directory.path() + "/expired.pem"; }
    // For "localhost" and 127.0.0.1, signed by itself.
    std::string selfSigned() const { return directory.path() + "/self-signed.pem"; }

private:
    TempDir directory;
};
