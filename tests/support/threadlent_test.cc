#include "support/threadlent.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace q9;

namespace {

TEST(ThreadLent, OneBorrowerAtATimeAThread) {
  std::string* first = nullptr;
  {
    ThreadLent<std::string> lent;
    *lent = "left by the first";
    first = &*lent;
    // A nested borrower gets an object of its own.
    ThreadLent<std::string> nested;
    EXPECT_NE(first, &*nested);
    EXPECT_TRUE(nested->empty());
  }
  // Given back: the next borrower has the thread's object as it was left.
  ThreadLent<std::string> again;
  EXPECT_EQ(first, &*again);
  EXPECT_EQ("left by the first", *again);

  // Another thread keeps its own, lent while this one's is out.
  std::string* other = nullptr;
  std::string seen;
  std::thread([&] {
    ThreadLent<std::string> theirs;
    other = &*theirs;
    seen = *theirs;
  }).join();
  EXPECT_NE(first, other);
  EXPECT_EQ("", seen);
}

}  // namespace
