/*
 * Exercises the descriptor wrapper on real files and pipes: writing, appending, seeking and
 * reading, the system error that each failure carries, and ownership on move. Ownership is checked
 * from outside by asking the kernel about the raw descriptor number.
 */
#include "core/system/file_descriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

TEST(FileDescriptor, WritesEveryByteAndReadsThemBack) {
  test::TempDir dir;
  // Larger than a pipe's or a block's worth, so the loop has to go round.
  std::string bytes(300000, '\0');
  // Multiplying by 7 runs through all 256 byte values before repeating, so zero bytes and bytes
  // above 127 are covered too.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  auto out = FileDescriptor::create_truncate(dir / "f");
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->write_all(bytes));
  ASSERT_TRUE(out->close());
  EXPECT_FALSE(out->valid());

  auto appended = FileDescriptor::open_append(dir / "f", false);
  ASSERT_TRUE(appended);
  ASSERT_TRUE(appended->write_all("tail"));
  EXPECT_EQ(test::read_file(dir / "f"), bytes + "tail");

  auto in = FileDescriptor::open_read(dir / "f");
  ASSERT_TRUE(in);
  // Offset 300000 is where the appended text starts, so the read returns just the 4 bytes of
  // "tail" and the next one reports end of file as 0.
  ASSERT_TRUE(in->seek(bytes.size()));
  char buffer[16];
  auto got = in->read(buffer, sizeof buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, *got), "tail");
  EXPECT_EQ(in->read(buffer, sizeof buffer).value(), 0u);
}

TEST(FileDescriptor, FailuresAreIoWithTheSystemsError) {
  test::TempDir dir;
  auto missing = FileDescriptor::open_read(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(FileDescriptor::open_append(dir / "missing", false).error().code(),
            std::errc::no_such_file_or_directory);

  auto read_only = FileDescriptor::open(dir.write("r", "x"), O_RDONLY);
  ASSERT_TRUE(read_only);
  // The file opens without trouble; the error comes from the write, as the descriptor was opened
  // for reading only.
  EXPECT_EQ(read_only->write_all("y").error().code(), std::errc::bad_file_descriptor);
}

TEST(FileDescriptor, MovingHandsTheDescriptorOverAndClosesTheOldOne) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  // Kept as a plain number, because after the move and the final assignment no wrapper can be
  // asked for it.
  const int read_fd = pipe->read_end.get();
  EXPECT_EQ(::fcntl(read_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  FileDescriptor moved(std::move(pipe->read_end));
  EXPECT_FALSE(pipe->read_end.valid());
  EXPECT_EQ(moved.get(), read_fd);
  ASSERT_TRUE(pipe->write_end.write_all("x"));
  // Without this the second read below would block, waiting for a writer that still exists.
  pipe->write_end.reset();
  char byte = 0;
  EXPECT_EQ(moved.read(&byte, 1).value(), 1u);
  EXPECT_EQ(moved.read(&byte, 1).value(), 0u);  // end of file: the write end is closed

  moved = FileDescriptor();
  EXPECT_EQ(::fcntl(read_fd, F_GETFD), -1);  // assigning closed what it held
}

}  // namespace
}  // namespace qelmar
