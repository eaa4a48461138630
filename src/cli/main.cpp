/*
 * Names the application, sets its version, then passes the arguments after the program name to
 * RunCli with a real Terminal and returns its exit status.
 */
#include "CliCommands.h"
#include "CliPorts.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brondel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRONDEL_VERSION));
    brondel::cli::Terminal terminal;
    return brondel::cli::RunCli(QCoreApplication::arguments().mid(1), terminal);
}
