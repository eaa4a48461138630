#pragma once

#include <functional>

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

// The default runner: QDialog::exec().
class ExecModalRunner : public ModalRunner
{
public:
    void run(QDialog& dialog) override;
};

// Hands the dialog to a function instead of showing it.
class FunctionModalRunner : public ModalRunner
{
public:
    explicit FunctionModalRunner(std::function<void(QDialog&)> f) : m_f(std::move(f)) {}
    void run(QDialog& dialog) override
    {
        ++runs;
        if (m_f)
            m_f(dialog);
    }
    int runs = 0;

private:
    std::function<void(QDialog&)> m_f;
};

ModalRunner& modalRunner();
void setModalRunner(ModalRunner* runner); // nullptr restores the exec() runner

} // namespace brondel
