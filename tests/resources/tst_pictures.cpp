#include "resources/Pictures.h"

#include <QImage>
#include <QTest>

#include <cmath>

namespace pictures = brondel::pictures;

namespace {

const int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
const int TraySizes[] = {16, 22, 24, 32, 48};

// The icon's needle turns about this point of its 64-unit drawing and reaches no
// further than this from it.
constexpr double HubX = 32.0, HubY = 35.0, NeedleReach = 21.5;

QImage imageOf(const QIcon& icon, int size)
{
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool allWhite(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != 0xffffffff)
                return false;
    return true;
}

} // namespace

class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void resourceFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        for (int s : IconSizes)
            QTest::addRow("icon %d", s) << QStringLiteral(":/icons/brondel-%1.png").arg(s) << QSize(s, s);
        for (int i = 0; i < pictures::TrayFrameCount; ++i)
            for (int s : TraySizes)
                QTest::addRow("frame %d at %d", i, s)
                    << QStringLiteral(":/icons/tray-frame-%1-%2.png").arg(i).arg(s) << QSize(s, s);
        QTest::newRow("banner") << QStringLiteral(":/pictures/banner.png") << QSize(430, 85);
        QTest::newRow("banner 2x") << QStringLiteral(":/pictures/banner@2x.png") << QSize(860, 170);
    }

    void resourceFiles()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
    }

    // A round icon on a transparent ground: a drawing that brought its own
    // background would show as a square on the panel.
    void programIconInEverySize_data()
    {
        QTest::addColumn<int>("size");
        for (int s : IconSizes)
            QTest::addRow("%d", s) << s;
    }

    void programIconInEverySize()
    {
        QFETCH(int, size);
        const QIcon icon = pictures::programIcon();
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));
        const QImage image = imageOf(icon, size);
        QCOMPARE(image.size(), QSize(size, size));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(size - 1, size - 1)), 0);
        QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }

    void trayFramesMoveOnlyTheNeedle_data()
    {
        QTest::addColumn<int>("size");
        for (int s : TraySizes)
            QTest::addRow("%d", s) << s;
    }

    // Every frame must differ from the others and from the resting icon, or the
    // animation stalls for a tick; and away from the needle each frame must be
    // the resting icon, or the icon seems to flicker.
    void trayFramesMoveOnlyTheNeedle()
    {
        QFETCH(int, size);
        const QImage resting = imageOf(pictures::programIcon(), size);
        QList<QImage> frames;
        for (int i = 0; i < pictures::TrayFrameCount; ++i) {
            const QIcon frame = pictures::trayFrame(i);
            QVERIFY(frame.availableSizes().contains(QSize(size, size)));
            frames.append(imageOf(frame, size));
            QCOMPARE(frames.last().size(), QSize(size, size));
        }

        for (int i = 0; i < frames.size(); ++i) {
            QVERIFY2(frames[i] != resting, qPrintable(QStringLiteral("frame %1 is the resting icon").arg(i)));
            for (int j = i + 1; j < frames.size(); ++j)
                QVERIFY2(frames[i] != frames[j],
                         qPrintable(QStringLiteral("frames %1 and %2 are alike").arg(i).arg(j)));
        }

        const double scale = size / 64.0;
        const double reach = NeedleReach * scale + 1.5; // plus the smoothing of the edge
        for (int i = 0; i < frames.size(); ++i) {
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    if (std::hypot(x + 0.5 - HubX * scale, y + 0.5 - HubY * scale) <= reach)
                        continue;
                    if (frames[i].pixel(x, y) != resting.pixel(x, y))
                        QFAIL(qPrintable(
                            QStringLiteral("frame %1 differs from the icon at %2,%3, away from the needle")
                                .arg(i)
                                .arg(x)
                                .arg(y)));
                }
            }
        }
    }

    void trayFrameOutsideTheAnimationIsNull()
    {
        QVERIFY(pictures::trayFrame(-1).isNull());
        QVERIFY(pictures::trayFrame(pictures::TrayFrameCount).isNull());
    }

    void banner_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<qreal>("pictureRatio");
        QTest::newRow("1") << 1.0 << 1.0;
        QTest::newRow("1.25") << 1.25 << 2.0;
        QTest::newRow("2") << 2.0 << 2.0;
        QTest::newRow("3") << 3.0 << 2.0;
    }

    // The banner fills 430 x 85 of the window at any screen ratio, on white, and
    // leaves the place of the light grey help mark (365, 0; 12 by 25) blank so
    // that the mark stays readable.
    void banner()
    {
        QFETCH(qreal, ratio);
        QFETCH(qreal, pictureRatio);
        const QPixmap pixmap = pictures::banner(ratio);
        QCOMPARE(pixmap.devicePixelRatio(), pictureRatio);
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(430, 85));

        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        const int r = qRound(pictureRatio);
        const QRect helpMark(355 * r, 0, 32 * r, 32 * r); // with a margin around it
        QVERIFY(allWhite(image, helpMark));
        QVERIFY(allWhite(image, QRect(0, 0, 8 * r, 8 * r)));
        QVERIFY(!allWhite(image, image.rect()));
    }
};

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
