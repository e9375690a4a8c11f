// Library start-up and shut-down, process-wide and per thread.
//
// A program that embeds the library may call Startup before its first use
// and Teardown after its last; it may also skip both (OpenSSL then sets
// itself up on first use).  Parallel-transfer workers call ThreadStartup
// and ThreadTeardown around their work.
#ifndef SESSION_LIBRARYCONTROL_H
#define SESSION_LIBRARYCONTROL_H

#include <cstddef>

namespace q9 {

class Error;

class LibraryControl {
 public:
  // Start-up and shut-down flags.
  enum {
    CoreParts = 1,  // interrupt handling, time zone cache, network
    Crypto = 8,     // OpenSSL: allocation functions, start and stop
  };

  static void Startup(int flags, Error* e);
  static void Teardown(int flags, Error* e);
  static void ThreadStartup(int flags, Error* e);
  static void ThreadTeardown(int flags, Error* e);

  // The compression layer keeps to its portable code paths.
  static void ZlibAccelerationOff();
  static int ZlibAccelerated() { return zlibAcceleration; }

  // While on (the default), new file objects register for interrupt
  // clean-up.
  static void FileCleanupOff();
  static void FileCleanupOn();

  // The allocation functions handed to OpenSSL.
  static void* CryptoMallocShim(size_t size, const char* file, int line);
  static void* CryptoReallocShim(void* block, size_t size, const char* file,
                                 int line);
  static void CryptoFreeShim(void* block, const char* file, int line);

 private:
  // Probes the processor's features for the compression layer; the
  // portable build has none to probe.
  static void ZlibProbeFeatures() {}

  static int zlibAcceleration;
};

}  // namespace q9

#endif  // SESSION_LIBRARYCONTROL_H
