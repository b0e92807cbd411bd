/*
 * Finds files in a Brotli-compressed table by perfect hash and turns request paths into
 * decompressed bytes with a content type. resolve() decodes the request path, tries a fixed list
 * of candidates with find(), and passes the first hit to get(), whose bytes help choose the type.
 * The hash yields an index even for a path that is not in the table, so find() compares the stored
 * path before returning an entry. The hash arithmetic has to agree with the way the displacements
 * and entries were laid out, or lookups land on the wrong slots.
 */
#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "context/siphash.hpp"

namespace app_lib::context {

std::optional<std::size_t> asset_index(std::uint64_t key, std::span<const AssetDisplacement> displacements,
                                       std::size_t entry_count, std::string_view path) {
  // With either count at zero, one of the modulo operations below would divide by zero.
  if (displacements.empty() || entry_count == 0) return std::nullopt;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
  const auto [h1, h2] = siphash128(1, 3, 0, key, bytes);
  // One hash supplies three 32-bit values: the high half of h1 picks the bucket, and the low
  // halves of h1 and h2 place the path within the table.
  const std::uint32_t g = static_cast<std::uint32_t>(h1 >> 32);
  const std::uint32_t f1 = static_cast<std::uint32_t>(h1);
  const std::uint32_t f2 = static_cast<std::uint32_t>(h2);
  const AssetDisplacement& d = displacements[g % displacements.size()];
  // With m = 2, a = 3, f1 = 10 and f2 = 4 this gives 27, and a table of 11 entries then yields
  // index 5.
  const std::uint32_t index = d.a + f1 * d.m + f2;  // wraps modulo 2^32 by design
  return index % entry_count;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, 4096> in_buf{};
  std::array<std::uint8_t, 4096> out_buf{};
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // When the decoder stopped for lack of output space, this is skipped and the next call goes on
    // with the input it still holds.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (avail_in == 0) {
        // The result still says that input is needed, so the check after the loop rejects the
        // stream; an empty stream leaves here on the first pass.
        if (consumed == stream.size()) break;  // truncated stream
        avail_in = std::min(in_buf.size(), stream.size() - consumed);
        std::copy_n(stream.begin() + consumed, avail_in, in_buf.begin());
        consumed += avail_in;
        next_in = in_buf.data();
      }
    }
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder has moved next_out forward, so this range is just what the last call wrote.
    out.insert(out.end(), out_buf.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream are as wrong as a truncated one.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || consumed != stream.size()) return std::nullopt;
  return out;
}

namespace {

// The signature is a list of int so that character literals and values such as 0x89 can be mixed
// without narrowing errors.
bool starts_with(std::span<const std::uint8_t> b, std::initializer_list<int> sig, std::size_t offset = 0) {
  if (b.size() < offset + sig.size()) return false;
  std::size_t i = offset;
  for (int s : sig) {
    if (b[i++] != static_cast<std::uint8_t>(s)) return false;
  }
  return true;
}

// Types recognised from the first bytes of the content.
std::optional<std::string_view> sniff(std::span<const std::uint8_t> b) {
  if (starts_with(b, {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a})) return "image/png";
  if (starts_with(b, {0xff, 0xd8, 0xff})) return "image/jpeg";
  if (starts_with(b, {'G', 'I', 'F', '8'})) return "image/gif";
  // RIFF is a container shared by several formats; bytes 4 to 7 hold a length, so the format name
  // is at offset 8.
  if (starts_with(b, {'R', 'I', 'F', 'F'}) && starts_with(b, {'W', 'E', 'B', 'P'}, 8)) return "image/webp";
  if (starts_with(b, {0x00, 0x00, 0x01, 0x00})) return "image/vnd.microsoft.icon";
  if (starts_with(b, {'%', 'P', 'D', 'F', '-'})) return "application/pdf";
  if (starts_with(b, {'w', 'O', 'F', 'F'})) return "font/woff";
  if (starts_with(b, {'w', 'O', 'F', '2'})) return "font/woff2";
  if (starts_with(b, {0x00, 0x01, 0x00, 0x00, 0x00})) return "font/ttf";
  if (starts_with(b, {'O', 'T', 'T', 'O'})) return "font/otf";
  if (starts_with(b, {0x00, 'a', 's', 'm'})) return "application/wasm";
  if (starts_with(b, {'P', 'K', 0x03, 0x04})) return "application/zip";
  if (starts_with(b, {0x1f, 0x8b})) return "application/gzip";
  return std::nullopt;
}

std::string_view by_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory name: "/v1.2/readme" has no extension and
  // counts as HTML.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "text/html";
  std::string ext(path.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"css", "text/css"},          {"less", "text/css"},
      {"sass", "text/css"},         {"styl", "text/css"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"json", "application/json"}, {"svg", "image/svg+xml"},
      {"txt", "text/plain"},        {"pdf", "application/pdf"},
      {"bin", "application/octet-stream"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"csv", "text/csv"},
      {"xml", "application/xml"},
  };
  for (const auto& [e, type] : table) {
    if (e == ext) return type;
  }
  return "text/html";
}

}  // namespace

std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  // SVG is text with no signature in sniff(), so the name decides before the content is looked at.
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (auto sniffed = sniff(bytes)) return std::string(*sniffed);
  return std::string(by_extension(path));
}

std::string decode_request_path(std::string_view path) {
  std::string raw;
  raw.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must be present: in "/%4" the test fails, and the '%' is copied as it stands.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int h = base::hex_digit_value(path[i + 1]);
      const int l = base::hex_digit_value(path[i + 2]);
      if (h >= 0 && l >= 0) {
        raw.push_back(static_cast<char>(h * 16 + l));
        // The loop's own increment steps over the second digit. Decoded output is not scanned
        // again, so "%252F" becomes "%2F" and not "/".
        i += 2;
        continue;
      }
    }
    raw.push_back(path[i]);
  }
  // UTF-8 is checked only after all escapes are decoded, because one character can span several of
  // them, as in "%E4%B8%AD".
  return base::utf8::lossy(raw);
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  const auto index = asset_index(data_.key, data_.displacements, data_.entries.size(), path);
  if (!index) return nullptr;
  const AssetEntry& entry = data_.entries[*index];
  return entry.path == path ? &entry : nullptr;
}

// A path that is not in the table and a stream that fails to decompress give the same empty
// result; resolve() calls find() first to tell them apart.
std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (!entry) return std::nullopt;
  return brotli_decompress(std::span(entry->data, entry->size));
}

std::optional<ResolvedAsset> AssetTable::resolve(std::string_view request_path) const {
  // One trailing slash is dropped, and before decoding, so a final "%2F" is kept.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = decode_request_path(request_path);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // "home" is tried as "/home", "/home.html", "/home/index.html" and last "/index.html", so an
  // unknown path gets the front page.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (!find(candidate)) continue;
    auto bytes = get(candidate);
    // An entry that exists but does not decompress ends the search; the index page is not served
    // in its place.
    if (!bytes) return std::nullopt;
    // The type follows the candidate and not the request, so "/docs" is typed by
    // "/docs/index.html". It has to be worked out before the bytes are moved away.
    std::string type = asset_content_type(candidate, *bytes);
    return ResolvedAsset{std::move(*bytes), std::move(type)};
  }
  return std::nullopt;
}

}  // namespace app_lib::context
