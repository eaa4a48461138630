#pragma once

#include "core/Ports.h"
#include "engine/EnginePorts.h"
#include "platform/MessageBoxes.h"

#include <QString>
#include <algorithm>
#include <cstdio>

namespace brondel::cli {

// The terminal the client talks to. Replaceable in tests.
class Terminal
{
public:
    virtual ~Terminal() = default;
    virtual bool interactive() const;       // standard input and error are terminals
    virtual bool progressIsTerminal() const; // standard error is a terminal
    virtual void line(const QString& text);  // a line on standard error
    virtual void overwrite(const QString& text);  // redraws the current line of standard error
    virtual QString ask(const QString& prompt);   // prompt on standard error, answer from standard input
    // At a terminal: the prompt on standard error, then a line read without echo.
    // Otherwise just a line from standard input.
    virtual QString readSecret(const QString& prompt);
};

// Message boxes become terminal lines; a question is asked only at a terminal and
// answered No otherwise.
class TerminalMessageBoxes : public MessageBoxes
{
public:
    explicit TerminalMessageBoxes(Terminal& t) : m_terminal(t) {}
    MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons, MsgIcon icon) override;

private:
    Terminal& m_terminal;
};

// The call-home consent on the terminal. The stored "don't warn me" choice is
// honoured; without a terminal the client refuses unless --yes was given.
class TerminalConsent : public ConsentPort
{
public:
    TerminalConsent(Terminal& t, bool assumeYes) : m_terminal(t), m_assumeYes(assumeYes) {}
    bool askCallHome(CallHome which) override;

private:
    Terminal& m_terminal;
    bool m_assumeYes;
};

// Progress as a bar on a terminal, plain lines otherwise.
class TerminalProgress : public ProgressPort
{
public:
    explicit TerminalProgress(Terminal& t) : m_terminal(t) {}
    void SetOverallProgress(int percentageComplete) override;
    void SetTestProgress(int percentageComplete, const QString& description, bool autoIncrement) override;
    bool cancelRequested() const override { return m_cancel; }
    void resetCancel() override { m_cancel = false; }
    void showProgress() override {}
    void hideProgress() override;
    void requestCancel() override { m_cancel = true; }

private:
    void draw();
    Terminal& m_terminal;
    int m_overall = -1;
    QString m_stage;
    bool m_cancel = false;
    bool m_barShown = false;
    QString m_lastLine;
    QString m_lastStage;
    int m_lastOverall = -1;
};

// Errors go to the log (by the reporter) and to standard error.
class TerminalErrorReport : public ErrorReportPort
{
public:
    explicit TerminalErrorReport(Terminal& t) : m_terminal(t) {}
    void showError(const QString& procedureName, qint32 number, const QString& description) override;

private:
    Terminal& m_terminal;
};

} // namespace brondel::cli
