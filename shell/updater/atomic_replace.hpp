#pragma once
// Replacing a file (the running executable) with new contents so that the path always names
// either the whole old file or the whole new one, even across a crash or a power cut.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace app_lib::shell {

// Copies everything readable from source_fd (from its start) into a new file beside target,
// gives it target's permission bits, flushes it to disk, renames it over target and flushes the
// directory. The old file stays in place until the rename; on any failure the new file is
// removed and target is untouched.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target, int source_fd);

// Writes all n bytes, across short writes and signals; false with errno set on failure.
bool write_all(int fd, const void* data, std::size_t n);

}  // namespace app_lib::shell
