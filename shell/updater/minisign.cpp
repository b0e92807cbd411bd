/*
 * Parses minisign key and signature files and checks signatures with libsodium. The parsers split
 * the text into lines, decode the Base64 ones and copy fixed byte ranges into a PublicKey or a
 * Signature. A Verifier is built from those two, takes the data through update and gives its
 * verdict in finish, which checks the trusted comment before the signature over the data's hash.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/services.hpp"

namespace app_lib::shell::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends in a space, unlike kUntrusted, because its length is cut off the line and what remains must
// be exactly the signed text.
constexpr std::string_view kTrusted = "trusted comment: ";
// The whole files are a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxFileBytes = 4096;

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails only when the system has no random source, which verification never uses.
    if (sodium_init() < 0) return;
  });
}

// The lines of a small text file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, which must outlive them. Blank lines at the end are dropped so that
  // they do not change the line count: "a\r\nb\n\n" gives "a" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string hex_id(const KeyId& id) {
  // Shown the way the key's comment line names it: most significant byte first.
  std::string s;
  // Key ids are stored least significant byte first, so the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) s += fmt::format("{:02X}", *it);
  return s;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return base64_decode(text);
}

std::expected<PublicKey, std::string> parse_public_key_file(std::string_view file) {
  if (file.size() > kMaxFileBytes) return std::unexpected(std::string("the public key is not a minisign public key file"));
  auto lines = lines_of(file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the public key is not a minisign public key file (expected a comment line and a key line)"));
  auto raw = decode_base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the offsets
  // 2 and 10 below.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return std::unexpected(std::string("the public key line is not an Ed25519 minisign key"));
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

// Two layers of Base64 are undone: the outer one wraps the whole file, and the key line inside it
// is Base64 again.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return std::unexpected(std::string("the public key is not Base64 text"));
  return parse_public_key_file(*file);
}

std::expected<Signature, std::string> parse_signature_file(std::string_view file) {
  if (file.size() > kMaxFileBytes) return std::unexpected(std::string("the signature is not a minisign signature file"));
  auto lines = lines_of(file);
  // Two lines are let through for now, so that a legacy signature or a missing trusted comment
  // gets its own error text further down.
  if ((lines.size() != 2 && lines.size() != 4) || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  auto raw = decode_base64(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return std::unexpected(std::string("the signature line is malformed"));
  std::string_view alg = std::string_view(*raw).substr(0, 2);
  if (alg == "Ed")
    return std::unexpected(std::string("the signature is in the legacy form; only the prehashed form is accepted"));
  if (alg != "ED") return std::unexpected(std::string("the signature uses an unknown algorithm"));
  if (lines.size() != 4) return std::unexpected(std::string("the signature has no trusted comment"));
  Signature s;
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  if (!lines[2].starts_with(kTrusted)) return std::unexpected(std::string("the signature's trusted comment line is malformed"));
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("the signature's trusted comment signature is malformed"));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

std::expected<Signature, std::string> parse_signature_setting(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return std::unexpected(std::string("the signature is not Base64 text"));
  return parse_signature_file(*file);
}

std::expected<void, std::string> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  init_sodium();
  // The id is only a label in the file, so a match proves nothing yet. Comparing it first gives a
  // clearer message than a failed signature check would.
  if (signature.key_id != key.key_id)
    return std::unexpected(fmt::format("the package was signed with key {}, not with the trusted key {}",
                                       hex_id(signature.key_id), hex_id(key.key_id)));
  // The signed message is the 64 signature bytes followed by the comment, so a comment cannot be
  // moved to another signature. A comment of 10 characters makes a message of 74 bytes.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment does not verify"));
  return {};
}

// Defined here so that the header does not need sodium.h.
struct Verifier::State {
  crypto_generichash_state hash;
};

Verifier::Verifier(const PublicKey& key, const Signature& signature)
    : key_(key), signature_(signature), state_(std::make_unique<State>()) {
  init_sodium();
  // No key is used. The output length is itself an input to BLAKE2b, so finish must ask for the
  // same 64 bytes.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defaulted here because unique_ptr can delete State only where the type is complete.
Verifier::~Verifier() = default;

void Verifier::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

// Call it once, after the last update: reading out the digest ends the hash state.
std::expected<void, std::string> Verifier::finish() {
  if (auto comment = verify_trusted_comment(key_, signature_); !comment) return comment;
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  // The signed message is the 64-byte digest and not the data, which is what allows the data to
  // arrive in pieces.
  if (crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(), key_.key.data()) != 0)
    return std::unexpected(std::string("the package's signature does not match its contents"));
  return {};
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  Verifier v(key, signature);
  v.update(data);
  return v.finish();
}

}  // namespace app_lib::shell::minisign
