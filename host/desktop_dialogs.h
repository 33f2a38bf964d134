#pragma once

// The file dialogs of a desktop that offers them. Called before the application
// object exists: where a desktop session runs and nobody chose a platform theme,
// Qt's portal theme is used, which asks the XDG desktop portal for its dialogs
// and keeps the desktop's own theme for everything else; without a portal Qt
// shows its own dialog, in French.

namespace tw::host {

void preferDesktopDialogs();

} // namespace tw::host
