#include "Browser.h"

#include <QRegularExpression>
#include <QUrl>

namespace brondel {

namespace {
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
} // namespace

QByteArray escapeAddressText(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size() + 16);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in.at(i));
        // A '%' counts as an escape already written only with two hex digits after it: "%41"
        // stays, while "%4" and "%zz" become "%254" and "%25zz".
        const bool strayPercent =
            c == '%' && !(i + 2 < in.size() && isHexDigit(in.at(i + 1)) && isHexDigit(in.at(i + 2)));
        // c <= 0x20 covers controls and the blank; c >= 0x7f covers DEL and every byte of a
        // multibyte UTF-8 character, so é (bytes C3 A9) goes out as %C3%A9.
        if (c == '#' || c <= 0x20 || c >= 0x7f || strayPercent) {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0f]);
        } else {
            out.append(char(c));
        }
    }
    return out;
}

QString addressToUrlText(const QString& address)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QString withScheme =
        scheme.match(address).hasMatch() ? address : QStringLiteral("http://") + address;
    // The escaped bytes are all ASCII, so reading them as Latin-1 changes nothing.
    return QString::fromLatin1(escapeAddressText(withScheme));
}

} // namespace brondel
