/*
 * Implements the tagged value. Both float and double count as Number, and each conversion branches
 * on type().
 */
#include "Variant.h"

#include "Formats.h"
#include "platform/RuntimeError.h"

namespace brondel {

Variant Variant::null()
{
    Variant v;
    v.m_value = NullTag{};
    return v;
}

Variant Variant::single(float number)
{
    Variant v;
    v.m_value = number;
    return v;
}

Variant::Type Variant::type() const
{
    // The cases follow the alternative order of m_value: monostate, NullTag, double, QDateTime,
    // QString, float.
    switch (m_value.index()) {
    case 0:
        return Type::Empty;
    case 1:
        return Type::Null;
    case 2:
    case 5:
        return Type::Number;
    case 3:
        return Type::Date;
    default:
        return Type::Text;
    }
}

double Variant::number() const
{
    // A float widens to double exactly; any other non-double alternative makes std::get throw
    // std::bad_variant_access.
    if (const float* f = std::get_if<float>(&m_value))
        return *f;
    return std::get<double>(m_value);
}

bool Variant::isNumeric(const QLocale& locale) const
{
    switch (type()) {
    case Type::Empty:
    case Type::Number:
        return true;
    case Type::Text:
        return IsNumeric(text(), locale);
    default:
        return false;
    }
}

double Variant::toNumber(const QLocale& locale) const
{
    switch (type()) {
    case Type::Empty:
        return 0.0;
    case Type::Number:
        return number();
    case Type::Text:
        // Text the locale cannot read falls through to the type mismatch below, as do Null and
        // Date.
        if (const auto n = ToNumber(text(), locale))
            return *n;
        break;
    default:
        break;
    }
    throw RuntimeError(err::TypeMismatch, QStringLiteral("Type mismatch"));
}

QString Variant::toText(const QLocale& locale) const
{
    switch (type()) {
    case Type::Empty:
        return QString();
    case Type::Number: {
        QLocale l = locale;
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        // A float gets seven significant digits, so 0.1f does not show the widening digits its
        // double value has at fifteen.
        return l.toString(number(), 'g', isSingle() ? 7 : 15);
    }
    case Type::Date:
        return FormatLogDateTime(date(), locale);
    case Type::Text:
        return text();
    default:
        throw RuntimeError(94, QStringLiteral("Invalid use of Null"));
    }
}

} // namespace brondel
