/*
 * Checks the minisign parsers and the verifier against files that TestSigner produces. Most
 * refusals start from a good file in which one line is swapped by with_line, so that a single rule
 * is put to the test. The check helper runs the whole path from key setting and signature file to
 * verdict, and the tables match a fragment of its error text.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include "shell/updater/test_signer.hpp"

namespace app_lib::shell::minisign {
namespace {

using testing::TestSigner;
using testing::to_base64;

std::span<const std::uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

std::expected<void, std::string> check(const TestSigner& key, std::string_view signature_file, std::string_view data) {
  auto pk = parse_public_key_setting(key.public_key_setting());
  // The prefixes tell a parsing failure from a failed verification; the tests search for a
  // fragment, so the added text does not disturb them.
  if (!pk) return std::unexpected("key: " + pk.error());
  auto sig = parse_signature_file(signature_file);
  if (!sig) return std::unexpected("signature: " + sig.error());
  return verify(*pk, *sig, bytes(data));
}

// Replaces the line at index (0-based) of a signature file.
std::string with_line(std::string file, std::size_t index, const std::string& line) {
  // Each round moves start just past one more line end, so index 2 lands on the third line. The
  // file must have that many lines. The line's own '\n' stays, as end points at it.
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  auto end = file.find('\n', start);
  return file.replace(start, end - start, line);
}

// The prehashed file of data with its algorithm relabelled as the legacy form, and the bytes that
// such a signature would verify as data under that form: the 64 bytes of the hash.
std::pair<std::string, std::string> relabelled_as_legacy(const TestSigner& key, std::string_view data) {
  const std::string good = key.signature_file(data);
  const auto from = good.find('\n') + 1;
  std::string raw = *decode_base64(good.substr(from, good.find('\n', from) - from));
  // Byte 1 is the second letter of the algorithm, so "ED" becomes "Ed" while the key id and the
  // signature stay as they were.
  raw[1] = 'd';
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return {with_line(good, 1, to_base64(raw)), std::string(reinterpret_cast<const char*>(digest.data()), digest.size())};
}

TEST(Minisign, VerifiesThePrehashedFormAndRefusesWhatDoesNotMatch) {
  const TestSigner key, other;
  const std::string data = "a package of some bytes\x00\x01\x02";
  struct Case {
    const char* name;
    std::string file;
    std::string data;
    // The key that checks the file, which need not be the one that signed it.
    const TestSigner* verifier;
    std::string error;  // empty: verifies
  };
  const std::string good = key.signature_file(data);
  const auto [relabelled, hash] = relabelled_as_legacy(key, data);
  const Case cases[] = {
      {"prehashed", good, data, &key, ""},
      {"legacy", key.signature_file(data, false), data, &key, "legacy form"},
      {"prehashed relabelled as legacy, over the hash", relabelled, hash, &key, "legacy form"},
      {"prehashed without trusted comment", key.signature_file(data, true, std::nullopt), data, &key, "no trusted comment"},
      {"legacy without trusted comment", key.signature_file(data, false, std::nullopt), data, &key, "legacy form"},
      {"empty data", key.signature_file(""), "", &key, ""},
      {"CRLF line ends", [&] {
         std::string f;
         // lines_of strips the added '\r', so the trusted comment keeps its signed bytes and still
         // verifies.
         for (char c : good) f += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return f;
       }(), data, &key, ""},
      {"tampered data", good, data + "!", &key, "does not match its contents"},
      {"another key", good, data, &other, "not with the trusted key"},
      {"edited trusted comment", with_line(good, 2, "trusted comment: timestamp:1\tfile:evil"), data, &key,
       "trusted comment does not verify"},
  };
  for (const auto& c : cases) {
    auto r = check(*c.verifier, c.file, c.data);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
    else
      EXPECT_TRUE(!r && r.error().find(c.error) != std::string::npos) << c.name << ": " << (r ? "verified" : r.error());
  }
}

TEST(Minisign, SameKeyIdButAnotherKeyDoesNotVerify) {
  TestSigner key, impostor;
  // With equal ids the id comparison passes, and only the signature check can tell the two keys
  // apart. The trusted comment is verified first, so its error is the one expected.
  impostor.key_id = key.key_id;
  const std::string data = "payload";
  auto r = check(key, impostor.signature_file(data), data);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("trusted comment does not verify"), std::string::npos) << r.error();
}

TEST(Minisign, VerifierTakesTheDataInPieces) {
  const TestSigner key;
  std::string data(100000, '\0');
  // A changing pattern, so that a piece hashed twice, left out or out of order would alter the
  // digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  auto pk = parse_public_key_file(key.public_key_file());
  auto sig = parse_signature_file(key.signature_file(data));
  ASSERT_TRUE(pk && sig);
  Verifier v(*pk, *sig);
  // 4093 does not divide the size, so the data goes in as 24 full pieces and a last one of 1768
  // bytes; substr shortens that one by itself. Being odd, the length also ends pieces in the
  // middle of a hash block.
  for (std::size_t at = 0; at < data.size(); at += 4093) v.update(bytes(std::string_view(data).substr(at, 4093)));
  EXPECT_TRUE(v.finish());
}

TEST(Minisign, RefusesMalformedFiles) {
  const TestSigner key;
  const std::string good = key.signature_file("x");
  // The decoded signature line, 74 bytes long, from which the table cuts a version one byte short
  // and one with another algorithm.
  const std::string raw_line = *decode_base64(good.substr(good.find('\n') + 1, good.find('\n', good.find('\n') + 1) - good.find('\n') - 1));
  struct Case {
    const char* name;
    std::string file;
  };
  // These are refused while parsing, before a key is involved. The huge one has 5000 bytes, over
  // the limit of 4096.
  const Case signatures[] = {
      {"empty", ""},
      {"one line", "untrusted comment: x\n"},
      {"no comment line", with_line(good, 0, "comment: x")},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1)},
      {"not Base64", with_line(good, 1, "!!!!")},
      {"short signature line", with_line(good, 1, to_base64(raw_line.substr(0, 73)))},
      {"unknown algorithm", with_line(good, 1, to_base64("XX" + raw_line.substr(2)))},
      {"trusted comment without its prefix", with_line(good, 2, "comment: x")},
      {"short global signature", with_line(good, 3, to_base64("short"))},
      {"huge", std::string(5000, 'a')},
  };
  for (const auto& c : signatures) EXPECT_FALSE(parse_signature_file(c.file)) << c.name;

  const std::string pk = key.public_key_file();
  // The short key decodes to 9 bytes instead of 42. The wrong algorithm comes with exactly 42
  // bytes, so only the check of the first two letters can refuse it.
  const Case keys[] = {
      {"empty", ""},
      {"no key line", "untrusted comment: x\n"},
      {"key line only", pk.substr(pk.find('\n') + 1)},
      {"short key", with_line(pk, 1, to_base64("Ed1234567"))},
      {"wrong algorithm", with_line(pk, 1, to_base64("ED" + std::string(40, 'k')))},
  };
  for (const auto& c : keys) EXPECT_FALSE(parse_public_key_file(c.file)) << c.name;
  EXPECT_FALSE(parse_public_key_setting("not base64 ???"));
  // The unedited key parses, which shows that the refusals above come from the edits.
  EXPECT_TRUE(parse_public_key_setting(key.public_key_setting()));
}

}  // namespace
}  // namespace app_lib::shell::minisign
