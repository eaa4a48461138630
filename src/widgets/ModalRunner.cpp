/*
 * Runs each dialog through QDialog::exec, blocking until it closes.
 */
#include "ModalRunner.h"

#include <QDialog>

namespace brondel {

void ExecModalRunner::run(QDialog& dialog)
{
    dialog.exec();
}

} // namespace brondel
