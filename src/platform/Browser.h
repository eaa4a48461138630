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

class DesktopBrowser : public Browser
{
public:
    bool open(const QString& address) override;
};

// Records the addresses instead of opening them.
class RecordingBrowser : public Browser
{
public:
    bool open(const QString& address) override
    {
        opened.append(address);
        return result;
    }
    QStringList opened;
    bool result = true;
};

QString addressToUrlText(const QString& address);  // puts "http://" in front of a scheme-less address

Browser& browser();
void setBrowser(Browser* b);  // nullptr restores the desktop browser

} // namespace brondel
