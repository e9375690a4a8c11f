// Whether the test binary runs under ThreadSanitizer.
//
// ThreadSanitizer holds an asynchronous signal back until the thread it was
// sent to makes an intercepted call or returns from one; a test that needs
// the signal to land inside a blocking system call or in the middle of
// uninstrumented work cannot run there and skips itself:
//
//   if (kUnderThreadSanitizer) GTEST_SKIP() << kSignalsDeferredReason;
#ifndef TESTS_THREADSANITIZER_H
#define TESTS_THREADSANITIZER_H

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

constexpr const char* kSignalsDeferredReason =
    "ThreadSanitizer defers signals, so the signal cannot arrive where this "
    "test needs it";

#endif  // TESTS_THREADSANITIZER_H
