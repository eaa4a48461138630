#pragma once

#include <QList>
#include <QString>

namespace brondel {

enum class MsgButtons { OK, YesNo };
enum class MsgIcon { Information, Question, Exclamation, Critical };
enum class MsgAnswer { OK, Yes, No, Cancel };

// Every modal message box of the program goes through this one interface.
// The GUI installs a QMessageBox backend, the command-line client a terminal one,
// and tests a scripted one.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    virtual MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons, MsgIcon icon) = 0;
};

// Records every box and answers from a queue; an empty queue answers OK or No.
class ScriptedMessageBoxes : public MessageBoxes
{
public:
    struct Shown
    {
        QString text;
        QString title;
        MsgButtons buttons;
        MsgIcon icon;
    };
    MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons, MsgIcon icon) override;
    void nextAnswer(MsgAnswer a) { m_answers.append(a); }
    QList<Shown> shown;

private:
    QList<MsgAnswer> m_answers;
};

MessageBoxes& messageBoxes();
void setMessageBoxes(MessageBoxes* boxes);  // nullptr restores the default (a scripted, silent one)

} // namespace brondel
