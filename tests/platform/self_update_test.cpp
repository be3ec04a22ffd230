/*
 * Tests platform::selfupdate::apply, which replaces an executable with a signed download. Each
 * ApplyTest case copies /bin/true as the target, signs /bin/false as the new executable, and feeds
 * a body through a HookedFileSystem that records each file-system call and may fail it. The cases
 * cover the successful swap and its permissions, clearing of leftovers, rejection of bad downloads
 * before any call, rollback or its reported failure when a step fails, and server bodies that
 * stall or exceed the size limit.
 */
#include "platform/self_update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/file.hpp"
#include "platform/log.hpp"
#include "support/hooked_file_system.hpp"
#include "support/minisign_tool.hpp"
#include "support/patch_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Error;
using platform::ErrorKind;
using platform::MaybeError;
using platform::selfupdate::ApplyOptions;
using platform::selfupdate::FileSystem;
using testsupport::HookedFileSystem;
using Op = testsupport::HookedFileSystem::Op;

// A body that hands out a string, optionally failing after it.
class StringBody : public platform::http::Body {
 public:
  // With failAtEnd the body delivers all its bytes and then reports a connection reset instead of
  // a clean end, like a download cut short.
  explicit StringBody(std::string data, bool failAtEnd = false)
      : data_(std::move(data)), failAtEnd_(failAtEnd) {}
  // Copies as much as fits and advances the offset; the read that reaches the end sets end, or the
  // error when failAtEnd. Empty data ends on the first read with n = 0.
  platform::http::ReadResult read(std::span<std::byte> buffer) override {
    size_t n = std::min(buffer.size(), data_.size() - offset_);
    std::memcpy(buffer.data(), data_.data() + offset_, n);
    offset_ += n;
    platform::http::ReadResult r;
    r.n = n;
    if (offset_ == data_.size()) {
      if (failAtEnd_) r.error = Error("connection reset");
      else r.end = true;
    }
    return r;
  }

 private:
  std::string data_;
  size_t offset_ = 0;
  bool failAtEnd_;
};

bool endsWith(const std::string& s, std::string_view suffix) { return s.ends_with(suffix); }

// A copy of /bin/true as the "running" executable; the update brings /bin/false.
class ApplyTest : public ::testing::Test {
 protected:
  // Keys and the signed file live in keys_, apart from dir_, so entries() sees only the target and
  // whatever apply leaves beside it.
  void SetUp() override {
    key_ = std::make_unique<testsupport::MinisignKey>(keys_.path().string(), "update");
    oldExe_ = testsupport::readFile("/bin/true");
    newExe_ = testsupport::readFile("/bin/false");
    // The two binaries must differ, or the content checks could not tell the old executable from
    // the new one.
    ASSERT_NE(oldExe_, newExe_);
    target_ = (dir_.path() / "starwake-patcher").string();
    fs::copy_file("/bin/true", target_);
    fs::permissions(target_, fs::perms(0755));
    auto newFile = keys_.write("new", newExe_).string();
    // The verifier holds the signature of newExe_, so only that exact content verifies.
    verifier_ = makeVerifier(key_->publicKey(), key_->sign(newFile));
  }

  static std::unique_ptr<platform::minisign::Verifier> makeVerifier(const std::string& pub,
                                                                    const std::string& sig) {
    auto key = platform::minisign::parsePublicKey(pub);
    auto signature = platform::minisign::parseSignature(sig);
    // Throws instead of using ASSERT because it returns a value and is also called inside the case
    // loops.
    if (!key || !signature) throw std::runtime_error("bad test key or signature");
    return std::make_unique<platform::minisign::Verifier>(*key, *signature);
  }

  // maxSize defaults to no limit; failAtEnd is handed on to the StringBody.
  MaybeError apply(std::string body, HookedFileSystem& fs, size_t maxSize = SIZE_MAX,
                   bool failAtEnd = false) {
    StringBody b(std::move(body), failAtEnd);
    ApplyOptions options{.targetPath = target_, .fileSystem = &fs, .maxSize = maxSize};
    return platform::selfupdate::apply(b, *verifier_, options);
  }

  // Names every entry in the target's folder, hidden leftovers such as .starwake-patcher.new
  // included.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.insert(e.path().filename());
    return names;
  }

  // Exit status of the target: /bin/true gives 0 and /bin/false gives 1.
  int runTarget() const { return testsupport::runQuiet({target_}); }

  testsupport::TempDir keys_;
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::MinisignKey> key_;
  std::unique_ptr<platform::minisign::Verifier> verifier_;
  std::string oldExe_, newExe_, target_;
};

TEST_F(ApplyTest, ReplacesTheTargetAndLeavesNoOldCopy) {
  // The expected mode is 0755 less the creation mask; with a mask of 022 that is 0755, with 077 it
  // is 0700.
  mode_t mask = platform::fileCreationMask();
  HookedFileSystem fs(target_);
  platform::LogCapture log;
  ASSERT_EQ(apply(newExe_, fs), std::nullopt);
  EXPECT_EQ(testsupport::readFile(target_), newExe_);
  EXPECT_EQ(entries(), std::set<std::string>{"starwake-patcher"});
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755 & ~mask);
  EXPECT_EQ(runTarget(), 1) << "the target should now be /bin/false";
  EXPECT_TRUE(fs.targetAlwaysExecutable());
  // A clean update writes nothing to the log.
  EXPECT_EQ(log.text(), "");
}

TEST_F(ApplyTest, LeftoversOfAnInterruptedUpdateAreCleared) {
  // Leftovers with the names apply uses beside the target, a half-written new file and a kept old
  // copy; both must be gone afterwards.
  dir_.write(".starwake-patcher.new", "half written");
  dir_.write(".starwake-patcher.old", oldExe_);
  HookedFileSystem fs(target_);
  ASSERT_EQ(apply(newExe_, fs), std::nullopt);
  EXPECT_EQ(entries(), std::set<std::string>{"starwake-patcher"});
  EXPECT_EQ(testsupport::readFile(target_), newExe_);
}

// Whatever is wrong with the download, the target stays as it was and nothing is written.
TEST_F(ApplyTest, BadDownloadFailsBeforeAnyChange) {
  testsupport::MinisignKey otherKey(keys_.path().string(), "other");
  auto otherSigned = keys_.write("other-new", newExe_).string();
  std::string altered = newExe_;
  // Flipping one bit in the middle keeps the size but must still fail verification.
  altered[altered.size() / 2] ^= 0x01;
  struct Case {
    const char* name;
    std::string body;
    std::string signature;  // empty: the right one
    size_t maxSize;
    bool failAtEnd;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"altered executable", altered, "", SIZE_MAX, false, "signature verification failed"},
      {"signed by another key", newExe_, otherKey.sign(otherSigned), SIZE_MAX, false,
       "is not the public key's"},
      {"the old executable", oldExe_, "", SIZE_MAX, false, "signature verification failed"},
      {"an error page", "<html>404 Not Found</html>", "", SIZE_MAX, false,
       "signature verification failed"},
      {"empty", "", "", SIZE_MAX, false, "signature verification failed"},
      {"larger than the limit", newExe_, "", newExe_.size() - 1, false, "reading the new executable: "},
      {"cut short", newExe_.substr(0, 1000), "", SIZE_MAX, true,
       "reading the new executable: connection reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with its own signature swaps the verifier; it is rebuilt from the right signature at
    // the end of every case so the next case starts with it.
    if (!c.signature.empty()) verifier_ = makeVerifier(key_->publicKey(), c.signature);
    HookedFileSystem fs(target_);
    auto e = apply(c.body, fs, c.maxSize, c.failAtEnd);
    ASSERT_TRUE(e.has_value());
    EXPECT_NE(e->text().find(c.error), std::string::npos) << e->text();
    // No file-system call at all: verification and the size limit are settled before anything is
    // written.
    EXPECT_TRUE(fs.calls().empty());
    EXPECT_EQ(testsupport::readFile(target_), oldExe_);
    EXPECT_EQ(entries(), std::set<std::string>{"starwake-patcher"});
    // Signs the new executable again and rebuilds the verifier, undoing any swap made for this
    // case.
    verifier_ = makeVerifier(key_->publicKey(), key_->sign(keys_.write("new", newExe_).string()));
  }
}

// Each file-system step failing: what is reported, what the target holds, what is left beside it.
TEST_F(ApplyTest, FailingStepsRollBackOrReportTheFailedRollback) {
  // Turns a predicate into a hook that returns an injected EIO error for the matching calls and
  // lets every other call through.
  auto fails = [](std::function<bool(const HookedFileSystem::Call&)> match) {
    return [match](const HookedFileSystem::Call& c) -> MaybeError {
      if (match(c)) return Error::fromErrno("injected: ", EIO);
      return std::nullopt;
    };
  };
  // isMoveIn is the rename whose source is the .new file; isRollback is the rename from the .old
  // file back.
  auto isMoveIn = [](const auto& c) { return c.op == Op::rename && endsWith(c.a, ".new"); };
  auto isRollback = [](const auto& c) { return c.op == Op::rename && endsWith(c.a, ".old"); };
  struct Case {
    const char* name;
    HookedFileSystem::Hook hook;
    const char* error;  // empty: success
    ErrorKind kind;
    // Points at the bytes the target must hold afterwards.
    const std::string* content;
    // The names expected in the folder afterwards.
    std::set<std::string> left;
  };
  const std::set<std::string> onlyTarget = {"starwake-patcher"};
  // The cases walk the steps in order: remove stale files, write the new file, keep the old one by
  // a link, move the new one in, roll back, remove the old copy.
  const std::vector<Case> cases = {
      {"stale file cannot be removed",
       fails([](const auto& c) { return c.op == Op::remove; }),
       "removing a stale file: injected: ", ErrorKind::generic, &oldExe_, onlyTarget},
      {"new file cannot be written", fails([](const auto& c) { return c.op == Op::writeNew; }),
       "writing the new executable: injected: ", ErrorKind::generic, &oldExe_, onlyTarget},
      {"old file cannot be kept", fails([](const auto& c) { return c.op == Op::link; }),
       "keeping the old executable: injected: ", ErrorKind::generic, &oldExe_, onlyTarget},
      {"move in fails, rollback works", fails(isMoveIn),
       "moving the new executable in: injected: ", ErrorKind::generic, &oldExe_, onlyTarget},
      {"move in fails after replacing the target, rollback restores it",
       [&](const HookedFileSystem::Call& c) -> MaybeError {
         // Performs the real rename and then reports failure, so the rollback has to restore the
         // old file over a target already replaced.
         if (!isMoveIn(c)) return std::nullopt;
         (void)FileSystem::real().rename(c.a, c.b);
         return Error::fromErrno("injected: ", EIO);
       },
       "moving the new executable in: injected: ", ErrorKind::generic, &oldExe_, onlyTarget},
      {"move in and rollback fail",
       fails([&](const auto& c) { return isMoveIn(c) || isRollback(c); }),
       "moving the new executable in: injected: ", ErrorKind::rollbackFailed, &oldExe_,
       {"starwake-patcher", ".starwake-patcher.new", ".starwake-patcher.old"}},
      {"old file cannot be removed after the update",
       fails([&](const auto& c) {
         // Only removing the .old copy once the target already holds the new executable fails; the
         // update counts as done and the .old file stays.
         return c.op == Op::remove && endsWith(c.a, ".old") &&
                testsupport::readFile(target_) == newExe_;
       }),
       "", ErrorKind::generic, &newExe_, {"starwake-patcher", ".starwake-patcher.old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a folder holding only a fresh /bin/true, since an earlier case may
    // have left .new or .old files.
    fs::remove(target_);
    for (const auto& name : entries()) fs::remove(dir_.path() / name);
    fs::copy_file("/bin/true", target_);
    HookedFileSystem fs(target_, c.hook);
    platform::LogCapture log;
    auto e = apply(newExe_, fs);
    EXPECT_EQ(testsupport::readFile(target_), *c.content);
    EXPECT_EQ(entries(), c.left);
    EXPECT_TRUE(fs.targetAlwaysExecutable());
    // An empty error means success is expected, and the failed removal of the old copy must show
    // up in the log instead of the result.
    if (std::string_view(c.error).empty()) {
      EXPECT_EQ(e, std::nullopt) << e->text();
      EXPECT_NE(log.text().find("Could not remove the old executable: injected: "),
                std::string::npos)
          << log.text();
      continue;
    }
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->text().starts_with(c.error)) << e->text();
    EXPECT_EQ(e->kind(), c.kind);
    // A rollbackFailed error carries the failed move's text, with the move's error as its cause
    // and the rollback's error as its secondary.
    if (c.kind == ErrorKind::rollbackFailed) {
      // Its text is the failed move's; the rollback's own failure travels with it.
      ASSERT_NE(e->cause(), nullptr);
      EXPECT_EQ(e->text(), e->cause()->text());
      ASSERT_NE(e->secondary(), nullptr);
      EXPECT_TRUE(e->secondary()->text().starts_with("rolling back: injected: "))
          << e->secondary()->text();
    } else {
      // Any other failure must not report rollbackFailed.
      EXPECT_FALSE(e->has(ErrorKind::rollbackFailed));
    }
  }
}

}  // namespace

namespace {

// Streams from the local patch server that never deliver the executable: the applier gives up
// without touching the target.
TEST_F(ApplyTest, StreamThatNeverEndsFailsBeforeAnyChange) {
  testsupport::PatchServer server;
  // 8 MiB of body against a 1 MiB limit in the second case.
  std::string huge(8 * 1024 * 1024, 'x');
  struct Case {
    const char* name;
    nlohmann::json rule;
    std::string binary;
    size_t maxSize;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"stalls after 4 KiB", {{"stallAfter", 4096}}, newExe_, SIZE_MAX, "no data received for 300 ms"},
      {"more than the limit", nlohmann::json::object(), huge, 1024 * 1024, "larger than"},
  };
  // A 300 ms stall timeout makes the stalled body fail quickly; the expected error names this same
  // 300 ms.
  platform::http::Client client({.stallTimeout = std::chrono::milliseconds(300)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.setPatcher("1.1.0", c.binary, "");
    // stallAfter 4096 has the server stop sending after 4 KiB; the empty object sets no rule, so
    // the second case runs without a stall.
    server.setRule("/Patcher/GetLatestBinary", c.rule);
    auto response = client.get(server.url("/Patcher/GetLatestBinary?os=linux&arch=amd64"));
    ASSERT_TRUE(response) << response.error().text();
    HookedFileSystem fs(target_);
    ApplyOptions options{.targetPath = target_, .fileSystem = &fs, .maxSize = c.maxSize};
    // apply reads straight from the live response body instead of a StringBody.
    auto e = platform::selfupdate::apply(*response->body, *verifier_, options);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->text().starts_with("reading the new executable: ")) << e->text();
    EXPECT_NE(e->text().find(c.error), std::string::npos) << e->text();
    EXPECT_TRUE(fs.calls().empty());
    EXPECT_EQ(testsupport::readFile(target_), oldExe_);
    EXPECT_EQ(entries(), std::set<std::string>{"starwake-patcher"});
  }
}

}  // namespace
