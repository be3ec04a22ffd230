#pragma once
// minisign signatures: the public key and signature text forms and their Ed25519 check, in both
// the legacy ("Ed", signature over the bytes) and the prehashed ("ED", over their BLAKE2b-512
// digest) algorithms.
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

// A key and a signature kept together for a later check of the signed bytes.
class Verifier {
 public:
  Verifier(PublicKey key, Signature signature)
      : key_(std::move(key)), signature_(std::move(signature)) {}
  MaybeError verify(std::span<const std::byte> message) const {
    return minisign::verify(key_, signature_, message);
  }
  const Signature& signature() const { return signature_; }

 private:
  PublicKey key_;
  Signature signature_;
};

// The key id as the minisign tool writes it: the little-endian number in upper-case hexadecimal
// without leading zeros ("61FD535F55BC54F").
std::string keyIdText(const KeyId& id);

}  // namespace platform::minisign
