#pragma once

// The file dialogs of a desktop that offers them. `preferDesktopDialogs` runs
// before the application object exists: where a desktop session runs and nobody
// chose a platform theme, Qt's portal theme is used, which asks the XDG desktop
// portal for its dialogs and keeps the desktop's own theme for everything else.
// Once the application exists, `desktopFileDialogsAnswer` tells whether a portal
// actually answers for files; where none does, the screens use the program's own
// file dialog rather than Qt's light stock one.

namespace tw::host {

void preferDesktopDialogs();
[[nodiscard]] bool desktopFileDialogsAnswer();

} // namespace tw::host
