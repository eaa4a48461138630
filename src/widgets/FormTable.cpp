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
QWidget* create(const ControlSpec& spec, QWidget* parent)
{
    switch (spec.kind) {
    case ControlKind::Label:
        return new QLabel(spec.caption, parent);
    case ControlKind::TextBox:
        return new QLineEdit(spec.caption, parent);
    case ControlKind::PasswordBox: {
        auto* box = new QLineEdit(spec.caption, parent);
        box->setEchoMode(QLineEdit::Password);
        return box;
    }
    case ControlKind::MultiLineText:
        return new QPlainTextEdit(spec.caption, parent);
    case ControlKind::CheckBox:
        return new QCheckBox(spec.caption, parent);
    case ControlKind::OptionButton:
        return new QRadioButton(spec.caption, parent);
    case ControlKind::Button:
        return new QPushButton(spec.caption, parent);
    case ControlKind::Frame:
        return new QGroupBox(spec.caption, parent);
    case ControlKind::PictureBox:
        return new QLabel(parent);
    case ControlKind::Custom:
        if (!spec.factory)
            throw std::logic_error(("no factory for " + spec.name).toStdString());
        return spec.factory(parent);
    case ControlKind::ToolButton: {
        auto* button = new QToolButton(parent);
        button->setText(spec.caption);
        return button;
    }
    }
    throw std::logic_error("unknown control kind");
}
} // namespace

FormControls buildForm(QWidget* window, const QList<ControlSpec>& table)
{
    const TwipsLayout t(window);
    FormControls controls;
    QList<std::pair<int, QWidget*>> tabOrder;
    for (const ControlSpec& spec : table) {
        if (controls.m_controls.contains(spec.name))
            throw std::logic_error(("control named twice: " + spec.name).toStdString());
        QWidget* parent = window;
        if (!spec.parent.isEmpty()) {
            parent = controls.m_controls.value(spec.parent);
            if (!parent)
                throw std::logic_error(("unknown parent of " + spec.name).toStdString());
        }
        QWidget* w = create(spec, parent);
        w->setObjectName(spec.name);
        const QSize natural = w->sizeHint();
        w->setGeometry(t.x(spec.left), t.y(spec.top), spec.width > 0 ? t.x(spec.width) : natural.width(),
                       spec.height > 0 ? t.y(spec.height) : natural.height());
        controls.m_controls.insert(spec.name, w);
        if (spec.tabIndex >= 0)
            tabOrder.append({spec.tabIndex, w});
    }
    std::stable_sort(tabOrder.begin(), tabOrder.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder.at(i - 1).second, tabOrder.at(i).second);
    return controls;
}

} // namespace brondel
