// A step of the wall clock, as an administrator or a time daemon makes
// one, seen by this test binary alone: gettimeofday and the real-time
// clocks of clock_gettime are defined here over their system calls, and
// a ClockStep shifts what they tell for as long as it lives.  The other
// clocks (the monotonic one) pass through unshifted.
//
// The definitions take the place of the C library's in the binary, so
// this header is included by one source of a test binary only.
//
//   ClockStep step(3600);  // the wall clock jumps an hour ahead
#ifndef TESTS_SUPPORT_CLOCKSTEP_H
#define TESTS_SUPPORT_CLOCKSTEP_H

#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace clockstep {

inline std::atomic<long> shiftSeconds{0};

inline bool IsWallClock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

}  // namespace clockstep

extern "C" int gettimeofday(struct timeval* tv, void* tz) noexcept {
  int result = static_cast<int>(syscall(SYS_gettimeofday, tv, tz));
  if (result == 0) tv->tv_sec += clockstep::shiftSeconds.load();
  return result;
}

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
  int result = static_cast<int>(syscall(SYS_clock_gettime, id, ts));
  if (result == 0 && clockstep::IsWallClock(id))
    ts->tv_sec += clockstep::shiftSeconds.load();
  return result;
}

// Shifts the wall clock by seconds (back when negative) until it ends.
class ClockStep {
 public:
  explicit ClockStep(long seconds) : seconds(seconds) {
    clockstep::shiftSeconds += seconds;
  }
  ~ClockStep() { clockstep::shiftSeconds -= seconds; }
  ClockStep(const ClockStep&) = delete;
  ClockStep& operator=(const ClockStep&) = delete;

 private:
  long seconds;
};

#endif  // TESTS_SUPPORT_CLOCKSTEP_H
