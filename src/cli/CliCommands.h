#pragma once

#include <QStringList>

namespace brondel::cli {

class Terminal;

// Runs the client with its arguments (without the program name); returns the exit status.
// Output for scripts goes to standard output, everything else to standard error.
int RunCli(const QStringList& arguments, Terminal& terminal);

} // namespace brondel::cli
