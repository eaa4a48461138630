#pragma once

#include "engine/RunTypes.h"
#include "widgets/FormTable.h"

#include <QDialog>
#include <QWidget>

#include <QGroupBox>
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace brondel {

// The track of one progress bar with its two filled rectangles, the done part
// (index 0, red) and the rest (index 1, light red). The rectangles are kept in
// twips of the track, as the window was designed, and drawn scaled to the pixels
// the track has on screen.
class ProgressTrack : public QWidget
{
    Q_OBJECT
public:
    static constexpr int TrackWidth = 4335; // twips
    static constexpr int TrackHeight = 375;

    struct Rect {
        int left = 0;
        int top = 0;
        int width = 0;
        int height = 0;
    };

    explicit ProgressTrack(QWidget* parent = nullptr);

    // Done part = track width / 100 x percentage, rounded half to even. Throws
    // RuntimeError for a percentage that gives no valid rectangles.
    void Draw(int percentageComplete);
    // One step of creeping: the done part grows by 12 until it reaches the track's
    // width; each of the three changes is dropped on its own when it fails.
    void Creep();

    const Rect& rect(int index) const { return m_rct[index]; }
    int doneWidth() const { return m_rct[0].width; }
    int restLeft() const { return m_rct[1].left; }
    int restWidth() const { return m_rct[1].width; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Rect m_rct[2];
};

// The progress window of a running test. Not modal; hidden, never destroyed,
// between runs. It follows the run's state: its Cancel button asks the run to
// stop, shows "Wait..." while the run gets there, and the window hides when the
// run ends.
class frmProgress : public QDialog
{
    Q_OBJECT
public:
    explicit frmProgress(QWidget* parent = nullptr);

    static const QList<ControlSpec>& controlTable();

    void SetOverallProgress(int percentageComplete);
    void SetTestProgress(int percentageComplete, const QString& description, bool autoIncrement);
    // Shown, not modally, and raised.
    void showProgress();
    // The run's state: Cancelling shows the pending cancel, Idle hides the window
    // and gives the button back.
    void setRunState(brondel::RunState state);
    // True from the user's cancel until the run has ended.
    bool mblnCancel() const { return m_cancel; }

    // The Cancel action of the window's own button.
    void cmdCancel_Click();
    void cmdMinimize_Click();
    void tmrAutoIncrement_Timer();

    QGroupBox* fraProgress() const { return m_controls.get<QGroupBox>(QStringLiteral("fraProgress")); }
    ProgressTrack* pctOverall() const { return m_pctOverall; }
    ProgressTrack* pctThisTest() const { return m_pctThisTest; }
    QLabel* lblNameOfTest() const { return m_lblNameOfTest; }
    QPushButton* cmdCancel() const { return m_cmdCancel; }
    QToolButton* cmdMinimize() const { return m_cmdMinimize; }
    QTimer* tmrAutoIncrement() const { return m_tmrAutoIncrement; }

signals:
    // The user pressed Cancel (or Escape).
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    FormControls m_controls;
    ProgressTrack* m_pctOverall;
    ProgressTrack* m_pctThisTest;
    QLabel* m_lblNameOfTest;
    QPushButton* m_cmdCancel;
    QToolButton* m_cmdMinimize;
    QTimer* m_tmrAutoIncrement;
    bool m_cancel = false;
};

} // namespace brondel
