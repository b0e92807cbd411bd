#pragma once
// Test only: a minisign key pair made afresh for each test, and the files it writes (public key,
// signature in both forms, with any trusted comment or none). Never a real key.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/services.hpp"

namespace app_lib::shell::testing {

inline std::string to_base64(std::string_view bytes) { return base64_encode(bytes); }

struct TestSigner {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

  TestSigner() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  std::string public_key_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return "untrusted comment: minisign public key for tests\n" + to_base64(raw) + "\n";
  }
  std::string public_key_setting() const { return to_base64(public_key_file()); }

  std::array<std::uint8_t, 64> sign_raw(std::string_view message) const {
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return sig;
  }

  // The trusted comment of a release: its version and package file name.
  static std::string release_comment(std::string_view version, std::string_view file = "ovtools") {
    return "timestamp:1700000000\tfile:" + std::string(file) + "\tversion:" + std::string(version);
  }

  // The signature file over data; without a trusted comment it has the two lines of old files.
  std::string signature_file(std::string_view data, bool prehashed = true,
                             std::optional<std::string> trusted = release_comment("26.10.17")) const {
    std::string signed_bytes(data);
    if (prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      signed_bytes.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    auto sig = sign_raw(signed_bytes);
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    line.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    std::string file = "untrusted comment: signature from a test key\n" + to_base64(line) + "\n";
    if (trusted) {
      std::string global(reinterpret_cast<const char*>(sig.data()), sig.size());
      global += *trusted;
      auto gsig = sign_raw(global);
      file += "trusted comment: " + *trusted + "\n" +
              to_base64(std::string_view(reinterpret_cast<const char*>(gsig.data()), gsig.size())) + "\n";
    }
    return file;
  }
  // A release's signature, for the manifest.
  std::string signature_setting(std::string_view data, std::string_view version = "26.10.17",
                                std::string_view file = "ovtools") const {
    return to_base64(signature_file(data, true, release_comment(version, file)));
  }
};

}  // namespace app_lib::shell::testing
