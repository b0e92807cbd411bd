/*
 * Exercises replace_file_atomically on real files in a temporary folder that is made for each test
 * and removed at its end. The package is an unnamed file in that same folder, so a count of the
 * folder's entries shows whether a temporary file was left behind. One test covers a successful
 * swap, the other runs a table of failures against the same executable.
 */
#include "shell/updater/atomic_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace app_lib::shell {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "ovtools-replace-XXXXXX").string();
    // mkdtemp fills in the X characters inside t itself and returns a pointer to them.
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken away write permission, without which the entries could not be removed.
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
std::string read(const fs::path& p) {
  std::ostringstream o;
  o << std::ifstream(p, std::ios::binary).rdbuf();
  return o.str();
}

// An unnamed file holding s, positioned at its end as a download leaves it.
int package_fd(const fs::path& dir, const std::string& s) {
  // O_TMPFILE creates a file without a directory entry, which disappears when its descriptor is
  // closed.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  return fd;
}

TEST(AtomicReplace, PutsTheNewContentsInPlaceWithTheOldPermissions) {
  TempDir d;
  const fs::path exe = d.path / "ovtools";
  write(exe, "old executable");
  ::chmod(exe.c_str(), 0751);
  // A process that has the old file open keeps reading the old contents.
  std::ifstream running(exe, std::ios::binary);
  // Larger than the 65536-byte copy buffer, so the copy loop has to go round several times: four
  // full reads make 262144 bytes and a fifth brings the remaining 37856.
  const std::string package(300000, 'n');
  int fd = package_fd(d.path, package);

  ASSERT_TRUE(replace_file_atomically(exe, fd));
  ::close(fd);
  EXPECT_EQ(read(exe), package);
  struct stat st{};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // The rename only moves the name to the new file; the open stream still refers to the old one.
  std::string old((std::istreambuf_iterator<char>(running)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old, "old executable");
  // Nothing but the executable is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1);
}

TEST(AtomicReplace, AFailureLeavesTheOldFileAndNoLeftovers) {
  TempDir d;
  const fs::path exe = d.path / "ovtools";
  write(exe, "old");
  int fd = package_fd(d.path, "new");

  struct Case {
    const char* name;
    fs::path target;
    std::function<void()> before;
    const char* error;
  };
  // The case that may be skipped for root comes last, because there the replacement succeeds and
  // exe no longer holds "old" for a case after it.
  const Case cases[] = {
      {"missing target", d.path / "nothing", [] {}, "cannot read"},
      {"target is a folder", d.path, [] {}, "not a regular file"},
      {"folder not writable", exe, [&] { fs::permissions(d.path, fs::perms::owner_read | fs::perms::owner_exec); },
       "cannot write the new file beside"},
  };
  for (const auto& c : cases) {
    c.before();
    auto r = replace_file_atomically(c.target, fd);
    // Restored before the checks, since they read exe and list the folder.
    fs::permissions(d.path, fs::perms::owner_all);
    if (::geteuid() == 0 && std::string_view(c.name) == "folder not writable") continue;  // root writes anyway
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    EXPECT_EQ(read(exe), "old") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1) << c.name;
  }
  ::close(fd);
}

}  // namespace
}  // namespace app_lib::shell
