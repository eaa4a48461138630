#pragma once

#include "platform/MessageBoxes.h"

namespace brondel {

// Message boxes of the windowed program: a modal QMessageBox per call.
class QtMessageBoxes : public MessageBoxes
{
public:
    MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons, MsgIcon icon) override;
};

} // namespace brondel
