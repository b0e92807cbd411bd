// The updater's outside input: the release manifest, and minisign key and signature files in
// both their plain and Base64 forms. A manifest read offers an https package and a version
// without its "v"; a signature read never verifies bytes its key did not sign.
#include <sodium.h>

#include <string>

#include "fuzz_input.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/release_manifest.hpp"

using namespace app_lib::shell;

namespace {

// A fixed key pair made from a fixed seed: the fuzzer may find its id, never its secret.
const minisign::PublicKey& fixed_key() {
  static const minisign::PublicKey key = [] {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES] = {};
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    minisign::PublicKey k;
    crypto_sign_seed_keypair(k.key.data(), sk, seed);
    k.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    return k;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovtools_fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte();
  const std::string_view text = in.rest_text();

  switch (mode % 4) {
    case 0: {
      const auto manifest = parse_release_manifest(text);
      if (manifest) {
        OVTOOLS_FUZZ_CHECK(is_https_url(manifest->url));
        OVTOOLS_FUZZ_CHECK(!manifest->version_text.starts_with('v'));
      } else {
        OVTOOLS_FUZZ_CHECK(!manifest.error().empty());
      }
      break;
    }
    case 1:
    case 2: {
      const auto signature = mode % 4 == 1 ? minisign::parse_signature_file(text) : minisign::parse_signature_setting(text);
      if (!signature) break;
      auto forged = *signature;
      forged.key_id = fixed_key().key_id;
      const std::uint8_t signed_bytes[] = {'o', 'v', 't', 'o', 'o', 'l', 's'};
      OVTOOLS_FUZZ_CHECK(!minisign::verify(fixed_key(), forged, signed_bytes));
      break;
    }
    case 3: {
      (void)minisign::parse_public_key_file(text);
      (void)minisign::parse_public_key_setting(text);
      if (const auto decoded = minisign::decode_base64(text)) OVTOOLS_FUZZ_CHECK(decoded->size() <= text.size());
      break;
    }
  }
  return 0;
}
