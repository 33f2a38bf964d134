#pragma once

// A benchmark that fails says why on its error output and exits with 2, rather
// than ending in std::terminate without its figures.

#include <cstdio>
#include <exception>

namespace tw::bench {

template <typename Run>
int guardedMain(Run&& run) noexcept {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "benchmark failed\n");
    }
    return 2;
}

} // namespace tw::bench
