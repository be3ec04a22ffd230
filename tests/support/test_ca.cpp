/*
 * Makes a test certificate authority and a server certificate with the openssl command-line tool,
 * once per process. Made runs three openssl commands into its own TempDir, and testCa() keeps it
 * in a function-local static. Its files therefore last until static destruction at process exit.
 */
#include "support/test_ca.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/http.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {
namespace {

// Output is discarded; any non-zero exit status from the shell throws.
void run(const std::string& command) {
  std::string line = command + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Single quotes keep paths with spaces, such as a TMPDIR with a space in it, whole for the shell.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

struct Made {
  TempDir dir;
  TestCa ca;

  Made() {
    const std::string openssl = STARWAKE_OPENSSL;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ca.caCert = dir.path() / "ca.pem";
    ca.serverCert = dir.path() / "server.pem";
    ca.serverKey = dir.path() / "server.key";
    auto caKey = dir.path() / "ca.key", csr = dir.path() / "server.csr";
    auto ext = dir.write("server.ext",
                         "basicConstraints=CA:FALSE\n"
                         "keyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=serverAuth\n"
                         "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // The authority: a self-signed prime256v1 key pair, valid for two days, marked as a CA that
    // may sign certificates.
    run(openssl + " req -x509" + ec + " -keyout " + quoted(caKey) + " -out " + quoted(ca.caCert) +
        " -days 2 -subj '/CN=Starwake Test CA'" +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    run(openssl + " req" + ec + " -keyout " + quoted(ca.serverKey) + " -out " + quoted(csr) +
        " -subj '/CN=127.0.0.1'");
    run(openssl + " x509 -req -in " + quoted(csr) + " -CA " + quoted(ca.caCert) + " -CAkey " + quoted(caKey) +
        " -set_serial 2 -days 2 -extfile " + quoted(ext) + " -out " + quoted(ca.serverCert));
  }
};

}  // namespace

const TestCa& testCa() {
  // Initialised once even with several threads; if Made throws, the next call tries again.
  static const Made made;
  return made.ca;
}

void trustTestCa() { platform::http::setCaBundleForTesting(testCa().caCert.string()); }

}  // namespace testsupport
