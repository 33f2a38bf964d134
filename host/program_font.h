#pragma once

// The one text face of the screens, set on the application before a document
// loads, so that no document names a font family of its own.

#include <QFont>

namespace tw::host {

// The application's font with the first installed family of the program's
// preference (the system's own where none is installed).
[[nodiscard]] QFont programFont();

} // namespace tw::host
