/*
 * Parses minisign public keys and .minisig files into fixed-size byte fields and checks their
 * signatures with libsodium. The parsers split the text into lines, test the comment prefixes and
 * decode each base64 line to an exact byte count. verify and Verifier both go through
 * MessageCheck: its constructor picks BLAKE2b-512 or SHA-512 by the signature's algorithm, update
 * feeds message pieces into that one running hash, and finish compares key ids, checks the message
 * signature and then the global signature. A MessageCheck refers to its key and signature, so both
 * must outlive it.
 */
#include "platform/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace platform::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void initSodium() {
  // sodium_init is safe to call from several threads and more than once.
  static const bool ok = sodium_init() >= 0;
  (void)ok;
}

// Lines without their "\n" or "\r\n"; a final line end does not start another line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A line ended by "\r\n" loses its "\r" too, so "a\r\nb\n" gives "a" and "b", the same as
    // "a\nb\n".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // No newline is left, so this was the last line; otherwise the rest after the "\n" is taken
    // next, and an empty rest ends the loop without adding a line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes standard base64 (with padding) that must hold exactly `out.size()` bytes.
MaybeError decodeExact(std::string_view what, std::string_view b64, std::span<std::uint8_t> out) {
  size_t written = 0;
  const char* end = nullptr;
  // The end pointer must reach the last character, so trailing text such as a space fails instead
  // of being ignored; base64 that holds more than out.size() bytes also fails here, since the
  // decoder has no room for them.
  if (b64.empty() ||
      sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size()) {
    return Error(std::string(what) + " is not valid base64 of " + std::to_string(out.size()) +
                 " bytes");
  }
  // Reached only when the text decodes to fewer bytes than asked for.
  if (written != out.size()) {
    return Error(std::string(what) + " holds " + std::to_string(written) + " bytes instead of " +
                 std::to_string(out.size()));
  }
  return std::nullopt;
}

MaybeError checkPrefix(std::string_view what, std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) {
    return Error(std::string(what) + " does not start with \"" + std::string(prefix) + "\"");
  }
  return std::nullopt;
}

bool ed25519Verify(const std::array<std::uint8_t, 64>& sig, std::span<const std::uint8_t> message,
                   const std::array<std::uint8_t, 32>& key) {
  // An empty span may have a null data pointer, so a real address is passed for a zero-length
  // message.
  static const std::uint8_t empty = 0;
  const std::uint8_t* data = message.empty() ? &empty : message.data();
  return crypto_sign_verify_detached(sig.data(), data, message.size(), key.data()) == 0;
}

// Ed25519's check of a signature (R, S) whose h = SHA-512(R || A || message) is taken: S below
// the group order L, and R the encoding of [S]B - [h mod L]A other than the neutral point. For a
// key of the prime-order group, which is every key minisign makes, this accepts exactly what
// crypto_sign_verify_detached accepts over the whole message (its test of R for a small order
// only ever meets the neutral point there); a key outside that group is refused.
bool ed25519VerifyHashed(const std::array<std::uint8_t, 64>& sig,
                         const std::array<std::uint8_t, crypto_hash_sha512_BYTES>& h,
                         const std::array<std::uint8_t, 32>& key) {
  using Point = std::array<std::uint8_t, crypto_core_ed25519_BYTES>;
  using Scalar = std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES>;
  constexpr Point kNeutral = {1};
  // Refuses a key that is not an encoded point of the prime-order group.
  if (crypto_core_ed25519_is_valid_point(key.data()) != 1) return false;
  Scalar s{};
  std::copy_n(sig.begin() + 32, s.size(), s.begin());
  std::array<std::uint8_t, crypto_core_ed25519_NONREDUCEDSCALARBYTES> wide{};
  std::copy(s.begin(), s.end(), wide.begin());
  Scalar reduced{};
  crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
  // Reducing a value already below L leaves it unchanged, so any difference means S is L or more,
  // and the signature is refused.
  if (reduced != s) return false;
  Scalar hReduced{};
  // h is the whole 64-byte SHA-512 digest, reduced mod L before it multiplies the key.
  crypto_core_ed25519_scalar_reduce(hReduced.data(), h.data());
  // The multiplications refuse a zero scalar, whose product is the neutral point.
  Point sB = kNeutral, hA = kNeutral, r{};
  if (!sodium_is_zero(s.data(), s.size()) && crypto_scalarmult_ed25519_base_noclamp(sB.data(), s.data()) != 0) {
    return false;
  }
  if (!sodium_is_zero(hReduced.data(), hReduced.size()) &&
      crypto_scalarmult_ed25519_noclamp(hA.data(), hReduced.data(), key.data()) != 0) {
    return false;
  }
  if (crypto_core_ed25519_sub(r.data(), sB.data(), hA.data()) != 0) return false;
  // R is the first 32 bytes of the signature, compared in constant time.
  return r != kNeutral && sodium_memcmp(r.data(), sig.data(), r.size()) == 0;
}

}  // namespace

std::string keyIdText(const KeyId& id) {
  std::uint64_t number = 0;
  // The first byte is the lowest: id {0x01, 0x02, 0, 0, 0, 0, 0, 0} gives 0x0201 and the text
  // "201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) number = number << 8 | *it;
  // Sixteen hex digits at most, plus the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%" PRIX64, number);
  return text;
}

Result<PublicKey> parsePublicKey(std::string_view text) {
  initSodium();
  auto lines = splitLines(text);
  if (lines.size() != 2) {
    return fail("public key: expected 2 lines, found " + std::to_string(lines.size()));
  }
  if (auto e = checkPrefix("public key: first line", lines[0], kUntrustedPrefix)) return fail(*e);
  // Two algorithm bytes, the 8-byte key id and the 32-byte key.
  std::array<std::uint8_t, 42> raw{};
  if (auto e = decodeExact("public key: key line", lines[1], raw)) return fail(*e);
  if (raw[0] != 'E' || raw[1] != 'd') return fail("public key: unsupported algorithm");
  PublicKey key;
  std::copy_n(raw.begin() + 2, key.keyId.size(), key.keyId.begin());
  std::copy_n(raw.begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<Signature> parseSignature(std::string_view text) {
  initSodium();
  auto lines = splitLines(text);
  if (lines.size() != 4) {
    return fail("signature: expected 4 lines, found " + std::to_string(lines.size()));
  }
  if (auto e = checkPrefix("signature: first line", lines[0], kUntrustedPrefix)) return fail(*e);
  // Two algorithm bytes, the 8-byte key id and the 64-byte signature.
  std::array<std::uint8_t, 74> raw{};
  if (auto e = decodeExact("signature: signature line", lines[1], raw)) return fail(*e);
  Signature sig;
  // Only "Ed" and "ED" are accepted; the case of the second byte decides how finish() checks the
  // message.
  if (raw[0] == 'E' && raw[1] == 'd') {
    sig.prehashed = false;
  } else if (raw[0] == 'E' && raw[1] == 'D') {
    sig.prehashed = true;
  } else {
    return fail("signature: unsupported algorithm");
  }
  std::copy_n(raw.begin() + 2, sig.keyId.size(), sig.keyId.begin());
  std::copy_n(raw.begin() + 10, sig.signature.size(), sig.signature.begin());
  if (auto e = checkPrefix("signature: third line", lines[2], kTrustedPrefix)) return fail(*e);
  // Kept exactly as it follows the prefix, trailing spaces included, because the global signature
  // covers these bytes.
  sig.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
  if (auto e = decodeExact("signature: global signature line", lines[3], sig.globalSignature)) {
    return fail(*e);
  }
  return sig;
}

MaybeError verify(const PublicKey& key, const Signature& signature,
                  std::span<const std::byte> message) {
  // The whole message is a single piece, so the answer matches any split into pieces.
  MessageCheck check(key, signature);
  check.update(message);
  return check.finish();
}

MessageCheck::MessageCheck(const PublicKey& key, const Signature& signature)
    : key_(key), signature_(signature) {
  initSodium();
  if (signature_.prehashed) {
    // Unkeyed BLAKE2b with a 64-byte output; the message pieces are its only input.
    crypto_generichash_init(&blake2b_, nullptr, 0, crypto_generichash_BYTES_MAX);
  } else {
    crypto_hash_sha512_init(&sha512_);
    // Ed25519 hashes R, then the key, then the message, so R and the key go in before any piece
    // and update() only continues this SHA-512 state.
    crypto_hash_sha512_update(&sha512_, signature_.signature.data(), 32);
    crypto_hash_sha512_update(&sha512_, key_.key.data(), key_.key.size());
  }
}

void MessageCheck::update(std::span<const std::byte> piece) {
  // An empty piece changes neither hash, so it is skipped.
  if (piece.empty()) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
  if (signature_.prehashed) {
    crypto_generichash_update(&blake2b_, bytes, piece.size());
  } else {
    crypto_hash_sha512_update(&sha512_, bytes, piece.size());
  }
}

MaybeError MessageCheck::finish() {
  // A key id mismatch fails before either hash is finalized.
  if (signature_.keyId != key_.keyId) {
    return Error("signature key id " + keyIdText(signature_.keyId) + " is not the public key's " +
                 keyIdText(key_.keyId));
  }
  bool valid = false;
  if (signature_.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&blake2b_, digest.data(), digest.size());
    // A prehashed signature is an ordinary Ed25519 signature over the 64-byte digest.
    valid = ed25519Verify(signature_.signature, digest, key_.key);
  } else {
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> h{};
    crypto_hash_sha512_final(&sha512_, h.data());
    // Only the finished digest is passed, since the message was never held whole.
    valid = ed25519VerifyHashed(signature_.signature, h, key_.key);
  }
  if (!valid) return Error("signature verification failed");
  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix, and is checked only after the message signature passes.
  std::vector<std::uint8_t> global(signature_.signature.begin(), signature_.signature.end());
  global.insert(global.end(), signature_.trustedComment.begin(), signature_.trustedComment.end());
  if (!ed25519Verify(signature_.globalSignature, global, key_.key)) {
    return Error("trusted comment verification failed");
  }
  return std::nullopt;
}

}  // namespace platform::minisign
