#pragma once

#include "platform/Browser.h"

namespace brondel {

// The desktop's default browser (xdg-open behind QDesktopServices).
class DesktopBrowser : public Browser
{
public:
    bool open(const QString& address) override;
};

} // namespace brondel
