#pragma once

#include <QList>
#include <QString>

namespace brondel {

enum class MsgButtons { OK, YesNo };
enum class MsgIcon { Information, Question, Exclamation, Critical };
// None: the program closed the box before the user answered (it is ending).
enum class MsgAnswer { OK, Yes, No, Cancel, None };

// Every modal message box of the program goes through this one interface.
// The windows use a QMessageBox backend, the command-line client a terminal one,
// and tests a scripted one.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    virtual MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons, MsgIcon icon) = 0;
};

} // namespace brondel
