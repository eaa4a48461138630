#pragma once

#include <QString>
#include <QStringList>

namespace brondel {

// Opens an address in the user's default browser. Addresses without a scheme get "http://".
class Browser
{
public:
    virtual ~Browser() = default;
    virtual bool open(const QString& address) = 0;  // false when nothing could open it
};

// The caller's text with only the bytes that cannot stand in an address escaped
// ('#', controls, blanks, non-ASCII, a '%' not followed by two hex digits), so
// that "%41" and "%20" go out as given. Shared by requests and the browser.
QByteArray escapeAddressText(const QString& text);

// "http://" in front of a scheme-less address, then escaped as above, so that an
// Id holding '#' or a blank reaches the page whole.
QString addressToUrlText(const QString& address);

} // namespace brondel
