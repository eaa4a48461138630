/*
 * Holds the process-wide message box backend; an unset or null backend falls back to a scripted
 * one that records each box.
 */
#include "MessageBoxes.h"

namespace brondel {

MsgAnswer ScriptedMessageBoxes::show(const QString& text, const QString& title, MsgButtons buttons, MsgIcon icon)
{
    shown.append({text, title, buttons, icon});
    if (!m_answers.isEmpty())
        return m_answers.takeFirst();
    // With nothing queued: OK for an OK box, otherwise No.
    return buttons == MsgButtons::OK ? MsgAnswer::OK : MsgAnswer::No;
}

namespace {
ScriptedMessageBoxes g_silent;
MessageBoxes* g_boxes = &g_silent;
} // namespace

MessageBoxes& messageBoxes()
{
    return *g_boxes;
}

void setMessageBoxes(MessageBoxes* b)
{
    g_boxes = b ? b : &g_silent;
}

} // namespace brondel
