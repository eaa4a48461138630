/*
 * Keeps two progress bars as pairs of rectangles in twips and paints them scaled to the widget's
 * pixels, and builds the non-modal progress window that holds them from a static control table.
 * The window's SetOverallProgress and SetTestProgress feed the two tracks, and a one-second timer
 * creeps the test track forward between updates. setRunState decides what the Cancel button shows
 * and whether a cancel is pending. The Cancel button and Escape only emit cancelRequested; the
 * pending flag is set when the run answers with the Cancelling state.
 */
#include "frmProgress.h"

#include "platform/RuntimeError.h"
#include "widgets/CancelKey.h"
#include "platform/gui/TaskbarHint.h"
#include "widgets/Twips.h"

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
// Error code Draw throws when the rounded done width lies outside the track.
constexpr qint32 kInvalidPropertyValue = 380;
} // namespace

ProgressTrack::ProgressTrack(QWidget* parent) : QWidget(parent)
{
    // Starts with an empty done part and the rest covering the whole track.
    Draw(0);
}

void ProgressTrack::Draw(int percentageComplete)
{
    // Multiplying first keeps a half exact whatever the track width, so that it
    // goes to the even neighbour (50% of 4335 is 2167.5, giving 2168).
    const double exact = static_cast<double>(TrackWidth) * percentageComplete / 100.0;
    // Example: 33% gives 4335 × 33 / 100 = 1430.55, which rounds to 1431.
    const double w = std::nearbyint(exact);
    // Checked against the 16-bit range before the track range. 1000% gives 43350, above 32767, and
    // throws Overflow. 200% gives 8670, which fits 16 bits but exceeds the track and throws the
    // invalid value error.
    if (w < std::numeric_limits<qint16>::min() || w > std::numeric_limits<qint16>::max())
        throw RuntimeError(err::Overflow, QStringLiteral("Overflow"));
    const int done = static_cast<int>(w);
    // Both checks run before the rectangles change, so after a throw the bar keeps its last
    // drawing.
    if (done < 0 || done > TrackWidth)
        throw RuntimeError(kInvalidPropertyValue, QStringLiteral("Invalid property value"));
    // The two widths always add up to TrackWidth, and the rest starts where the done part ends.
    m_rct[0] = {0, 0, done, TrackHeight};
    m_rct[1] = {done, 0, TrackWidth - done, TrackHeight};
    update();
}

void ProgressTrack::Creep()
{
    // Each step adds 12, so the done part can pass the track's width: 4330 becomes 4342. After
    // that, no further step is taken.
    if (m_rct[0].width >= TrackWidth)
        return;
    m_rct[0].width += 12;
    // The rest's left edge follows the done part's right edge.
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
    // Scale factors from twips to the widget's current pixel size, worked out on every paint, so a
    // resized track still fills its widget.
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

// Built once, on the first call, and returned by reference. Positions and sizes are in twips;
// entries naming fraProgress are placed inside that frame, and the Custom entries are created by
// the track factory.
const QList<ControlSpec>& frmProgress::controlTable()
{
    using K = ControlKind;
    const auto track = [](QWidget* parent) -> QWidget* { return new ProgressTrack(parent); };
    static const QList<ControlSpec> table{
        // A raised, disabled button behind everything serves as the window's background.
        {QStringLiteral("cmdBackground"), K::Button, QString(), 0, 0, 5055, 2550},
        {QStringLiteral("fraProgress"), K::Frame, QStringLiteral("Progress"), 120, 120, 4785, 1935},
        {QStringLiteral("Label1"), K::Label, QStringLiteral("Overall:"), 240, 360, 0, 0, -1,
         QStringLiteral("fraProgress")},
        {QStringLiteral("pctOverall"), K::Custom, QString(), 240, 600, ProgressTrack::TrackWidth,
         ProgressTrack::TrackHeight, -1, QStringLiteral("fraProgress"), track},
        // As wide as the track below it, so that longer stage names are not cut off.
        {QStringLiteral("lblNameOfTest"), K::Label, QStringLiteral("This Test:"), 240, 1080, ProgressTrack::TrackWidth,
         0, -1, QStringLiteral("fraProgress")},
        {QStringLiteral("pctThisTest"), K::Custom, QString(), 240, 1320, ProgressTrack::TrackWidth,
         ProgressTrack::TrackHeight, -1, QStringLiteral("fraProgress"), track},
        {QStringLiteral("cmdCancel"), K::Button, QStringLiteral("&Cancel"), 3690, 2115, 1215, 330, 0},
        {QStringLiteral("cmdMinimize"), K::ToolButton, QString(), 4605, 270, 225, 225, 1},
    };
    return table;
}

// Only a title bar is asked for in the window flags.
frmProgress::frmProgress(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Progress"));
    keepOutOfTaskbar(this);
    setModal(false);
    const TwipsLayout t(this);
    // Every get below looks a control up by its name in the table, so a renamed table entry must
    // be renamed here too.
    m_controls = buildForm(this, controlTable());
    m_pctOverall = m_controls.get<ProgressTrack>(QStringLiteral("pctOverall"));
    m_pctThisTest = m_controls.get<ProgressTrack>(QStringLiteral("pctThisTest"));
    m_lblNameOfTest = m_controls.get<QLabel>(QStringLiteral("lblNameOfTest"));
    m_cmdCancel = m_controls.get<QPushButton>(QStringLiteral("cmdCancel"));
    m_cmdMinimize = m_controls.get<QToolButton>(QStringLiteral("cmdMinimize"));

    // Disabled and without focus, so the background takes no clicks and no Tab stop.
    auto* background = m_controls.get<QPushButton>(QStringLiteral("cmdBackground"));
    background->setEnabled(false);
    background->setFocusPolicy(Qt::NoFocus);
    // Stops the Cancel button from becoming the dialog's default, so Enter does not cancel a run.
    m_cmdCancel->setAutoDefault(false);
    m_cmdMinimize->setIcon(style()->standardIcon(QStyle::SP_TitleBarMinButton));
    m_cmdMinimize->setToolTip(QStringLiteral("Hide"));
    m_cmdMinimize->setAutoRaise(true);
    // The button overlaps the frame (the frame spans x 120 to 4905, the button starts at 4605), so
    // it is raised to stay clickable above it.
    m_cmdMinimize->raise();

    // The same size as the background button, 5055 × 2550 twips.
    setFixedSize(t.size(5055, 2550));

    m_tmrAutoIncrement = new QTimer(this);
    // Not started here; SetTestProgress starts and stops it.
    m_tmrAutoIncrement->setInterval(1000);

    connect(m_cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(m_cmdMinimize, &QToolButton::clicked, this, [this] { cmdMinimize_Click(); });
    connect(m_tmrAutoIncrement, &QTimer::timeout, this, [this] { tmrAutoIncrement_Timer(); });
}

void frmProgress::SetOverallProgress(int percentageComplete)
{
    m_pctOverall->Draw(percentageComplete);
}

// If Draw throws, the label and the timer are left as they were.
void frmProgress::SetTestProgress(int percentageComplete, const QString& description, bool autoIncrement)
{
    m_pctThisTest->Draw(percentageComplete);
    m_lblNameOfTest->setText(description);
    // repaint rather than update, so the new stage name shows at once, even while the caller keeps
    // the event loop busy.
    m_lblNameOfTest->repaint();
    // A timer that is already running is not started again, because QTimer::start would restart
    // its one-second period.
    if (!autoIncrement)
        m_tmrAutoIncrement->stop();
    else if (!m_tmrAutoIncrement->isActive())
        m_tmrAutoIncrement->start();
}

void frmProgress::showProgress()
{
    show();
    raise();
}

void frmProgress::setRunState(RunState state)
{
    switch (state) {
    // m_cancel is set here, when the run confirms the cancel, and not by the click itself.
    case RunState::Cancelling:
        m_cancel = true;
        m_cmdCancel->setEnabled(false);
        m_cmdCancel->setText(QStringLiteral("Wait..."));
        break;
    case RunState::Idle:
        hide();
        m_tmrAutoIncrement->stop();
        // Idle also hides the window and stops creeping, then resets the button like Running does.
        [[fallthrough]];
    case RunState::Running:
        m_cancel = false;
        m_cmdCancel->setEnabled(true);
        m_cmdCancel->setText(QStringLiteral("&Cancel"));
        break;
    }
}

void frmProgress::cmdCancel_Click()
{
    // Only signals the request; the button changes when setRunState(Cancelling) arrives.
    emit cancelRequested();
}

void frmProgress::cmdMinimize_Click()
{
    // Only hides the window; showProgress brings it back with its state unchanged.
    hide();
}

void frmProgress::tmrAutoIncrement_Timer()
{
    try {
        m_pctThisTest->Creep();
    } catch (...) {
        // Creeping is decoration only; nothing of it may disturb the run.
    }
}

void frmProgress::keyPressEvent(QKeyEvent* event)
{
    // Escape is the Cancel button's key (and does nothing once it is disabled);
    // it never closes the window.
    if (!clickCancelOnEscape(event, m_cmdCancel))
        QDialog::keyPressEvent(event);
}

} // namespace brondel
