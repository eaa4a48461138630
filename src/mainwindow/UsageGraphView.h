#pragma once

#include "usage/UsageGraph.h"

#include <QList>
#include <QObject>

class QFrame;
class QLabel;
class QTimer;
class QWidget;

namespace brondel {

// Draws the usage graph's model into the graph area: one yellow label per bar
// (created when first needed, never removed), the base line, the no-data label,
// and the tool tip that follows the pointer over a bar.
class UsageGraphView : public QObject
{
    Q_OBJECT
public:
    UsageGraphView(QWidget* fraGraph, QLabel* lblNoData, QTimer& tmrHideToolTip);

    // The graph area in twips, with bar heights snapped to whole pixels.
    GraphFrame frame() const;
    void apply(const GraphModel& model);
    void hideToolTip();

    // barAmount(1), barAmount(2), ...: the bars created so far.
    const QList<QLabel*>& bars() const { return m_bars; }
    QLabel* lblToolTip() const { return m_tip; }
    QFrame* lneHorizontal() const { return m_line; }
    // The model of the bar behind a label (its place and tag), for the tool tip.
    const GraphBar* barOf(const QLabel* label) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* bar(int index);
    int px(double twips) const;
    int py(double twips) const;

    QWidget* m_graph;
    QLabel* m_noData;
    QTimer& m_tmrHideToolTip;
    QLabel* m_tip;
    QFrame* m_line;
    QList<QLabel*> m_bars;
    QList<GraphBar> m_models; // by index - 1
    qreal m_dpiX;
    qreal m_dpiY;
};

} // namespace brondel
