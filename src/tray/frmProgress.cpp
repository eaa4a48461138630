#include "frmProgress.h"

#include "core/General.h"
#include "dialogs/CancelKey.h"
#include "dialogs/Twips.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <limits>

namespace brondel {

namespace {
constexpr qint32 kInvalidPropertyValue = 380;
} // namespace

ProgressTrack::ProgressTrack(QWidget* parent) : QWidget(parent)
{
    Draw(0);
}

void ProgressTrack::Draw(int percentageComplete)
{
    // Multiplying first keeps a half exact whatever the track width, so that it
    // goes to the even neighbour (50% of 4335 is 2167.5, giving 2168).
    const double exact = static_cast<double>(TrackWidth) * percentageComplete / 100.0;
    const double w = std::nearbyint(exact);
    if (w < std::numeric_limits<qint16>::min() || w > std::numeric_limits<qint16>::max())
        throw RuntimeError(err::Overflow, QStringLiteral("Overflow"));
    const int done = static_cast<int>(w);
    if (done < 0 || done > TrackWidth)
        throw RuntimeError(kInvalidPropertyValue, QStringLiteral("Invalid property value"));
    m_rct[0] = {0, 0, done, TrackHeight};
    m_rct[1] = {done, 0, TrackWidth - done, TrackHeight};
    update();
}

void ProgressTrack::Creep()
{
    if (m_rct[0].width >= TrackWidth)
        return;
    m_rct[0].width += 12;
    m_rct[1].left += 12;
    // A rest narrower than 12 cannot shrink below zero; that step alone is dropped.
    if (m_rct[1].width - 12 >= 0)
        m_rct[1].width -= 12;
    update();
}

void ProgressTrack::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(Qt::NoPen);
    const double sx = width() / static_cast<double>(TrackWidth);
    const double sy = height() / static_cast<double>(TrackHeight);
    const auto toPixels = [&](const Rect& r) {
        return QRectF(r.left * sx, r.top * sy, r.width * sx, r.height * sy);
    };
    // The rest first, so that a done part that crept past it stays on top; the
    // track clips whatever passes its right edge.
    p.fillRect(toPixels(m_rct[1]), QColor(255, 128, 128));
    p.fillRect(toPixels(m_rct[0]), QColor(255, 0, 0));
}

frmProgress::frmProgress(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Progress"));
    setModal(false);
    const TwipsLayout t(this);

    // A raised, disabled button behind everything serves as the window's background.
    cmdBackground = new QPushButton(this);
    cmdBackground->setEnabled(false);
    cmdBackground->setFocusPolicy(Qt::NoFocus);
    t.place(cmdBackground, 0, 0, 5055, 2550);

    fraProgress = new QGroupBox(QStringLiteral("Progress"), this);
    t.place(fraProgress, 120, 120, 4785, 1935);

    Label1 = new QLabel(QStringLiteral("Overall:"), fraProgress);
    t.placeAt(Label1, 240, 360);
    pctOverall = new ProgressTrack(fraProgress);
    t.place(pctOverall, 240, 600, ProgressTrack::TrackWidth, ProgressTrack::TrackHeight);

    // As wide as the track below it, so that longer stage names are not cut off.
    lblNameOfTest = new QLabel(QStringLiteral("This Test:"), fraProgress);
    t.placeWidth(lblNameOfTest, 240, 1080, ProgressTrack::TrackWidth);
    pctThisTest = new ProgressTrack(fraProgress);
    t.place(pctThisTest, 240, 1320, ProgressTrack::TrackWidth, ProgressTrack::TrackHeight);

    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    t.place(cmdCancel, 3690, 2115, 1215, 330);
    cmdCancel->setAutoDefault(false);

    cmdMinimize = new QToolButton(this);
    cmdMinimize->setIcon(style()->standardIcon(QStyle::SP_TitleBarMinButton));
    cmdMinimize->setToolTip(QStringLiteral("Hide"));
    cmdMinimize->setAutoRaise(true);
    t.place(cmdMinimize, 4605, 270, 225, 225);
    cmdMinimize->raise();

    setFixedSize(t.size(5055, 2550));

    tmrAutoIncrement = new QTimer(this);
    tmrAutoIncrement->setInterval(1000);

    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(cmdMinimize, &QToolButton::clicked, this, [this] { cmdMinimize_Click(); });
    connect(tmrAutoIncrement, &QTimer::timeout, this, [this] { tmrAutoIncrement_Timer(); });

    // Load: no cancel request yet, the button ready for one.
    mblnCancel = false;
    cmdCancel->setEnabled(true);
    cmdCancel->setText(QStringLiteral("&Cancel"));
}

void frmProgress::SetOverallProgress(int percentageComplete)
{
    pctOverall->Draw(percentageComplete);
}

void frmProgress::SetTestProgress(int percentageComplete, const QString& description, bool autoIncrement)
{
    pctThisTest->Draw(percentageComplete);
    lblNameOfTest->setText(description);
    lblNameOfTest->repaint();
    if (!autoIncrement)
        tmrAutoIncrement->stop();
    else if (!tmrAutoIncrement->isActive())
        tmrAutoIncrement->start();
}

void frmProgress::resetCancel()
{
    mblnCancel = false;
    cmdCancel->setEnabled(true);
    cmdCancel->setText(QStringLiteral("&Cancel"));
}

void frmProgress::showProgress()
{
    show();
    raise();
}

void frmProgress::hideProgress()
{
    hide();
}

void frmProgress::cmdCancel_Click()
{
    RunHandler(QStringLiteral("cmdCancel_Click"), [this] {
        mblnCancel = true;
        cmdCancel->setEnabled(false);
        cmdCancel->setText(QStringLiteral("Wait..."));
        if (m_cancelHook)
            m_cancelHook();
    });
}

void frmProgress::cmdMinimize_Click()
{
    hide();
}

void frmProgress::tmrAutoIncrement_Timer()
{
    try {
        pctThisTest->Creep();
    } catch (...) {
        // Creeping is decoration only; nothing of it may disturb the run.
    }
}

void frmProgress::keyPressEvent(QKeyEvent* event)
{
    // Escape is the Cancel button's key (and does nothing once it is disabled);
    // it never closes the window.
    if (!clickCancelOnEscape(event, cmdCancel))
        QDialog::keyPressEvent(event);
}

} // namespace brondel
