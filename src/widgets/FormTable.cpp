/*
 * Builds a window's controls from a table of ControlSpec entries. Each entry is created by kind,
 * named, given its twips geometry converted at the window's DPI, and recorded by name so later
 * entries can use it as their parent. Entries with a tab index are then chained into the tab
 * order.
 */
#include "FormTable.h"

#include "Twips.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <algorithm>
#include <stdexcept>

namespace brondel {

namespace {
// Maps an entry's kind to a new widget carrying its caption; a PictureBox is an empty label.
QWidget* create(const ControlSpec& entry, QWidget* parent)
{
    switch (entry.kind) {
    case ControlKind::Label:
        return new QLabel(entry.caption, parent);
    case ControlKind::TextBox:
        return new QLineEdit(entry.caption, parent);
    case ControlKind::PasswordBox: {
        auto* box = new QLineEdit(entry.caption, parent);
        box->setEchoMode(QLineEdit::Password);
        return box;
    }
    case ControlKind::MultiLineText:
        return new QPlainTextEdit(entry.caption, parent);
    case ControlKind::CheckBox:
        return new QCheckBox(entry.caption, parent);
    case ControlKind::OptionButton:
        return new QRadioButton(entry.caption, parent);
    case ControlKind::Button:
        return new QPushButton(entry.caption, parent);
    case ControlKind::Frame:
        return new QGroupBox(entry.caption, parent);
    case ControlKind::PictureBox:
        return new QLabel(parent);
    case ControlKind::Custom:
        // A Custom entry without a factory is a table error, not a runtime condition.
        if (!entry.factory)
            throw std::logic_error(("no factory for " + entry.name).toStdString());
        return entry.factory(parent);
    case ControlKind::ToolButton: {
        auto* button = new QToolButton(parent);
        button->setText(entry.caption);
        return button;
    }
    }
    // Reached only for a value outside the enumerators.
    throw std::logic_error("unknown control kind");
}
} // namespace

FormControls buildForm(QWidget* window, const QList<ControlSpec>& table)
{
    const TwipsLayout t(window);
    FormControls controls;
    QList<std::pair<int, QWidget*>> tabOrder;
    for (const ControlSpec& entry : table) {
        // Checked before creating, so each name maps to exactly one widget.
        if (controls.m_controls.contains(entry.name))
            throw std::logic_error(("control named twice: " + entry.name).toStdString());
        QWidget* parent = window;
        if (!entry.parent.isEmpty()) {
            // Only controls built earlier are found, so a frame must come before its children in
            // the table.
            parent = controls.m_controls.value(entry.parent);
            if (!parent)
                throw std::logic_error(("unknown parent of " + entry.name).toStdString());
        }
        QWidget* w = create(entry, parent);
        w->setObjectName(entry.name);
        const QSize natural = w->sizeHint();
        // Example: width 1440 at 96 DPI gives 96 pixels; a width or height of 0 keeps the size
        // hint's pixels.
        w->setGeometry(t.x(entry.left), t.y(entry.top), entry.width > 0 ? t.x(entry.width) : natural.width(),
                       entry.height > 0 ? t.y(entry.height) : natural.height());
        controls.m_controls.insert(entry.name, w);
        if (entry.tabIndex >= 0)
            tabOrder.append({entry.tabIndex, w});
    }
    // Stable, so entries sharing a tab index keep their table order.
    std::stable_sort(tabOrder.begin(), tabOrder.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Links each control to the next; with fewer than two entries nothing changes.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder.at(i - 1).second, tabOrder.at(i).second);
    return controls;
}

} // namespace brondel
