#pragma once
// minisign signatures: the public key and signature text forms and their Ed25519 check, in both
// the legacy ("Ed", signature over the bytes) and the prehashed ("ED", over their BLAKE2b-512
// digest) algorithms.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId keyId{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the message
  KeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> globalSignature{};  // over signature + trusted comment
};

// The text form: an "untrusted comment: " line, then the base64 of "Ed", key id and key.
Result<PublicKey> parsePublicKey(std::string_view text);

// The .minisig form: an "untrusted comment: " line, the base64 of the algorithm, key id and
// signature, a "trusted comment: " line and the base64 of the global signature.
Result<Signature> parseSignature(std::string_view text);

// Checks that `signature` was made by `key` over `message` and that its trusted comment is the
// one that was signed.
MaybeError verify(const PublicKey& key, const Signature& signature,
                  std::span<const std::byte> message);

// The same check over a message that arrives in pieces and is never held whole: feed every piece
// in order, then finish() once. It answers as verify() over the joined pieces would, in both
// algorithms: a prehashed signature needs only the running BLAKE2b-512 digest, and a legacy one
// the running SHA-512 that Ed25519 takes of its R, the key and the message.
class MessageCheck {
 public:
  MessageCheck(const PublicKey& key, const Signature& signature);
  void update(std::span<const std::byte> piece);
  MaybeError finish();

 private:
  const PublicKey& key_;
  const Signature& signature_;
  crypto_generichash_state blake2b_{};
  crypto_hash_sha512_state sha512_{};
};

// A key and a signature kept together for a later check of the signed bytes.
class Verifier {
 public:
  Verifier(PublicKey key, Signature signature)
      : key_(std::move(key)), signature_(std::move(signature)) {}
  MaybeError verify(std::span<const std::byte> message) const {
    return minisign::verify(key_, signature_, message);
  }
  // A check of bytes fed in pieces; it refers to this verifier, which must outlive it.
  MessageCheck check() const { return MessageCheck(key_, signature_); }
  const Signature& signature() const { return signature_; }

 private:
  PublicKey key_;
  Signature signature_;
};

// The key id as the minisign tool writes it: the little-endian number in upper-case hexadecimal
// without leading zeros ("61FD535F55BC54F").
std::string keyIdText(const KeyId& id);

}  // namespace platform::minisign
