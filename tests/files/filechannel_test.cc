// The file channel over a named file: chunks, lines, and a channel that
// is not open.
#include "files/filechannel.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "files/filesys.h"
#include "tests/files/filetestutil.h"

using namespace q9;

namespace {

class FileChannelTest : public FileTest {};

TEST_F(FileChannelTest, LinesChunksAndClosedChannel) {
  std::string p = Path("chan");
  Put(p, "first\n\nthird line\nno newline");
  FileChannel channel{StrPtr(p.c_str())};
  StrBuf line, pending, chunk;
  Error e;
  EXPECT_EQ(channel.ReadLineFrom(&line, &pending, &e), -1);
  EXPECT_EQ(channel.Read(&chunk, &e), 0);

  channel.Open(&e);
  ASSERT_FALSE(e.Failed());
  EXPECT_FALSE(channel.Ended());
  // An empty line gives 0; the end of the data -1, again and again.
  const char* expected[] = {"first", "", "third line", "no newline"};
  for (const char* x : expected) {
    EXPECT_EQ(channel.ReadLineFrom(&line, &pending, &e),
              static_cast<int>(strlen(x)));
    EXPECT_STREQ(line.Text(), x);
  }
  for (int again = 0; again < 2; ++again) {
    line.Set("stale");
    EXPECT_EQ(channel.ReadLineFrom(&line, &pending, &e), -1);
    EXPECT_STREQ(line.Text(), "");
  }
  channel.Write(StrPtr("appended\n"), &e);
  channel.Close(&e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(Get(p), "first\n\nthird line\nno newlineappended\n");

  // Reopening does not truncate; a read replaces the buffer's content.
  channel.Open(&e);
  chunk.Set("stale");
  EXPECT_EQ(channel.Read(&chunk, &e), static_cast<int>(Get(p).size()));
  EXPECT_EQ(std::string(chunk.Text(), chunk.Length()), Get(p));
  EXPECT_EQ(channel.Read(&chunk, &e), 0);
  EXPECT_EQ(chunk.Length(), 0);
  channel.Close(&e);
}

TEST_F(FileChannelTest, LongLinesAndCreation) {
  std::string p = Path("new");
  FileChannel channel{StrPtr(p.c_str())};
  Error e;
  channel.Open(&e);
  ASSERT_FALSE(e.Failed());
  EXPECT_TRUE(Exists(p));
  std::string longLine(10000, 'z');
  channel.Write(StrPtr((longLine + "\nshort\n").c_str()), &e);
  channel.Close(&e);

  channel.Open(&e);
  StrBuf line, pending;
  EXPECT_EQ(channel.ReadLineFrom(&line, &pending, &e), 10000);
  EXPECT_EQ(std::string(line.Text(), line.Length()), longLine);
  EXPECT_EQ(channel.ReadLineFrom(&line, &pending, &e), 5);
  EXPECT_STREQ(line.Text(), "short");
  channel.Close(&e);
  EXPECT_FALSE(e.Failed());
}

// A named pipe opened for reading and writing carries messages back to the
// same channel.
TEST_F(FileChannelTest, NamedPipe) {
  std::string p = Path("fifo");
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  FileChannel channel{StrPtr(p.c_str())};
  Error e;
  channel.Open(&e);
  ASSERT_FALSE(e.Failed());
  channel.Write(StrPtr("{\"msg\":1}\n{\"msg\":2}\npartial"), &e);
  StrBuf line, pending;
  EXPECT_EQ(channel.ReadLineFrom(&line, &pending, &e), 9);
  EXPECT_STREQ(line.Text(), "{\"msg\":1}");
  EXPECT_EQ(channel.ReadLineFrom(&line, &pending, &e), 9);
  EXPECT_STREQ(line.Text(), "{\"msg\":2}");
  EXPECT_STREQ(pending.Text(), "partial");
  channel.Close(&e);
  EXPECT_FALSE(e.Failed());
}

}  // namespace
