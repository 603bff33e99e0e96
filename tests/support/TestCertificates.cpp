/*
 * Makes a throwaway certificate authority and four server certificates by running openssl, each
 * step writing files that the next one reads. The authority comes first because its key signs most
 * of the others. Everything lies in the object's temp directory, so the paths it hands out are
 * good only while it lives.
 */
#include "tests/support/TestCertificates.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// -nodes leaves the keys unencrypted, so neither openssl nor a server stops to ask for a
// passphrase.
const char kNewKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("openssl failed (install it with scripts/install-deps.sh serve): " +
                                 command);
    }
}

void join(const std::string& first, const std::string& second, const std::string& joined) {
    std::ofstream out(joined, std::ios::binary);
    out << std::ifstream(first, std::ios::binary).rdbuf();
    out << std::ifstream(second, std::ios::binary).rdbuf();
    // Inserting a stream buffer that yields no characters sets the fail bit, so a missing or empty
    // input file is caught here too.
    if (!out) throw std::runtime_error("cannot write " + joined);
}

}  // namespace

TestCertificates::TestCertificates() {
    const std::string d = directory.path() + "/";
    run(std::string("openssl req -x509 ") + kNewKey + " -keyout " + d + "ca.key -out " + d +
        "ca.pem -days 2 -subj /CN=Vornik-Test-CA");
    struct Server {
        std::string name;
        std::string altNames;
        std::string days;
        bool byAuthority;
    };
    // Apart from its own name, each later entry differs from "good" in one respect: host names,
    // validity or signer. The -1 days put the end date in the past.
    const Server servers[] = {
        {"good", "DNS:localhost,IP:127.0.0.1", "2", true},
        {"wrong-name", "DNS:other.invalid", "2", true},
        {"expired", "DNS:localhost,IP:127.0.0.1", "-1", true},
        {"self-signed", "DNS:localhost,IP:127.0.0.1", "2", false},
    };
    for (const Server& server : servers) {
        const std::string base = d + server.name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // openssl reads it.
        std::ofstream(base + ".ext") << "subjectAltName=" << server.altNames << "\n";
        run(std::string("openssl req ") + kNewKey + " -keyout " + base + ".key -out " + base +
            ".csr -subj /CN=" + server.name);
        const std::string signer = server.byAuthority
                                       ? " -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial"
                                       : " -signkey " + base + ".key";
        run("openssl x509 -req -in " + base + ".csr" + signer + " -days " + server.days +
            " -extfile " + base + ".ext -out " + base + ".crt");
        join(base + ".crt", base + ".key", base + ".pem");
    }
}
