#pragma once

#include <QIcon>
#include <QPixmap>

// The program's pictures, compiled in as PNG resources (rendered from data/ at
// build time). Needs a QGuiApplication.
//
// Resource paths, stable for use from style sheets or QML as well:
//   :/icons/brondel-<size>.png             size 16, 22, 24, 32, 48, 64, 128, 256
//   :/icons/tray-frame-<i>-<size>.png      i 0..4, size 16, 22, 24, 32, 48
//   :/pictures/banner.png                  430 x 85
//   :/pictures/banner@2x.png               860 x 170
namespace brondel::pictures {

inline constexpr int TrayFrameCount = 5;

// The program icon in all its sizes: window icon and the tray icon at rest.
QIcon programIcon();

// Tray animation frame `index` (0 to TrayFrameCount - 1), the program icon with
// its needle elsewhere. A null icon for any other index.
QIcon trayFrame(int index);

// The banner for the top of the main window, 430 x 85 device-independent pixels
// on white: the 2x picture (with its device pixel ratio set) when
// devicePixelRatio is above 1, else the 1x one.
QPixmap banner(qreal devicePixelRatio);

} // namespace brondel::pictures
