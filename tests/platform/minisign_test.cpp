/*
 * Tests parsing and verification of minisign public keys and signatures against key pairs and
 * signatures made by a helper tool. A suite fixture builds two key pairs and one file signed in
 * both the prehashed and the legacy form. Most tests go through `check`, which parses the key,
 * parses the signature and verifies, returning the first failure. Tampering and malformed-input
 * tests alter copies of those texts line by line and match the error text. One test feeds a
 * `Verifier` in pieces and compares its verdict with libsodium's whole-message check over forged
 * legacy signatures.
 */
#include "platform/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

namespace {

using platform::minisign::parsePublicKey;
using platform::minisign::parseSignature;
using platform::minisign::verify;
using testsupport::MinisignKey;

// Views the string's characters as bytes without copying, so the span is only usable while `s`
// lives.
std::span<const std::byte> bytesOf(const std::string& s) { return std::as_bytes(std::span(s)); }

// Replaces the first occurrence of `from` in `text`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  // Throwing here makes a case whose line lacks `from` fail loudly instead of silently testing
  // unaltered text.
  if (at == std::string::npos) throw std::runtime_error("nothing to replace");
  return text.replace(at, from.size(), to);
}

// Splits on line feeds with getline: a trailing line feed yields no empty last line and a "\r"
// stays on its line, so "a\nb\n" gives {"a", "b"} and "" gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ends every line with a line feed, so joined(linesOf(t)) gives back t for a text that ends with
// one.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// One key pair, a second one, and a file signed by the first in both algorithms, for the suite.
class MinisignTest : public ::testing::Test {
 protected:
  // Runs once for all tests, so every test reads the same keys, file and signatures; both
  // signatures carry the trusted comment "timestamp:1 file:file", which the tests compare against.
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<testsupport::TempDir>();
    dir_ = tmp_->path().string();
    key_ = std::make_unique<MinisignKey>(dir_, "main");
    other_ = std::make_unique<MinisignKey>(dir_, "other");
    // The literal is split so that the hex escape stops at 7f; written together, the hex digit E
    // would be read into the escape.
    message_ = "\x7f" "ELF";
    // Deterministic filler of 5000 bytes in 0..250, e.g. i = 1 gives 7919 % 251 = 138, so the
    // message is 5004 bytes.
    for (int i = 0; i < 5000; ++i) message_ += static_cast<char>(i * 7919 % 251);
    tmp_->write("file", message_);
    prehashed_ = key_->sign(dir_ + "/file", true, "timestamp:1 file:file");
    legacy_ = key_->sign(dir_ + "/file", false, "timestamp:1 file:file");
  }
  static void TearDownTestSuite() {
    // The keys are released before the temporary directory that holds their files.
    key_.reset();
    other_.reset();
    tmp_.reset();
  }

  // Whether `signatureText` verifies for `message` under `publicKeyText`, or the first failure.
  static platform::MaybeError check(const std::string& publicKeyText,
                                    const std::string& signatureText, const std::string& message) {
    // The order fixes which failure is reported: key parsing, then signature parsing, then
    // verification; nullopt means the signature verified.
    auto key = parsePublicKey(publicKeyText);
    if (!key) return key.error();
    auto sig = parseSignature(signatureText);
    if (!sig) return sig.error();
    return verify(*key, *sig, bytesOf(message));
  }

  // Static members shared by every test of the suite; tests may add files to tmp_ but must not
  // change the keys, message or signatures.
  static inline std::unique_ptr<testsupport::TempDir> tmp_;
  static inline std::string dir_;
  static inline std::unique_ptr<MinisignKey> key_;
  static inline std::unique_ptr<MinisignKey> other_;
  static inline std::string message_;
  static inline std::string prehashed_;
  static inline std::string legacy_;
};

TEST_F(MinisignTest, BothAlgorithmsVerify) {
  // The second line's first two base64 characters show the algorithm tag, "RU" for the prehashed
  // form and "RW" for the legacy one.
  ASSERT_EQ(linesOf(prehashed_)[1].substr(0, 2), "RU") << "expected the ED form";
  ASSERT_EQ(linesOf(legacy_)[1].substr(0, 2), "RW") << "expected the Ed form";
  for (const auto* sig : {&prehashed_, &legacy_}) {
    auto parsed = parseSignature(*sig);
    ASSERT_TRUE(parsed) << parsed.error().text();
    // The pointer comparison tells which of the two signatures is being checked, so the prehashed
    // flag is expected only for prehashed_.
    EXPECT_EQ(parsed->prehashed, sig == &prehashed_);
    EXPECT_EQ(parsed->trustedComment, "timestamp:1 file:file");
    EXPECT_EQ(check(key_->publicKey(), *sig, message_), std::nullopt);
  }
}

TEST_F(MinisignTest, CarriageReturnLineEndsAreAccepted) {
  std::string crlf;
  // Every line, the last included, ends in "\r\n".
  for (const auto& l : linesOf(prehashed_)) crlf += l + "\r\n";
  EXPECT_EQ(check(key_->publicKey(), crlf, message_), std::nullopt);
}

// A key pair made once by the tool, whose id has a leading zero digit: "061FD535F55BC54F".
MinisignKey shortIdKey() {
  // The fixture directory comes from the build through STARWAKE_TEST_FIXTURES.
  std::string dir = std::string(STARWAKE_TEST_FIXTURES) + "/minisign/";
  return MinisignKey::fromFiles(dir + "short-id.pub", dir + "short-id.key");
}

TEST_F(MinisignTest, PublicKeyIdIsTheOneTheToolNames) {
  for (const MinisignKey& k : {*key_, *other_, shortIdKey()}) {
    SCOPED_TRACE(k.publicKeyPath());
    auto key = parsePublicKey(k.publicKey());
    ASSERT_TRUE(key) << key.error().text();
    // The tool writes the key id into the public key's comment line, so keyIdText of the parsed id
    // must reproduce it.
    std::string comment = linesOf(k.publicKey())[0];
    EXPECT_EQ(comment, "untrusted comment: minisign public key " +
                           platform::minisign::keyIdText(key->keyId));
  }
  // Pins the short id: the stored "061FD535F55BC54F" appears without its leading zero.
  EXPECT_EQ(linesOf(shortIdKey().publicKey())[0], "untrusted comment: minisign public key 61FD535F55BC54F");
}

TEST_F(MinisignTest, KeyIdTextDropsOnlyLeadingZeros) {
  struct Case {
    platform::minisign::KeyId id;  // as stored: least significant byte first
    const char* text;
  };
  // Bytes are read from last to first as uppercase hex: the first case reversed is 06 1F D5 35 F5
  // 5B C5 4F, printed as "61FD535F55BC54F"; the third case shows that zeros after the first digit
  // stay.
  const std::vector<Case> cases = {
      {{0x4F, 0xC5, 0x5B, 0xF5, 0x35, 0xD5, 0x1F, 0x06}, "61FD535F55BC54F"},
      {{0xE2, 0x3C, 0xA8, 0x0A, 0xDD, 0x67, 0x24, 0x82}, "822467DD0AA83CE2"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}, "1000000000000000"},
      {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "1"},
      {{}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::minisign::keyIdText(c.id), c.text);
}

// The failure names both ids the way the tool shows them, so they can be compared with its output.
TEST_F(MinisignTest, AWrongKeyNamesBothIdsAsTheToolDoes) {
  // A separate file with the same bytes, signed by the short-id key, so only the key differs from
  // the main signature.
  tmp_->write("signed-by-short", message_);
  std::string sig = shortIdKey().sign(dir_ + "/signed-by-short");
  auto e = check(key_->publicKey(), sig, message_);
  ASSERT_TRUE(e);
  // The main key's id is taken from the tool's own comment line, so the expected text uses the
  // tool's rendering of it.
  std::string mainId = linesOf(key_->publicKey())[0].substr(std::string("untrusted comment: minisign public key ").size());
  EXPECT_EQ(e->text(), "signature key id 61FD535F55BC54F is not the public key's " + mainId);
  // The same signature verifies under its own key, so the failure above came from the key alone.
  EXPECT_EQ(check(shortIdKey().publicKey(), sig, message_), std::nullopt);
}

// Every way a signature can be wrong for the file fails the check, in both algorithms.
TEST_F(MinisignTest, TamperingFails) {
  // Each case changes copies of the public key text, the signature lines or the message, and the
  // check must fail with a text that contains `error`.
  struct Case {
    const char* name;
    std::function<void(std::string& pub, std::vector<std::string>& sigLines, std::string& msg)> change;
    const char* error;
  };
  // The other key with the main key's id spliced in: only the signature itself can tell them apart.
  auto otherKeyWithMainId = [] {
    // Decodes both 42-byte key lines, copies the eight bytes after the two-byte tag from the main
    // key into the other key and re-encodes, so the id check passes and only the signature check
    // can fail.
    auto mainLine = linesOf(key_->publicKey())[1];
    auto otherLines = linesOf(other_->publicKey());
    std::array<unsigned char, 42> mainRaw{}, otherRaw{};
    // 42 bytes encode to 56 base64 characters; the extra byte holds the terminator
    // sodium_bin2base64 writes, cut off by the resize below.
    std::string out(57, '\0');
    size_t n = 0;
    sodium_base642bin(mainRaw.data(), 42, mainLine.data(), mainLine.size(), nullptr, &n, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    sodium_base642bin(otherRaw.data(), 42, otherLines[1].data(), otherLines[1].size(), nullptr, &n,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    std::copy_n(mainRaw.begin() + 2, 8, otherRaw.begin() + 2);
    sodium_bin2base64(out.data(), out.size(), otherRaw.data(), 42, sodium_base64_VARIANT_ORIGINAL);
    out.resize(56);
    return otherLines[0] + "\n" + out + "\n";
  };
  // Flips bits of the decoded byte at `offset` of a base64 line ("d" ^ 0x20 is "D").
  auto flipDecoded = [](std::string& line, size_t offset, unsigned char mask = 0x01) {
    // The buffer of line.size() bytes is larger than the decoded data; `n` receives the real
    // decoded length, so re-encoding gives a line of the same length.
    std::vector<unsigned char> raw(line.size());
    size_t n = 0;
    sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &n, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    raw[offset] ^= mask;
    // One byte more for the terminator sodium_bin2base64 writes, removed by the resize.
    std::string out(line.size() + 1, '\0');
    sodium_bin2base64(out.data(), out.size(), raw.data(), n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(line.size());
    line = out;
  };
  const std::vector<Case> cases = {
      {"another key", [](auto& pub, auto&, auto&) { pub = other_->publicKey(); },
       "is not the public key's"},
      {"another key under the same id",
       [&](auto& pub, auto&, auto&) { pub = otherKeyWithMainId(); },
       "signature verification failed"},
      {"altered file", [](auto&, auto&, auto& msg) { msg[100] ^= 0x20; },
       "signature verification failed"},
      {"file with a byte more", [](auto&, auto&, auto& msg) { msg += '\0'; },
       "signature verification failed"},
      {"empty file", [](auto&, auto&, auto& msg) { msg.clear(); }, "signature verification failed"},
      {"altered trusted comment",
       [](auto&, auto& lines, auto&) { lines[2] = "trusted comment: timestamp:2 file:file"; },
       "trusted comment verification failed"},
      {"altered signature bytes", [&](auto&, auto& lines, auto&) { flipDecoded(lines[1], 40); },
       "signature verification failed"},
      {"algorithm switched", [&](auto&, auto& lines, auto&) { flipDecoded(lines[1], 1, 0x20); },
       "signature verification failed"},
      {"altered global signature", [&](auto&, auto& lines, auto&) { flipDecoded(lines[3], 5); },
       "trusted comment verification failed"},
  };
  // Every case starts from fresh copies of the key, lines and message, so no change leaks into the
  // next case or algorithm.
  for (const auto* original : {&prehashed_, &legacy_}) {
    for (const auto& c : cases) {
      // The suffix names the algorithm of the signature being altered, "ED" for the prehashed one
      // and "Ed" for the legacy one.
      SCOPED_TRACE(std::string(c.name) + (original == &prehashed_ ? " (ED)" : " (Ed)"));
      std::string pub = key_->publicKey();
      auto lines = linesOf(*original);
      std::string msg = message_;
      c.change(pub, lines, msg);
      auto e = check(pub, joined(lines), msg);
      ASSERT_TRUE(e.has_value());
      EXPECT_NE(e->text().find(c.error), std::string::npos) << e->text();
    }
  }
}

// The check fed in pieces answers as libsodium's check over the whole message does, for
// signatures that hold and for every kind of forgery the legacy algorithm must refuse.
TEST_F(MinisignTest, PiecewiseCheckAgreesWithTheWholeMessageCheck) {
  // libsodium must be initialised before the key, random and signing calls below; a negative
  // result means it failed.
  ASSERT_GE(sodium_init(), 0);
  // The group order L, little-endian: S + L is S in a form that must be refused.
  constexpr std::array<std::uint8_t, 32> kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                   0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0x10};
  // Adds L to S, the last 32 bytes, byte by byte with carry; since S is below L, the sum fits in
  // 32 bytes and the final carry is zero.
  auto plusOrder = [&](std::array<std::uint8_t, 64>& sig) {
    unsigned carry = 0;
    for (size_t i = 0; i < 32; ++i) {
      carry += sig[32 + i] + kOrder[i];
      sig[32 + i] = static_cast<std::uint8_t>(carry);
      carry >>= 8;
    }
  };
  struct Forgery {
    const char* name;
    std::function<void(std::array<std::uint8_t, 64>&)> change;
  };
  // Each forgery alters a valid detached signature in R, its first 32 bytes, or in S, its last 32;
  // only "as signed" is expected to verify.
  const std::vector<Forgery> forgeries = {
      {"as signed", [](auto&) {}},
      {"R altered", [](auto& sig) { sig[3] ^= 0x10; }},
      {"S altered", [](auto& sig) { sig[40] ^= 0x01; }},
      {"S plus the group order", plusOrder},
      {"R the neutral point, S zero", [](auto& sig) { sig.fill(0), sig[0] = 1; }},
      {"R of order two", [](auto& sig) { std::fill_n(sig.begin(), 32, 0xff), sig[0] = 0xec, sig[31] = 0x7f; }},
      {"S zero", [](auto& sig) { std::fill(sig.begin() + 32, sig.end(), 0); }},
      {"top bit of R", [](auto& sig) { sig[31] ^= 0x80; }},
  };
  // Twenty rounds, each with a fresh key pair and a random message of round * 997 bytes, so round
  // 0 covers an empty message.
  for (int round = 0; round < 20; ++round) {
    platform::minisign::PublicKey key;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_keypair(key.key.data(), secret.data());
    std::string message(static_cast<size_t>(round) * 997, '\0');
    randombytes_buf(message.data(), message.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    for (const auto& f : forgeries) {
      SCOPED_TRACE(std::string(f.name) + " in round " + std::to_string(round));
      platform::minisign::Signature sig;
      // Only the legacy algorithm is checked here, since the forgeries target the legacy form.
      sig.prehashed = false;
      crypto_sign_detached(sig.signature.data(), nullptr, bytes, message.size(), secret.data());
      f.change(sig.signature);
      sig.trustedComment = "timestamp:1";
      // The global signature is made over the signature as altered, followed by the trusted
      // comment, so it stays valid and only the forgery itself can make the check fail.
      std::string global(sig.signature.begin(), sig.signature.end());
      global += sig.trustedComment;
      crypto_sign_detached(sig.globalSignature.data(), nullptr, reinterpret_cast<const unsigned char*>(global.data()),
                           global.size(), secret.data());
      // libsodium's verdict over the whole message is the reference the piecewise check must
      // match.
      const bool whole =
          crypto_sign_verify_detached(sig.signature.data(), bytes, message.size(), key.key.data()) == 0;
      platform::minisign::Verifier verifier(key, sig);
      auto check = verifier.check();
      for (size_t at = 0; at < message.size();) {
        // Chunk sizes vary from 1 to 1500, capped by what remains: at 0 the chunk is 1 + 7 = 8
        // bytes, at 8 it is 1 + 255 = 256.
        const size_t n = std::min<size_t>(message.size() - at, 1 + (at * 31 + 7) % 1500);
        check.update(bytesOf(message).subspan(at, n));
        at += n;
      }
      auto e = check.finish();
      EXPECT_EQ(!e.has_value(), whole) << (e ? e->text() : "accepted");
      // Besides agreeing with libsodium, only the unaltered signature may verify, which shows that
      // every forgery is really refused.
      EXPECT_EQ(f.name == std::string_view("as signed"), whole);
    }
  }
}

TEST_F(MinisignTest, MalformedSignatureIsRejected) {
  // Cases are built from the valid prehashed lines, so each one carries a single fault.
  auto lines = linesOf(prehashed_);
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // The cut-in-the-middle case matches only "expected 4 lines", since the number of lines found
  // depends on where the cut falls.
  const std::vector<Case> cases = {
      {"empty", "", "expected 4 lines, found 0"},
      {"truncated to two lines", lines[0] + "\n" + lines[1] + "\n", "expected 4 lines, found 2"},
      {"cut in the middle", prehashed_.substr(0, prehashed_.size() / 2), "expected 4 lines"},
      {"a line too many", prehashed_ + "extra\n", "expected 4 lines, found 5"},
      {"signature line shortened",
       joined({lines[0], lines[1].substr(0, 60), lines[2], lines[3]}), "signature line"},
      {"signature line not base64",
       joined({lines[0], replaced(lines[1], lines[1].substr(10, 2), "!*"), lines[2], lines[3]}),
       "signature line is not valid base64"},
      {"signature line with a space", joined({lines[0], lines[1] + " ", lines[2], lines[3]}),
       "signature line is not valid base64"},
      {"global signature not base64",
       joined({lines[0], lines[1], lines[2], std::string(88, '#')}),
       "global signature line is not valid base64"},
      {"global signature empty", joined({lines[0], lines[1], lines[2], ""}),
       "global signature line is not valid base64"},
      {"no untrusted comment prefix", joined({"comment", lines[1], lines[2], lines[3]}),
       "first line does not start with \"untrusted comment: \""},
      {"no trusted comment prefix",
       joined({lines[0], lines[1], "timestamp:1 file:file", lines[3]}),
       "third line does not start with \"trusted comment: \""},
      {"unknown algorithm", joined({lines[0], "RX" + lines[1].substr(2), lines[2], lines[3]}),
       "unsupported algorithm"},
      {"a public key in its place", key_->publicKey(), "expected 4 lines, found 2"},
      {"an HTML error page", "<html><body>404 Not Found</body></html>\n", "expected 4 lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sig = parseSignature(c.text);
    ASSERT_FALSE(sig.has_value());
    EXPECT_NE(sig.error().text().find(c.error), std::string::npos) << sig.error().text();
    // Every signature error carries the "signature: " prefix.
    EXPECT_TRUE(sig.error().text().starts_with("signature: ")) << sig.error().text();
  }
}

TEST_F(MinisignTest, MalformedPublicKeyIsRejected) {
  auto lines = linesOf(key_->publicKey());
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // The base64 key line is 56 characters; the cases cut it to 52 and make it 60, and "RUT" puts
  // the prehashed tag in front, which a public key may not carry.
  const std::vector<Case> cases = {
      {"empty", "", "expected 2 lines, found 0"},
      {"key line only", lines[1] + "\n", "expected 2 lines, found 1"},
      {"no comment prefix", "minisign public key\n" + lines[1] + "\n", "does not start with"},
      {"key line shortened", lines[0] + "\n" + lines[1].substr(0, 52) + "\n", "key line"},
      {"key line lengthened", lines[0] + "\n" + lines[1].substr(0, 52) + "AAAAAAAA\n", "key line"},
      {"key line not base64", lines[0] + "\n" + std::string(56, '?') + "\n",
       "key line is not valid base64"},
      {"prehashed tag", lines[0] + "\n" + "RUT" + lines[1].substr(3) + "\n", "unsupported algorithm"},
      {"a signature in its place", prehashed_, "expected 2 lines, found 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parsePublicKey(c.text);
    ASSERT_FALSE(key.has_value());
    EXPECT_NE(key.error().text().find(c.error), std::string::npos) << key.error().text();
  }
}

}  // namespace
