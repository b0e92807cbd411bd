#pragma once
// Signatures in the minisign format: the public-key file, the signature file (the prehashed
// Ed25519 form "ED" with its trusted comment), and a verifier that takes the signed bytes in
// pieces. Pure functions over libsodium; no I/O.
//
// The legacy form "Ed", which signs the data itself, is refused: a prehashed signature relabelled
// as legacy verifies the 64 bytes of the hash as if they were the data. So is a file without the
// trusted comment, the only signed text that can tie a signature to what it was made for.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};  // over the BLAKE2b-512 hash of the data
  // The trusted comment and its signature over (signature || comment).
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The public-key file: an "untrusted comment:" line, then the Base64 key line.
std::expected<PublicKey, std::string> parse_public_key_file(std::string_view file);
// The build setting form: the Base64 of the whole public-key file.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64_file);

// The signature file: "untrusted comment:", the signature line, "trusted comment:" and the global
// signature line.
std::expected<Signature, std::string> parse_signature_file(std::string_view file);
// The manifest's form: the Base64 of the whole signature file.
std::expected<Signature, std::string> parse_signature_setting(std::string_view base64_file);

std::optional<std::string> decode_base64(std::string_view text);

// The signature's key and its trusted comment, before any data is looked at.
std::expected<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// Checks a signature over data that arrives in pieces, keeping only a hash state; finish()
// checks the trusted comment too.
class Verifier {
 public:
  Verifier(const PublicKey& key, const Signature& signature);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  std::expected<void, std::string> finish();

 private:
  struct State;
  PublicKey key_;
  Signature signature_;
  std::unique_ptr<State> state_;
};

// One-shot form of Verifier.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

}  // namespace app_lib::shell::minisign
