/*
 * Uses the self-pipe technique: the signal handler only writes the signal number as one byte into
 * a socket pair, and a QSocketNotifier on the read end emits exitRequested from the event loop.
 * The pair is process-wide; an instance made while it is already open installs nothing. Destroying
 * the instance that made it puts back the default handlers and closes both ends.
 */
#include "ExitSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brondel {

namespace {
int g_pipe[2] = {-1, -1};

// Only async-signal-safe work here: the number goes through the pipe.
void onSignal(int number)
{
    // SIGTERM, SIGINT and SIGHUP all fit in one byte.
    const unsigned char n = static_cast<unsigned char>(number);
    // The write end is non-blocking: with the buffer full the byte is dropped rather than the
    // handler blocking.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &n, 1);
}
} // namespace

ExitSignals::ExitSignals(QObject* parent) : QObject(parent)
{
    // An open pair means another instance owns it; this one then keeps m_notifier null, and its
    // destructor does nothing.
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char n = 0;
        if (::read(g_pipe[0], &n, 1) == 1)
            emit exitRequested(n);
    });
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume rather than fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

ExitSignals::~ExitSignals()
{
    if (!m_notifier)
        return;
    struct sigaction restore{};
    restore.sa_handler = SIG_DFL;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &restore, nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    // Marked closed so that a later instance can create the pair again.
    g_pipe[0] = g_pipe[1] = -1;
}

} // namespace brondel
