#pragma once

#include <QHash>
#include <QList>
#include <QString>

class QWidget;

namespace brondel {

// Kinds of controls a form is made of.
enum class ControlKind {
    Label,
    TextBox,
    PasswordBox, // a text box that shows "*" for every character
    MultiLineText,
    CheckBox,
    OptionButton,
    Button,
    Frame,       // a group box; its controls are placed relative to it
    PictureBox,
    ToolButton,
    Custom,      // made by the entry's factory (a control of the program's own)
};

// One control of a form: its name, kind, caption, place and size in twips, and its
// place in the tab order (controls without one take no part). Width or height 0
// means the control's natural size. Controls inside a frame name it as parent and
// are placed from the frame's corner.
struct ControlSpec
{
    QString name;
    ControlKind kind;
    QString caption;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int tabIndex = -1;
    QString parent;
    QWidget* (*factory)(QWidget* parent) = nullptr;
};

// The controls of a built form, by name.
class FormControls
{
public:
    QWidget* widget(const QString& name) const { return m_controls.value(name); }
    template <class T>
    T* get(const QString& name) const
    {
        return static_cast<T*>(m_controls.value(name));
    }
    const QHash<QString, QWidget*>& all() const { return m_controls; }

private:
    friend FormControls buildForm(QWidget* window, const QList<ControlSpec>& table);
    QHash<QString, QWidget*> m_controls;
};

// Creates every control of the table as a child of window (or of its frame),
// named, captioned and placed at the window's logical DPI, and sets the tab order.
// A table that names an unknown parent or repeats a name is a programming error.
FormControls buildForm(QWidget* window, const QList<ControlSpec>& table);

} // namespace brondel
