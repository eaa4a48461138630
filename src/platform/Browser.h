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

QString addressToUrlText(const QString& address);  // puts "http://" in front of a scheme-less address

} // namespace brondel
