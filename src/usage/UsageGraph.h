#pragma once

#include "UsageFigures.h"
#include "platform/RuntimeError.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <functional>
#include <optional>

namespace brondel {

// What the usage frame shows, computed from the figures without any widget. Places and sizes
// are twips relative to the graph area `fraGraph`; the window converts them to pixels.

constexpr quint32 BarColourRgb = 0xFFFF00;      // yellow bars
constexpr quint32 ToolTipColourRgb = 0xFFFFC0;  // pale yellow tool tip, black text
constexpr int ToolTipHideMs = 1500;             // the tip goes this long after the last movement
inline const QString NoDataText = QStringLiteral("[ No data yet available ]");

// The graph area and how the window's bar controls keep their heights.
struct GraphFrame
{
    float width = 5295;
    float height = 975;
    // The height a bar reports once it was given `twips`. By default the exact value in single
    // precision; a window whose bars snap to whole pixels passes the snapped height, so that
    // each bar still ends exactly on the frame's bottom edge and the tool tip sits right.
    std::function<float(double twips)> reportedHeight;
};

struct GraphBar
{
    int index = 0;  // element of the bar array: slot + 1 (element 0 is the hidden template)
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;  // as the bar reports it
    QString tag;       // its tool tip text: label + " - " + megabytes + " MB"
};

struct GraphLine
{
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// An error to pass to the error reporter under `procedure`.
struct GraphError
{
    QString procedure;  // "DisplayDayGraph", "DisplayMonthGraph" or "GetArrayMax"
    RuntimeError error;
};

// One redraw. The window hides every bar, then shows `bars` (creating elements up to the
// highest index as needed), sets the base line and, when given, the visibility of the
// "[ No data yet available ]" label; then it reports `errors` in their order. After an error
// the bars drawn before it stay, as the bars list shows.
struct GraphModel
{
    GraphLine baseLine;
    std::optional<bool> noDataVisible;  // nullopt: the label keeps its state
    QList<GraphBar> bars;               // in drawing order
    QList<GraphError> errors;
};

// The largest element that is a valid number (Empty counts as 0), in single precision; 0 when
// none is above 0. Throws RuntimeError for an array never created (empty) or a number beyond
// single precision.
float GetArrayMax(const std::array<Variant, UsageFigures::DaySlots>& values, const QLocale& locale = QLocale::system());
float GetArrayMax(const QList<Variant>& values, const QLocale& locale = QLocale::system());

// Megabytes per day: one bar per numeric day slot, packed from the left edge (highest slot
// leftmost), each 1/32 of the width; the no-data label when no slot holds a number above 0.
GraphModel DisplayDayGraph(const UsageFigures& figures, const GraphFrame& frame = {},
                           const QLocale& locale = QLocale::system());

// Megabytes per month: a fixed place per slot (slot 0 rightmost), a gap for a slot that is not
// a number; the no-data label when there are fewer than two months; nothing at all when no
// month holds a number above 0.
GraphModel DisplayMonthGraph(const UsageFigures& figures, const GraphFrame& frame = {},
                             const QLocale& locale = QLocale::system());

// Captions of lblUsageStatus and lblLastUpdated. Throw RuntimeError for a Null value; the
// caller reports it under its own name.
QString ShowMonthTotal(const UsageFigures& figures, const QLocale& locale = QLocale::system());
QString ShowLastUpdated(const UsageFigures& figures, const QLocale& locale = QLocale::system());

// Where the tool tip goes while the pointer is at (x, y) twips inside `bar`: 200 right of and
// 250 below the pointer, flipped to 100 left of it when it would cross the frame's right edge,
// lifted to end at the bottom edge. `tipWidth` and `tipHeight` are the tip's size before its
// text changes. Never throws: a step that fails keeps the value it had.
struct ToolTipPlacement
{
    qint16 left = 0;
    qint16 top = 0;
    QString caption;
};
ToolTipPlacement PlaceToolTip(const GraphBar& bar, double x, double y, double tipWidth, double tipHeight,
                              const GraphFrame& frame = {});

} // namespace brondel
