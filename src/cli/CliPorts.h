#pragma once

#include "core/Ports.h"
#include "platform/MessageBoxes.h"

#include <QString>
#include <cstdio>
#include <optional>

namespace brondel {
class SettingsStore;
}

namespace brondel::cli {

// The terminal the client talks to. Replaceable in tests.
class Terminal
{
public:
    virtual ~Terminal() = default;
    virtual bool interactive() const;        // standard input and error are terminals
    virtual bool progressIsTerminal() const; // standard error is a terminal
    virtual void line(const QString& text);  // a line on standard error
    virtual void overwrite(const QString& text); // redraws the current line of standard error
    virtual QString ask(const QString& prompt);  // prompt on standard error, answer from standard input
    // At a terminal: the prompt on standard error, then a line read without echo.
    // Otherwise just a line from standard input. nullopt at the end of the input.
    virtual std::optional<QString> readSecret(const QString& prompt);

protected:
    void endOverwrittenLine();
    bool m_midLine = false; // the in-place progress line is on screen
};

// Text from the network as it may be shown on a terminal: control characters
// (which could move the cursor or recolour the screen) written as \xNN.
QString printable(const QString& text);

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
    TerminalConsent(Terminal& t, SettingsStore& store, bool assumeYes)
        : m_terminal(t), m_store(store), m_assumeYes(assumeYes)
    {
    }
    bool askCallHome(CallHome which) override;

private:
    Terminal& m_terminal;
    SettingsStore& m_store;
    bool m_assumeYes;
};

// Progress as one line updated in place on a terminal, plain lines otherwise.
class TerminalProgress
{
public:
    explicit TerminalProgress(Terminal& t) : m_terminal(t) {}
    void SetOverallProgress(int percentageComplete);
    void SetTestProgress(int percentageComplete, const QString& description, bool autoIncrement);
    void hideProgress();

private:
    void draw();
    Terminal& m_terminal;
    int m_overall = -1;
    QString m_stage;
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
