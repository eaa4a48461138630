#pragma once

class QWidget;

namespace brondel {

// Keeps a small tool window (options, progress, consent) out of the desktop's
// task bar and pager, which not every window manager does for tool windows by
// itself. Asked for again at every show; does nothing off X11.
void keepOutOfTaskbar(QWidget* window);

} // namespace brondel
