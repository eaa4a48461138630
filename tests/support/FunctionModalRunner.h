#pragma once

#include "widgets/ModalRunner.h"

#include <functional>

namespace brondel::test {

// Hands a modal dialog to a function (which may tick a box and press a button)
// instead of blocking in it.
class FunctionModalRunner : public ModalRunner
{
public:
    explicit FunctionModalRunner(std::function<void(QDialog&)> f = {}) : m_f(std::move(f)) {}
    void run(QDialog& dialog) override
    {
        ++runs;
        if (m_f)
            m_f(dialog);
    }
    void setAction(std::function<void(QDialog&)> f) { m_f = std::move(f); }
    int runs = 0;

private:
    std::function<void(QDialog&)> m_f;
};

} // namespace brondel::test
