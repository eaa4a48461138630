/*
 * Small text and list helpers: trimming whitespace from both ends, exact membership tests where an
 * empty list holds nothing, and cutting a page down to its host part.
 */
#include "General.h"

#include "Variant.h"

namespace brondel {

QString EndTrim(const QString& text)
{
    const auto trimmable = [](QChar c) {
        return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char(' ');
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Both indices close in from the ends, so "\t ab \r\n" stops with begin at 2 and end at 4 and
    // gives "ab"; an all-blank text gives "".
    while (begin < end && trimmable(text.at(begin)))
        ++begin;
    while (end > begin && trimmable(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool IsStringInArray(const QString& text, const QStringList& array)
{
    if (!IsStringArrayInitialised(array))
        return false;
    return array.contains(text, Qt::CaseSensitive);
}

bool IsStringArrayInitialised(const QStringList& array)
{
    return !array.isEmpty();
}

bool IsVariantArrayInitialised(const QList<Variant>& array)
{
    return !array.isEmpty();
}

QString GetHostName(const QString& page)
{
    // With no slash the whole page is the host, so "host" and "host/a/b" both give "host".
    const qsizetype slash = page.indexOf(QLatin1Char('/'));
    return slash < 0 ? page : page.left(slash);
}

} // namespace brondel
