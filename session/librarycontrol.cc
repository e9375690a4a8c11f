// Library start-up and shut-down.

#include "session/librarycontrol.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdlib>

#include "files/filesys.h"
#include "net/netendpoint.h"
#include "support/error.h"
#include "support/interrupthandler.h"
#include "support/msgclient.h"
#include "support/timestamp.h"

namespace q9 {

int LibraryControl::zlibAcceleration = 1;

void LibraryControl::Startup(int flags, Error* e) {
  if (flags & CoreParts) {
    ZlibProbeFeatures();
    Timestamp::ComputeZoneShift();
    // The interrupt handler's mutex is a member, made with the handler;
    // nothing is left to create early.
    NetStartup();
  }
  if (flags & Crypto) {
    if (!CRYPTO_set_mem_functions(CryptoMallocShim, CryptoReallocShim,
                                  CryptoFreeShim)) {
      e->Set(MsgClient::ProgrammingError)
          << "CRYPTO_set_mem_functions(): Could not set OpenSSL allocation "
             "functions.";
    }
    OPENSSL_init_ssl(0, nullptr);
  }
}

void LibraryControl::Teardown(int flags, Error*) {
  if (flags & CoreParts) {
    GlobalInterruptHandler.Suspend();
    NetCleanup();
  }
  if (flags & Crypto) {
    // Leaving FIPS mode is a property of the default library context.
    EVP_default_properties_enable_fips(nullptr, 0);
    CONF_modules_unload(1);
    OPENSSL_thread_stop();
  }
}

void LibraryControl::ThreadStartup(int, Error*) {}

void LibraryControl::ThreadTeardown(int flags, Error*) {
  if (flags & Crypto) OPENSSL_thread_stop();
}

void LibraryControl::ZlibAccelerationOff() {
  ZlibProbeFeatures();
  zlibAcceleration = 0;
}

void LibraryControl::FileCleanupOff() { FileCleanupSwitch = 0; }

void LibraryControl::FileCleanupOn() { FileCleanupSwitch = 1; }

void* LibraryControl::CryptoMallocShim(size_t size, const char*, int) {
  return std::malloc(size);
}

void* LibraryControl::CryptoReallocShim(void* block, size_t size, const char*,
                                        int) {
  return std::realloc(block, size);
}

void LibraryControl::CryptoFreeShim(void* block, const char*, int) {
  std::free(block);
}

}  // namespace q9
