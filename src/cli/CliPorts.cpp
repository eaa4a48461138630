/*
 * Implements the client's ports on a terminal. A Terminal writes lines and one line redrawn in
 * place to standard error, and reads answers from a single standard-input stream. Message boxes,
 * call-home consent, progress and error reports all send their text through that Terminal.
 * m_midLine records whether a redrawn line is on screen, so line, ask and readSecret clear it
 * before they print. Questions are put only when interactive(); otherwise they are answered No, or
 * consent is refused.
 */
#include "CliPorts.h"

#include "core/CallHomeTexts.h"
#include "core/Formats.h"
#include "core/Settings.h"

#include <QTextStream>
#include <algorithm>
#include <csignal>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace brondel::cli {

bool Terminal::interactive() const
{
    return isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
}

bool Terminal::progressIsTerminal() const
{
    return isatty(STDERR_FILENO);
}

void Terminal::endOverwrittenLine()
{
    if (!m_midLine)
        return;
    // The carriage return goes back to the first column and ESC[K erases to the end of the line,
    // so the next text starts on a blank line.
    std::fputs("\r\033[K", stderr);
    m_midLine = false;
}

void Terminal::line(const QString& text)
{
    endOverwrittenLine();
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void Terminal::overwrite(const QString& text)
{
    std::fprintf(stderr, "\r\033[K%s", text.toLocal8Bit().constData());
    std::fflush(stderr);
    // An empty text only erases the line, so nothing is left mid-line.
    m_midLine = !text.isEmpty();
}

namespace {
// One reader for the whole run: a stream reads ahead, so a stream per question
// would drop answers typed before their question.
QTextStream& input()
{
    static QTextStream in(stdin);
    return in;
}
} // namespace

QString Terminal::ask(const QString& prompt)
{
    endOverwrittenLine();
    std::fprintf(stderr, "%s", prompt.toLocal8Bit().constData());
    std::fflush(stderr);
    return input().readLine();
}

namespace {
// The terminal as it was before echo went off, for a signal that ends the client meanwhile.
termios g_echoingTerminal{};
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreTerminalAndEnd(int number)
{
    // Puts back the echoing settings saved by readSecret, then restores the default action and
    // raises the signal again, so the process still ends as that signal would end it.
    tcsetattr(STDIN_FILENO, TCSANOW, &g_echoingTerminal);
    signal(number, SIG_DFL);
    raise(number);
}
} // namespace

std::optional<QString> Terminal::readSecret(const QString& prompt)
{
    // Echo goes off before the prompt shows, so that nothing typed after it is echoed.
    termios saved{};
    // Echo is changed and handlers are installed only when standard input is a terminal whose
    // attributes could be read.
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    struct sigaction previous[std::size(EndingSignals)] {};
    if (tty) {
        // Ctrl-C at the prompt must not leave the user's terminal without echo.
        g_echoingTerminal = saved;
        struct sigaction restore {};
        restore.sa_handler = restoreTerminalAndEnd;
        sigemptyset(&restore.sa_mask);
        for (size_t i = 0; i < std::size(EndingSignals); ++i)
            sigaction(EndingSignals[i], &restore, &previous[i]);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    if (interactive())
        line(prompt);
    std::optional<QString> text;
    QString line;
    // readLineInto fails only at the end of the input, which leaves text as nullopt; an empty
    // typed line still gives an empty string.
    if (input().readLineInto(&line))
        text = line;
    if (tty) {
        // Echo and the earlier signal handlers come back whether or not a line was read.
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        for (size_t i = 0; i < std::size(EndingSignals); ++i)
            sigaction(EndingSignals[i], &previous[i], nullptr);
    }
    return text;
}

QString printable(const QString& text)
{
    return ShowControlCharacters(text);
}

namespace {
// Message texts use CR LF; a terminal wants plain line feeds. Whatever else
// controls the terminal is shown, not obeyed.
QString plain(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList shown;
    for (const QString& l : lines)
        shown << printable(l);
    return shown.join(QLatin1Char('\n'));
}

bool isYes(const QString& answer)
{
    const QString a = answer.trimmed().toLower();
    return a == QLatin1String("y") || a == QLatin1String("yes");
}
} // namespace

MsgAnswer TerminalMessageBoxes::show(const QString& text, const QString&, MsgButtons buttons, MsgIcon)
{
    // A box with only an OK button asks nothing, so it is printed and answered OK even without a
    // terminal.
    if (buttons == MsgButtons::OK) {
        m_terminal.line(plain(text));
        return MsgAnswer::OK;
    }
    if (!m_terminal.interactive()) {
        m_terminal.line(plain(text) + QStringLiteral(" [answered No: no terminal]"));
        return MsgAnswer::No;
    }
    return isYes(m_terminal.ask(plain(text) + QStringLiteral(" [y/N] "))) ? MsgAnswer::Yes : MsgAnswer::No;
}

bool TerminalConsent::askCallHome(CallHome which)
{
    const CallHomeTexts texts = callHomeTexts(which);
    // A stored "don't warn" choice is checked first and skips the texts entirely, even when --yes
    // is set.
    if (m_store.ticked(texts.dontWarn))
        return true;
    if (m_assumeYes)
        return true;
    m_terminal.line(QStringLiteral("Call home warning"));
    m_terminal.line(texts.whatHappens);
    m_terminal.line(texts.whatIsSent);
    m_terminal.line(texts.howOften);
    if (!m_terminal.interactive()) {
        m_terminal.line(QStringLiteral("Not asked: no terminal. Run with --yes to agree."));
        return false;
    }
    const QString answer =
        m_terminal.ask(QStringLiteral("Go ahead? [y]es, [n]o, [a]lways (don't warn me about this again): "))
            .trimmed()
            .toLower();
    if (answer == QLatin1String("a") || answer == QLatin1String("always")) {
        // Storing 1 makes later calls return at the stored-choice check without printing anything.
        m_store.set(texts.dontWarn, 1);
        return true;
    }
    return isYes(answer);
}

void TerminalProgress::SetOverallProgress(int percentageComplete)
{
    m_overall = percentageComplete;
    // Without a terminal, only a stage change through SetTestProgress prints a plain line.
    if (m_terminal.progressIsTerminal())
        draw();
}

void TerminalProgress::SetTestProgress(int, const QString& description, bool)
{
    m_stage = description;
    draw();
}

void TerminalProgress::draw()
{
    // The unset value -1 clamps to 0.
    const int overall = std::clamp(m_overall, 0, 100);
    if (m_terminal.progressIsTerminal()) {
        // For example, 45% fills 45*30/100 = 13 cells with '#' and leaves 17 blank.
        const int filled = overall * 30 / 100;
        m_terminal.overwrite(QStringLiteral("[") + QString(filled, QLatin1Char('#')) +
                             QString(30 - filled, QLatin1Char(' ')) + QStringLiteral("] ") +
                             QStringLiteral("%1% ").arg(overall, 3) + m_stage);
        m_barShown = true;
        return;
    }
    // Plain lines only when the stage changes or the figure moves on by ten, not for every step.
    const QString text = QStringLiteral("progress %1% %2").arg(overall).arg(m_stage).trimmed();
    const bool stageChanged = m_stage != m_lastStage;
    // For example, after "progress 42% x" is printed, 47 is skipped because both fall in the same
    // ten, 50 is printed, and 100 always prints unless the text is unchanged.
    if (text != m_lastLine && (stageChanged || overall / 10 != m_lastOverall / 10 || overall == 100)) {
        m_lastStage = m_stage;
        m_lastOverall = overall;
        m_lastLine = text;
        m_terminal.line(text);
    }
}

void TerminalProgress::hideProgress()
{
    if (m_barShown) {
        m_terminal.overwrite(QString());
        m_barShown = false;
    }
    m_overall = -1;
    m_stage.clear();
    // Clearing the remembered line lets the first plain line after a reset print again.
    m_lastLine.clear();
    m_lastStage.clear();
    m_lastOverall = -1;
}

void TerminalErrorReport::showError(const QString& procedureName, qint32 number, const QString& description)
{
    // Only the description is passed through printable; the procedure name is printed as given.
    m_terminal.line(QStringLiteral("Error in %1: %2, %3").arg(procedureName).arg(number).arg(printable(description)));
}

} // namespace brondel::cli
