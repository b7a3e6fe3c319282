#pragma once
// Whether this machine has graphics hardware to draw with. True where every drawing would be done
// by the processor anyway: no GPU or no driver for it, a remote-desktop session, Windows' basic
// display adapter.

namespace lirato::desktop {

bool onlySoftwareGraphics();

}  // namespace lirato::desktop
