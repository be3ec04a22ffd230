#pragma once
// A certificate authority made for this test process with the openssl tool, and a server
// certificate it signed for 127.0.0.1 and localhost. Nothing of it outlives the process.
#include <filesystem>

namespace testsupport {

struct TestCa {
  std::filesystem::path caCert;      // PEM, the authority to trust
  std::filesystem::path serverCert;  // PEM, for 127.0.0.1 and localhost
  std::filesystem::path serverKey;   // PEM, unencrypted
};

// Made on first use (thread-safe); throws when openssl fails.
const TestCa& testCa();

// Points platform::http at the test authority (instead of the system store) for the rest of
// the process.
void trustTestCa();

}  // namespace testsupport
