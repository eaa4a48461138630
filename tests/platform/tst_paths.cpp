/*
 * Checks that the Paths functions build their directories under HOME when the XDG base-directory
 * variables hold relative paths.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace brondel;

// Where the program keeps its files, whatever the environment says.
class TestPaths : public QObject
{
    Q_OBJECT
private slots:
    // A relative XDG variable is ignored: the settings must not depend on the directory
    // the program was started from.
    void relativeBaseDirectoriesAreIgnored()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        const QByteArray savedData = qgetenv("XDG_DATA_HOME");
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QString savedCwd = QDir::currentPath();
        // Puts back the environment and working directory however the test ends, so later tests
        // see the original settings.
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", savedHome);
            qputenv("XDG_CONFIG_HOME", savedConfig);
            qputenv("XDG_DATA_HOME", savedData);
            qputenv("XDG_RUNTIME_DIR", savedRuntime);
            QDir::setCurrent(savedCwd);
        });
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", "relcfg");
        qputenv("XDG_DATA_HOME", "reldata");
        qputenv("XDG_RUNTIME_DIR", "relrun");
        // The working directory is the home directory, so any relative value that was used would
        // create relcfg or relrun there, which the last check detects.
        QVERIFY(QDir::setCurrent(home.path()));

        QCOMPARE(paths::configDir(), home.path() + QStringLiteral("/.config/brondel"));
        QCOMPARE(paths::appDir(), home.path() + QStringLiteral("/.local/share/brondel"));
        QCOMPARE(paths::autostartDir(), home.path() + QStringLiteral("/.config/autostart"));
        // The runtime directory has no fixed expected path here, only the rule that it is
        // absolute.
        QVERIFY2(QDir::isAbsolutePath(paths::runtimeDir()), qPrintable(paths::runtimeDir()));
        QVERIFY(!QDir(home.path()).exists(QStringLiteral("relcfg")) && !QDir(home.path()).exists(QStringLiteral("relrun")));
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
