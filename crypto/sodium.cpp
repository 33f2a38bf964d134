#include "crypto/sodium.h"

#include "core/error.h"

#include <sodium.h>

namespace tw::crypto {

void ensureReady() {
    // A function-local static is initialised once, thread-safely; afterwards the
    // check costs one load.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw Error("Impossible de démarrer la bibliothèque cryptographique");
    }
}

} // namespace tw::crypto
