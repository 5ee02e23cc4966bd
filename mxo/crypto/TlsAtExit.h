#pragma once

#include <openssl/crypto.h>

namespace crypto {

// The TLS library is left to the system at exit. Its own teardown runs while
// workers may still be ending, and the state of a worker that ends after it
// is lost, or freed under a worker still using it. The first set-up of the
// process decides, so every road that sets it up calls this first.
inline void KeepTlsLibraryAtExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace crypto
