/*
 * Installs the build tree into a temporary prefix once with cmake, then checks in each test slot
 * what landed there: the programs in bin, the desktop menu entry, the hicolor theme icons and the
 * AppStream metadata. Every check builds its paths through installed(), so the test slots depend
 * on initTestCase having succeeded. The desktopEntry helper reads the menu entry into a key map
 * that the menu test compares against.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

// Installs this build into a scratch prefix, as a packager does, and checks that
// the desktop finds what it looks for where it looks.
class TestInstall : public QObject
{
    Q_OBJECT

private:
    // The directory is removed together with the test object, so each run installs into a fresh,
    // empty prefix. The full bin listing compared in programs() depends on that.
    QTemporaryDir m_prefix;

    // Resolves a path under the prefix, whether or not anything exists there: "bin/" plus a
    // program name gives that program's installed path.
    QString installed(const QString& relative) const { return m_prefix.filePath(relative); }

    // Key=value pairs of the [Desktop Entry] group.
    static QMap<QString, QString> desktopEntry(const QString& path)
    {
        // A missing or unreadable file yields an empty map, so the callers' comparisons fail on
        // empty values.
        QMap<QString, QString> keys;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return keys;
        // Only lines between the [Desktop Entry] header and the next header count, so keys of any
        // other group are ignored.
        bool inGroup = false;
        while (!file.atEnd()) {
            // Trimming drops the newline and any indentation, so an indented header or comment is
            // still recognised.
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            // Any header switches the state, and a repeated [Desktop Entry] header turns
            // collecting back on. The key is the text before the first '=' and the value is
            // everything after it, so "Exec=a=b" gives "a=b". For a repeated key, insert keeps the
            // last value.
            if (line.startsWith(QLatin1Char('[')))
                inGroup = line == QLatin1String("[Desktop Entry]");
            else if (inGroup && line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1Char('#')))
                keys.insert(line.section(QLatin1Char('='), 0, 0).trimmed(),
                            line.section(QLatin1Char('='), 1).trimmed());
        }
        return keys;
    }

private slots:
    void initTestCase()
    {
        // Stop here if the scratch directory could not be created, before anything is installed.
        QVERIFY(m_prefix.isValid());
        QProcess cmake;
        // Merging stdout and stderr lets readAll below report the whole install log as the failure
        // message.
        cmake.setProcessChannelMode(QProcess::MergedChannels);
        // Both macros must be defined as string literals when this test is compiled. They name the
        // cmake command and the build tree to install.
        cmake.start(QStringLiteral(BRONDEL_CMAKE_COMMAND),
                    {QStringLiteral("--install"), QStringLiteral(BRONDEL_BINARY_DIR),
                     QStringLiteral("--prefix"), m_prefix.path()});
        // Waits at most 120000 ms, which is two minutes. A failure in initTestCase makes QTest
        // skip every test slot.
        QVERIFY(cmake.waitForFinished(120000));
        QVERIFY2(cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0,
                 cmake.readAll().constData());
    }

    // The programs, and nothing else: test programs and build helpers stay out.
    void programs()
    {
        // Listed in the sorted order that QDir::Name gives, so any extra or missing file in bin
        // fails the comparison below.
        const QStringList programs{QStringLiteral("brondel"), QStringLiteral("brondel-cli"),
                                   QStringLiteral("velkor-sim")};
        // QDir::Files leaves out subdirectories, so only plain files in bin are compared.
        QCOMPARE(QDir(installed(QStringLiteral("bin"))).entryList(QDir::Files, QDir::Name), programs);
        for (const QString& program : programs)
            QVERIFY2(QFileInfo(installed(QStringLiteral("bin/") + program)).isExecutable(),
                     qPrintable(program));
    }

    void menuEntryStartsTheProgramWithItsIcon()
    {
        const auto entry = desktopEntry(installed(QStringLiteral("share/applications/brondel.desktop")));
        QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Brondel"));
        // A bare program name in Exec is searched for on PATH, so the installed bin must hold it;
        // the next line checks that.
        QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("brondel"));
        QVERIFY(QFileInfo(installed(QStringLiteral("bin/brondel"))).isExecutable());
        // The Icon value is a theme name without an extension, which is resolved against the
        // hicolor files checked in themeIcons and scalableIcon.
        QCOMPARE(entry.value(QStringLiteral("Icon")), QStringLiteral("brondel"));
        // Categories is a semicolon-separated list that usually ends with ';', so split yields an
        // empty last item; contains is unaffected by it.
        QVERIFY(entry.value(QStringLiteral("Categories"))
                    .split(QLatin1Char(';'))
                    .contains(QStringLiteral("Network")));
    }

    void themeIcons_data()
    {
        QTest::addColumn<int>("size");
        for (int s : {16, 22, 24, 32, 48, 64, 128, 256})
            QTest::addRow("%d", s) << s;
    }

    // The theme looks an icon up by the directory's size: a picture of another
    // size there is drawn blurred or cut.
    void themeIcons()
    {
        QFETCH(int, size);
        // The template uses %1 twice, so a size of 48 gives the directory 48x48.
        const QImage image(installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/brondel.png").arg(size)));
        // A missing or unreadable file gives a null image.
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(size, size));
    }

    void scalableIcon()
    {
        QFile svg(installed(QStringLiteral("share/icons/hicolor/scalable/apps/brondel.svg")));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&svg);
        // Skips the XML declaration and any comments, and stops at the first start element, which
        // must be the root.
        QVERIFY(xml.readNextStartElement());
        // name() is the local name, so a namespace prefix on the root would still match.
        QCOMPARE(xml.name(), QLatin1String("svg"));
    }

    // Software centres match the metadata to its file name, to the menu entry it
    // names and to the programs it says it provides.
    void appStreamMetadata()
    {
        const QStringList files = QDir(installed(QStringLiteral("share/metainfo")))
                                      .entryList({QStringLiteral("*.metainfo.xml")}, QDir::Files);
        // Exactly one metadata file is expected; its name is then tied to the id inside it.
        QCOMPARE(files.size(), 1);
        QFile file(installed(QStringLiteral("share/metainfo/") + files.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));

        QString id, launchable, release;
        QStringList binaries;
        QXmlStreamReader xml(&file);
        while (!xml.atEnd()) {
            // Anything other than a start element is skipped. readElementText reads up to the
            // matching end element; if that element has a child element, the reader records an
            // error, which the hasError check below reports.
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const auto name = xml.name();
            // Names are matched at any depth, so a nested id or launchable element would replace
            // an earlier one; only the first release version is kept.
            if (name == QLatin1String("id"))
                id = xml.readElementText();
            else if (name == QLatin1String("launchable"))
                launchable = xml.readElementText();
            else if (name == QLatin1String("binary"))
                binaries << xml.readElementText();
            else if (name == QLatin1String("release") && release.isEmpty())
                release = xml.attributes().value(QLatin1String("version")).toString();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

        // An id of "a.b" requires the file to be named "a.b.metainfo.xml".
        QCOMPARE(files.first(), id + QStringLiteral(".metainfo.xml"));
        QCOMPARE(launchable, QStringLiteral("brondel.desktop"));
        QVERIFY(QFile::exists(installed(QStringLiteral("share/applications/") + launchable)));
        // BRONDEL_VERSION must be defined as a string literal at build time; only the first
        // release listed is compared.
        QCOMPARE(release, QStringLiteral(BRONDEL_VERSION));
        QVERIFY(!binaries.isEmpty());
        for (const QString& binary : binaries)
            QVERIFY2(QFileInfo(installed(QStringLiteral("bin/") + binary)).isExecutable(),
                     qPrintable(binary));
    }
};

// Creates a non-GUI application and runs the slots in the order they are declared.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
