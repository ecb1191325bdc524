#pragma once
// Whether the desktop asks for less motion: GNOME's "enable-animations" switched off (the
// setting other desktops and the accessibility panels write too). False where no desktop
// settings are installed.

namespace korvessa::SystemMotion {

bool reduced();

} // namespace korvessa::SystemMotion
