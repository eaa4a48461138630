#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <variant>

namespace brondel {

// A tagged value: Empty (never assigned), Null (explicitly no value), a number,
// a date or a text. The usage figures depend on telling these apart.
class Variant
{
public:
    enum class Type { Empty, Null, Number, Date, Text };

    Variant() = default;
    Variant(double number) : m_value(number) {}
    Variant(const QDateTime& date) : m_value(date) {}
    Variant(const QString& text) : m_value(text) {}
    static Variant null();
    // A single-precision number (kept as such, so its text has single precision's digits).
    // A named maker rather than a constructor, so that Variant(31) stays unambiguous.
    static Variant single(float number);

    Type type() const;
    bool isEmpty() const { return type() == Type::Empty; }
    bool isNull() const { return type() == Type::Null; }
    bool isSingle() const { return std::holds_alternative<float>(m_value); }

    // Empty counts as 0; numbers; texts the locale reads as a number. Null and other texts do not.
    bool isNumeric(const QLocale& locale = QLocale::system()) const;
    // The numeric value; throws RuntimeError (type mismatch) when not numeric.
    double toNumber(const QLocale& locale = QLocale::system()) const;
    // Text form: Empty gives "", numbers in the locale without grouping (single-precision ones
    // with at most seven significant digits), dates in the general form. Throws for Null.
    QString toText(const QLocale& locale = QLocale::system()) const;

    // A Number's value, single or double precision.
    double number() const;
    QDateTime date() const { return std::get<QDateTime>(m_value); }
    QString text() const { return std::get<QString>(m_value); }

    bool operator==(const Variant& other) const { return m_value == other.m_value; }

private:
    struct NullTag
    {
        bool operator==(const NullTag&) const { return true; }
    };
    std::variant<std::monostate, NullTag, double, QDateTime, QString, float> m_value;
};

} // namespace brondel
