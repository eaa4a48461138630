/*
 * Draws a twips-based graph model as Qt widgets inside the graph area, converting twips to pixels
 * with the area's logical DPI. apply hides every bar label, places the base line, then shows and
 * positions the model's bars, growing the label list on demand. m_bars and m_models stay the same
 * length, so a label's index finds its bar model. The event filter, installed on the area and on
 * each bar, hides the tool tip when the pointer is over the bare area and places it over a bar.
 */
#include "UsageGraphView.h"

#include "core/Formats.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

namespace brondel {

namespace {
QString colour(quint32 rgb)
{
    // Pads to six hex digits, so 0xFFFF00 gives "#ffff00" and 0xFF gives "#0000ff".
    return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0'));
}
} // namespace

UsageGraphView::UsageGraphView(QWidget* fraGraph, QLabel* lblNoData, QTimer& tmrHideToolTip)
    : QObject(fraGraph), m_graph(fraGraph), m_noData(lblNoData), m_tmrHideToolTip(tmrHideToolTip),
      m_tip(new QLabel(fraGraph)), m_line(new QFrame(fraGraph)), m_dpiX(fraGraph->logicalDpiX()),
      m_dpiY(fraGraph->logicalDpiY())
{
    m_tip->setObjectName(QStringLiteral("lblToolTip"));
    m_tip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: black; }").arg(colour(ToolTipColourRgb)));
    m_tip->hide();
    m_line->setObjectName(QStringLiteral("lneHorizontal"));
    m_line->setFrameShape(QFrame::HLine);
    m_line->setFrameShadow(QFrame::Plain);
    // Moving off the bars hides the tip at once.
    m_graph->setMouseTracking(true);
    m_graph->installEventFilter(this);
}

int UsageGraphView::px(double twips) const
{
    // There are 1440 twips to an inch, so 1440 twips at 96 dpi gives 96 px and 15 twips gives 1
    // px.
    return int(RoundHalfEven(twips * m_dpiX / 1440.0));
}

int UsageGraphView::py(double twips) const
{
    return int(RoundHalfEven(twips * m_dpiY / 1440.0));
}

GraphFrame UsageGraphView::frame() const
{
    GraphFrame f;
    f.width = 5295;
    f.height = 975;
    const qreal dpi = m_dpiY;
    // Converts twips to whole pixels and back, so the model sees heights the screen can show. At
    // 96 dpi, 100 twips becomes 6.67, then 7 px, then 105 twips.
    f.reportedHeight = [dpi](double twips) {
        return float(double(RoundHalfEven(twips * dpi / 1440.0)) * 1440.0 / dpi);
    };
    return f;
}

QLabel* UsageGraphView::bar(int index)
{
    // Indexes start at 1. Creating labels up to the index keeps m_models as long as m_bars, so
    // apply can write m_models[index - 1].
    while (m_bars.size() < index) {
        auto* label = new QLabel(m_graph);
        label->setObjectName(QStringLiteral("barAmount%1").arg(m_bars.size() + 1));
        label->setFrameShape(QFrame::Box);
        label->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid black; }")
                                 .arg(colour(BarColourRgb)));
        label->setMouseTracking(true);
        label->installEventFilter(this);
        label->hide();
        m_bars.append(label);
        m_models.append(GraphBar());
    }
    return m_bars.at(index - 1);
}

void UsageGraphView::apply(const GraphModel& model)
{
    // Bars missing from this model stay hidden rather than being deleted.
    for (QLabel* label : std::as_const(m_bars))
        label->hide();
    m_line->setGeometry(px(model.baseLine.x1), py(model.baseLine.y1), px(model.baseLine.x2 - model.baseLine.x1),
                        1);
    for (const GraphBar& b : model.bars) {
        QLabel* label = bar(b.index);
        m_models[b.index - 1] = b;
        label->setGeometry(px(b.left), py(b.top), px(b.width), py(b.height));
        label->setVisible(true);
    }
    // When noDataVisible is unset, the label keeps its current visibility.
    if (model.noDataVisible)
        m_noData->setVisible(*model.noDataVisible);
    // Keeps the tip above any bar shown just now.
    m_tip->raise();
}

const GraphBar* UsageGraphView::barOf(const QLabel* label) const
{
    const qsizetype i = m_bars.indexOf(const_cast<QLabel*>(label));
    return i < 0 ? nullptr : &m_models.at(i);
}

void UsageGraphView::hideToolTip()
{
    m_tip->hide();
}

bool UsageGraphView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseMove)
        return false;
    if (watched == m_graph) {
        hideToolTip();
        return false;
    }
    const GraphBar* b = barOf(static_cast<QLabel*>(watched));
    if (!b)
        return false;
    const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
    // PlaceToolTip works in twips, so the pointer position and the tip size are converted first.
    const ToolTipPlacement place =
        PlaceToolTip(*b, pos.x() * 1440.0 / m_dpiX, pos.y() * 1440.0 / m_dpiY, m_tip->width() * 1440.0 / m_dpiX,
                     m_tip->height() * 1440.0 / m_dpiY, frame());
    m_tip->move(px(place.left), py(place.top));
    m_tip->setText(place.caption);
    m_tip->adjustSize();
    m_tip->show();
    m_tip->raise();
    // Restarting makes the hide delay count from the latest move.
    m_tmrHideToolTip.stop();
    m_tmrHideToolTip.setInterval(ToolTipHideMs);
    m_tmrHideToolTip.start();
    // Taken here: passed on to the graph area, the move would hide the tip again.
    return true;
}

} // namespace brondel
