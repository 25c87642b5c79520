#include "qm/read_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace qm::fs {
namespace {

using qm::testing::TempDir;

// The ELF readers refuse a cut-short file by this answer, so a read that runs into the end must
// fail rather than hand back the bytes before it.
TEST(ReadExactlyAt, GivesTheWholeRangeOrFails) {
  TempDir dir;
  const auto path = dir.path() / "module.so";
  std::ofstream(path) << "0123456789";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  struct Case {
    const char* what;
    std::uint64_t offset;
    std::size_t size;
    bool ok;
    std::string bytes;  // compared only when ok
  };
  const Case cases[] = {
      {"the whole file", 0, 10, true, "0123456789"},
      {"a range inside it", 3, 4, true, "3456"},
      {"nothing at all, even past the end", 50, 0, true, ""},
      {"a range that runs past the end", 8, 4, false, ""},
      {"a range that starts past the end", 10, 1, false, ""},
  };
  for (const Case& c : cases) {
    std::string into(c.size, '\0');
    EXPECT_EQ(read_exactly_at(fd, c.offset, into.data(), c.size), c.ok) << c.what;
    if (c.ok) EXPECT_EQ(into, c.bytes) << c.what;
  }
  ::close(fd);
}

TEST(ReadExactlyAt, FailsOnADescriptorThatCannotBeRead) {
  char byte = 0;
  EXPECT_FALSE(read_exactly_at(-1, 0, &byte, 1)) << "a failed open";
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_FALSE(read_exactly_at(pipe_ends[0], 0, &byte, 1)) << "a pipe has no offsets";
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace qm::fs
