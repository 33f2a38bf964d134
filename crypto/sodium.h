#pragma once

namespace tw::crypto {

// Makes libsodium ready (picks the fastest implementations for this processor).
// Safe to call from any thread and any number of times; throws tw::Error if the
// library cannot start. Every operation of this library calls it itself.
void ensureReady();

} // namespace tw::crypto
