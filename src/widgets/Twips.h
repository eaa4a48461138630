#pragma once

#include <QList>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace brondel {

// Window layouts are given in twips (1440 to the inch). Converting through the
// screen's logical DPI keeps them the intended physical size on any display.
inline int twipsToPixels(int twips, qreal logicalDpi)
{
    return static_cast<int>(std::nearbyint(twips * logicalDpi / 1440.0));
}

// Places child controls of one window, all measures in twips.
class TwipsLayout
{
public:
    explicit TwipsLayout(const QWidget* window) : m_dpiX(window->logicalDpiX()), m_dpiY(window->logicalDpiY())
    {
    }

    int x(int twips) const { return twipsToPixels(twips, m_dpiX); }
    int y(int twips) const { return twipsToPixels(twips, m_dpiY); }
    QSize size(int widthTwips, int heightTwips) const { return {x(widthTwips), y(heightTwips)}; }

    void place(QWidget* w, int left, int top, int width, int height) const
    {
        w->setGeometry(x(left), y(top), x(width), y(height));
    }
    // Width given, height from the control's own size hint.
    void placeWidth(QWidget* w, int left, int top, int width) const
    {
        w->setGeometry(x(left), y(top), x(width), w->sizeHint().height());
    }
    // Position only; the control takes its natural size.
    void placeAt(QWidget* w, int left, int top) const
    {
        w->adjustSize();
        w->move(x(left), y(top));
    }

private:
    qreal m_dpiX;
    qreal m_dpiY;
};

// The layouts were drawn for a small system font. A word-wrapped label whose text
// needs more lines in the user's font grows downwards; the controls below it and
// the window's bottom edge move down by the same amount, so nothing overlaps.
inline void fitWrappedLabel(QWidget* window, QWidget* label)
{
    const int needed = label->heightForWidth(label->width());
    if (needed <= 0)
        return;
    const int top = label->y();
    const auto overlapsColumn = [&](const QWidget* w) {
        return w->x() < label->geometry().right() && w->geometry().right() > label->x();
    };
    const QList<QWidget*> siblings = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    int nextTop = window->height();
    for (const QWidget* w : siblings)
        if (w != label && w->y() > top && w->y() < nextTop && overlapsColumn(w))
            nextTop = w->y();
    label->resize(label->width(), std::max(label->height(), needed));
    if (needed <= nextTop - top)
        return;
    // Half a line apart, as the design's texts were.
    const int delta = needed - (nextTop - top) + label->fontMetrics().height() / 2;
    if (delta <= 0)
        return;
    for (QWidget* w : siblings)
        if (w != label && w->y() >= nextTop)
            w->move(w->x(), w->y() + delta);
    window->resize(window->width(), window->height() + delta);
}

} // namespace brondel
