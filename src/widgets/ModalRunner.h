#pragma once

class QDialog;

namespace brondel {

// Every modal dialog of the program is shown through this one interface, so that
// tests can act on a dialog (tick a box, press a button) instead of blocking in it.
class ModalRunner
{
public:
    virtual ~ModalRunner() = default;
    // Shows the dialog modally and returns once it has been closed or hidden.
    virtual void run(QDialog& dialog) = 0;
};

// The program's runner: QDialog::exec().
class ExecModalRunner : public ModalRunner
{
public:
    void run(QDialog& dialog) override;
};

} // namespace brondel
