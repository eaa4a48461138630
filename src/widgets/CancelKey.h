#pragma once

#include <QAbstractButton>
#include <QKeyEvent>

namespace brondel {

// Escape belongs to a window's Cancel button: it clicks the button (which does
// nothing while the button is disabled) instead of closing the window.
inline bool clickCancelOnEscape(QKeyEvent* event, QAbstractButton* cancel)
{
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier)
        return false;
    cancel->click();
    event->accept();
    return true;
}

} // namespace brondel
