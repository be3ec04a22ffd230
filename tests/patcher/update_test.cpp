/*
 * Exercises the patcher's self-update against a local test server. checkForUpdates decides, from
 * DISABLE_UPDATES and the server's latest-version answer, whether an update is due; runSelfUpdate
 * then fetches a signature and the new executable, checks them against a minisign public key and
 * moves the new file over the target. UpdateTest offers /bin/false as version 1.1.0, signed with a
 * fresh key, and places a copy of /bin/true as the target, so a finished update shows in the
 * target's content and exit status. Each case inspects the captured log, the posted dialogs,
 * per-path request counts and the target folder, which must hold only the target afterwards.
 */
#include "patcher/update.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/http.hpp"
#include "platform/log.hpp"
#include "support/hooked_file_system.hpp"
#include "support/minisign_tool.hpp"
#include "support/patch_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using patcher::checkForUpdates;
using patcher::runSelfUpdate;
using testsupport::HookedFileSystem;

constexpr const char* kVersion = "1.0.0";
constexpr const char* kVersionPath = "/Patcher/GetLatestVersion";
constexpr const char* kSignaturePath = "/Patcher/GetLatestSignature";
constexpr const char* kBinaryPath = "/Patcher/GetLatestBinary";

// The local patch server offering /bin/false, signed with a test key, as the next patcher; the
// patcher being updated is a copy of /bin/true in a temporary folder.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISABLE_UPDATES");
    // Keys and signed files live in keys_, apart from dir_, so the target's folder holds nothing
    // but the target.
    key_ = std::make_unique<testsupport::MinisignKey>(keys_.path().string(), "update");
    newExe_ = testsupport::readFile("/bin/false");
    oldExe_ = testsupport::readFile("/bin/true");
    target_ = (dir_.path() / "starwake-patcher").string();
    fs::copy_file("/bin/true", target_);
    // A newer version than kVersion ("1.0.0"), so by default an update is due.
    offer("1.1.0", newExe_, sign(newExe_));
  }
  void TearDown() override { ::unsetenv("DISABLE_UPDATES"); }

  // Writes the content to a file in keys_ and signs that file, with key_ unless another key is
  // given, as in the case that signs with a foreign key.
  std::string sign(const std::string& content, testsupport::MinisignKey* key = nullptr) {
    auto file = keys_.write("signed", content).string();
    return (key ? key : key_.get())->sign(file);
  }
  void offer(const std::string& version, const std::string& binary, const std::string& sig) {
    server_.setPatcher(version, binary, sig);
  }

  struct Outcome {
    std::string log;
    std::vector<std::pair<std::string, std::string>> dialogs;
  };
  // An empty publicKey stands for the fixture key's public key, and fileSystem is passed through
  // unchanged inside applyOptions.
  Outcome selfUpdate(platform::selfupdate::FileSystem* fileSystem = nullptr,
                     std::string publicKey = "") {
    // The capture lives only for this call, so out.log holds only this update's lines.
    platform::LogCapture log;
    Outcome out;
    patcher::SelfUpdateSettings settings{
        .client = platform::http::Client::defaultClient(),
        .baseUrl = server_.baseUrl(),
        .version = kVersion,
        .publicKey = publicKey.empty() ? key_->publicKey() : publicKey,
        .postDialog =
            [&](platform::TranslationKey title, platform::TranslationKey message) {
              // Dialogs are recorded by translation key rather than text, so the checks do not
              // depend on the loaded language.
              out.dialogs.emplace_back(title.text(), message.text());
            },
        .applyOptions = {.targetPath = target_, .fileSystem = fileSystem},
    };
    runSelfUpdate(settings);
    out.log = log.text();
    return out;
  }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    // Only the top level of dir_ is listed, which is where the target and anything left beside it
    // live.
    for (const auto& e : fs::directory_iterator(dir_.path())) names.insert(e.path().filename());
    return names;
  }
  void expectTargetUntouched() {
    // The old content plus nothing else in the folder shows that no partial move and no leftover
    // file remain.
    EXPECT_EQ(testsupport::readFile(target_), oldExe_);
    EXPECT_EQ(entries(), std::set<std::string>{"starwake-patcher"});
  }

  testsupport::PatchServer server_;
  testsupport::TempDir keys_;
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::MinisignKey> key_;
  std::string newExe_, oldExe_, target_;
};

// Only "1", "t", "T", "true", "TRUE" and "True" skip; unset, empty, padded, mixed-case and other
// values all check as normal.
TEST_F(UpdateTest, DisableUpdatesOnlyForTheSixTrueTexts) {
  // Offering the current version makes a check that does run answer "up to date", so
  // checkForUpdates returns false in every case and the skip shows only in the log and the request
  // count.
  offer(kVersion, newExe_, sign(newExe_));
  struct Case {
    const char* value;  // null: unset
    bool skip;
  };
  const Case cases[] = {
      {"1", true},      {"t", true},      {"T", true},       {"true", true},
      {"TRUE", true},   {"True", true},   {nullptr, false},  {"0", false},
      {"f", false},     {"F", false},     {"false", false},  {"FALSE", false},
      {"False", false}, {"", false},      {"yes", false},    {"on", false},
      {" true", false}, {"true ", false}, {"1\n", false},    {"tRUE", false},
      {"TRue", false},  {"truE", false},  {"2", false},      {"y", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + std::string(c.value) + "\"" : "unset");
    if (c.value) {
      ::setenv("DISABLE_UPDATES", c.value, 1);
    } else {
      ::unsetenv("DISABLE_UPDATES");
    }
    // The count is taken per case because the server's counters keep growing across iterations.
    long before = server_.requestCount(kVersionPath);
    platform::LogCapture log;
    EXPECT_FALSE(checkForUpdates(platform::http::Client::defaultClient(), server_.baseUrl(), kVersion));
    if (c.skip) {
      EXPECT_EQ(log.text(), "Skipping update because of environment variable\n");
      EXPECT_EQ(server_.requestCount(kVersionPath), before);
    } else {
      EXPECT_EQ(log.text(), "Checking for updates\nLauncher is already up-to-date (version 1.0.0)\n");
      EXPECT_EQ(server_.requestCount(kVersionPath), before + 1);
    }
  }
}

// The answer is stripped of Unicode white space at both ends (no-break space, next line,
// ideographic space, paragraph separator included) and compared byte for byte and
// case-sensitively; any difference, even an older version or an empty answer, means an update.
TEST_F(UpdateTest, LatestVersionAnswerIsTrimmedAndComparedExactly) {
  struct Case {
    const char* answer;
    const char* version;
    bool update;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", false},
      {"1.0.0\n", "1.0.0", false},
      {"1.0.0\r\n", "1.0.0", false},
      {"  1.0.0  ", "1.0.0", false},
      {"\t1.0.0\t\n", "1.0.0", false},
      {"\u00a01.0.0\u00a0", "1.0.0", false},
      {"1.0.0\u0085", "1.0.0", false},
      {"\u30001.0.0\u2029", "1.0.0", false},
      {"0.9.0", "1.0.0", true},
      {"v1.0.0", "1.0.0", true},
      {"1.0.0-BETA", "1.0.0-beta", true},
      {"1.0 .0", "1.0.0", true},
      {"", "1.0.0", true},
      {"\n", "1.0.0", true},
      {"1.0.0\u200b", "1.0.0", true},  // zero-width space is not white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("answer \"") + c.answer + "\"");
    offer(c.answer, newExe_, sign(newExe_));
    platform::LogCapture log;
    EXPECT_EQ(checkForUpdates(platform::http::Client::defaultClient(), server_.baseUrl(), c.version), c.update);
    if (c.update) {
      // When an update is due, only the first line is logged; the up-to-date line is absent.
      EXPECT_EQ(log.text(), "Checking for updates\n");
    } else {
      EXPECT_EQ(log.text(), std::string("Checking for updates\nLauncher is already up-to-date (version ") +
                                c.version + ")\n");
    }
  }
}

TEST_F(UpdateTest, FailedVersionCheckLogsAndRequestsNothingElse) {
  struct Case {
    const char* name;
    // A function, so that cases can point at a base URL other than the server's.
    std::function<std::string()> setUp;  // gives the base URL
    const char* line;                    // the second log line, or its start
  };
  const std::vector<Case> cases = {
      {"404",
       [&] {
         server_.setRule(kVersionPath, {{"status", 404}, {"body", "not here"}});
         return server_.baseUrl();
       },
       "Non-okay status code when checking for updates\n"},
      {"204",
       [&] {
         server_.setRule(kVersionPath, {{"status", 204}});
         return server_.baseUrl();
       },
       "Non-okay status code when checking for updates\n"},
      {"cut short",
       [&] {
         server_.setRule(kVersionPath, {{"truncateAfter", 2}});
         return server_.baseUrl();
       },
       "Failed to check for updates: "},
      {"an answer without end, cut off so that memory stays bounded",
       [&] {
         // The server never ends the body; the check must stop reading at 4096 bytes.
         server_.setRule(kVersionPath, {{"endless", true}});
         return server_.baseUrl();
       },
       "Failed to check for updates: body larger than 4096 bytes\n"},
      {"no server", [&] { return std::string("http://127.0.0.1:1"); },
       "Failed to check for updates: "},
      {"base URL that does not parse", [&] { return std::string("http://127.0.0.1:1\n/x"); },
       "Failed to check for updates: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rules from the previous case are dropped before this one installs its own.
    server_.clearRules();
    std::string base = c.setUp();
    platform::LogCapture log;
    EXPECT_FALSE(checkForUpdates(platform::http::Client::defaultClient(), base, kVersion));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << log.text();
    EXPECT_EQ(lines[0], "Checking for updates");
    // Appending "\n" lets one starts_with handle both whole-line expectations ending in a newline
    // and message prefixes such as "Failed to check for updates: ".
    EXPECT_TRUE((lines[1] + "\n").starts_with(c.line)) << lines[1];
    // A failed version check must never go on to ask for the signature.
    EXPECT_EQ(server_.requestCount(kSignaturePath), 0);
  }
}

TEST_F(UpdateTest, SuccessfulUpdateReplacesTheExecutableAndAsksForARestart) {
  auto out = selfUpdate();
  EXPECT_EQ(out.log, "Checking for updates\nUpdate completed successfully!\n");
  ASSERT_EQ(out.dialogs.size(), 1u);
  EXPECT_EQ(out.dialogs[0].first, "SuccessUpdatingTitle");
  EXPECT_EQ(out.dialogs[0].second, "SuccessUpdatingExplanation");
  EXPECT_EQ(testsupport::readFile(target_), newExe_);
  EXPECT_EQ(entries(), std::set<std::string>{"starwake-patcher"});
  // /bin/false exits with status 1, which proves the target was really replaced by a runnable
  // file.
  EXPECT_EQ(testsupport::runQuiet({target_}), 1) << "the new executable is /bin/false";
  EXPECT_EQ(server_.requestCount(kSignaturePath), 1);
  EXPECT_EQ(server_.requestCount(kBinaryPath), 1);
}

TEST_F(UpdateTest, BothSignatureAlgorithmsAreAccepted) {
  auto file = keys_.write("legacy", newExe_).string();
  // Signs the file directly with prehashed=false instead of through sign(), so the other signature
  // algorithm is offered.
  offer("1.1.0", newExe_, key_->sign(file, /*prehashed=*/false));
  auto out = selfUpdate();
  EXPECT_EQ(out.log, "Checking for updates\nUpdate completed successfully!\n");
  EXPECT_EQ(testsupport::readFile(target_), newExe_);
}

// Every bad signature or executable answer fails before the target is touched, without a dialog.
TEST_F(UpdateTest, BadAnswersFailBeforeTheTargetIsTouched) {
  testsupport::MinisignKey other(keys_.path().string(), "other");
  // A stalled answer fails after this instead of the client's minute.
  platform::http::setDefaultStallTimeoutForTesting(std::chrono::seconds(1));
  // Restores the default stall limit when the test ends, including when an ASSERT returns early.
  struct RestoreStallLimit {
    ~RestoreStallLimit() { platform::http::setDefaultStallTimeoutForTesting({}); }
  } restore;
  std::string altered = newExe_;
  // Flips one bit a third of the way in, so the offered executable differs from what the signature
  // covers.
  altered[altered.size() / 3] ^= 0x40;
  struct Case {
    const char* name;
    std::function<void()> setUp;
    const char* error;  // after "Error while attempting to update: "
    // How many times the executable may be requested: 0 when the signature or public key fails,
    // since those are checked before the executable is fetched.
    long binaryRequests;
    // Left empty for the fixture's key.
    std::string publicKey = "";
  };
  const std::vector<Case> cases = {
      {"signature 404", [&] { server_.setRule(kSignaturePath, {{"status", 404}, {"body", "no"}}); },
       "getting the latest signature: signature request answered status 404", 0},
      {"signature of megabytes",
       [&] { offer("1.1.0", newExe_, std::string(3 * 1024 * 1024, 'A')); },
       "getting the latest signature: reading the signature: ", 0},
      {"signature that is an HTML page",
       [&] { offer("1.1.0", newExe_, "<html><body>Server error</body></html>\n"); },
       "getting the latest signature: signature: expected 4 lines", 0},
      {"signature cut short", [&] { server_.setRule(kSignaturePath, {{"truncateAfter", 100}}); },
       "getting the latest signature: reading the signature: ", 0},
      {"public key that does not parse", [] {},
       "getting the latest signature: public key: ", 0, "untrusted comment: x\nnot a key\n"},
      {"executable 404 error page",
       [&] { server_.setRule(kBinaryPath, {{"status", 404}, {"body", "<html>404 Not Found</html>"}}); },
       "attempting to update: signature verification failed", 1},
      {"executable altered", [&] { offer("1.1.0", altered, sign(newExe_)); },
       "attempting to update: signature verification failed", 1},
      {"executable signed by another key", [&] { offer("1.1.0", newExe_, sign(newExe_, &other)); },
       "attempting to update: signature key id ", 1},
      {"executable cut short", [&] { server_.setRule(kBinaryPath, {{"truncateAfter", 4096}}); },
       "attempting to update: reading the new executable: ", 1},
      {"signature that never ends", [&] { server_.setRule(kSignaturePath, {{"stallAfter", 50}}); },
       "getting the latest signature: reading the signature: ", 0},
      {"executable that never ends", [&] { server_.setRule(kBinaryPath, {{"stallAfter", 4096}}); },
       "attempting to update: reading the new executable: ", 1},
      {"executable stalls, then the connection drops",
       [&] { server_.setRule(kBinaryPath, {{"stallAfter", 4096}, {"stallMs", 300}}); },
       "attempting to update: reading the new executable: ", 1},
      {"executable request without an answer",
       [&] { server_.setRule(kBinaryPath, {{"redirect", "http://127.0.0.1:1/"}}); },
       "getting updated version: ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRules();
    // Each case starts from a valid offer, so its setUp changes exactly one thing.
    offer("1.1.0", newExe_, sign(newExe_));
    c.setUp();
    long binaryBefore = server_.requestCount(kBinaryPath);
    auto out = selfUpdate(nullptr, c.publicKey);
    EXPECT_TRUE(out.log.starts_with(std::string("Checking for updates\nError while attempting to update: ") +
                                    c.error))
        << out.log;
    // Exactly two lines: the check line and one error line.
    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), '\n'), 2) << out.log;
    EXPECT_TRUE(out.dialogs.empty());
    EXPECT_EQ(server_.requestCount(kBinaryPath) - binaryBefore, c.binaryRequests);
    expectTargetUntouched();
  }
}

TEST_F(UpdateTest, FailedMoveIsRolledBackOrReportedWithADialog) {
  auto failing = [](bool rollbackToo) {
    return [rollbackToo](const HookedFileSystem::Call& c) -> platform::MaybeError {
      // The move into place renames a file ending in ".new"; the rollback renames one ending in
      // ".old".
      bool moveIn = c.op == HookedFileSystem::Op::rename && c.a.ends_with(".new");
      bool rollback = c.op == HookedFileSystem::Op::rename && c.a.ends_with(".old");
      // EACCES gives the fixed "Permission denied" text in the expected log.
      if (moveIn || (rollbackToo && rollback)) return platform::Error::fromErrno("", EACCES);
      return std::nullopt;
    };
  };
  {
    SCOPED_TRACE("rollback works");
    HookedFileSystem seam(target_, failing(false));
    auto out = selfUpdate(&seam);
    EXPECT_EQ(out.log,
              "Checking for updates\nError while attempting to update: attempting to update: "
              "moving the new executable in: Permission denied\n");
    EXPECT_TRUE(out.dialogs.empty());
    // When the rollback succeeds, the old executable is back and no dialog is posted.
    expectTargetUntouched();
  }
  {
    SCOPED_TRACE("rollback fails");
    HookedFileSystem seam(target_, failing(true));
    auto out = selfUpdate(&seam);
    EXPECT_EQ(out.log,
              "Checking for updates\nError while attempting to update and rollback failed: "
              "attempting to update: moving the new executable in: Permission denied\n");
    // When the rollback fails too, the failure is logged differently and the user is told with an
    // error dialog.
    ASSERT_EQ(out.dialogs.size(), 1u);
    EXPECT_EQ(out.dialogs[0].first, "ErrorUpdatingTitle");
    EXPECT_EQ(out.dialogs[0].second, "ErrorUpdatingExplanation");
    // Only the content is checked here, since a failed rollback may leave other files beside the
    // target.
    EXPECT_EQ(testsupport::readFile(target_), oldExe_);
  }
}

}  // namespace
