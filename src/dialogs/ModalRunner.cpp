/*
 * Holds the runner used for modal dialogs. The default runner calls exec(), and passing null
 * restores it.
 */
#include "ModalRunner.h"

#include <QDialog>

namespace brondel {

void ExecModalRunner::run(QDialog& dialog)
{
    dialog.exec();
}

namespace {
ExecModalRunner g_exec;
ModalRunner* g_runner = &g_exec;
} // namespace

ModalRunner& modalRunner()
{
    return *g_runner;
}

void setModalRunner(ModalRunner* runner)
{
    g_runner = runner ? runner : &g_exec;
}

} // namespace brondel
