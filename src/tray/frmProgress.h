#pragma once

#include "core/Ports.h"

#include <QDialog>
#include <QWidget>
#include <functional>

class QGroupBox;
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
// between runs. It carries the run's cancel request, mblnCancel.
class frmProgress : public QDialog, public ProgressPort
{
    Q_OBJECT
public:
    explicit frmProgress(QWidget* parent = nullptr);

    // ProgressPort
    void SetOverallProgress(int percentageComplete) override;
    void SetTestProgress(int percentageComplete, const QString& description, bool autoIncrement) override;
    bool cancelRequested() const override { return mblnCancel; }
    void resetCancel() override; // StopTest: clear the request and give the button back
    void showProgress() override;
    void hideProgress() override;
    void requestCancel() override { cmdCancel_Click(); }

    // The Cancel action: from the window's own button, the main window's test
    // button and the tray menu.
    void cmdCancel_Click();
    void cmdMinimize_Click();
    void tmrAutoIncrement_Timer();

    // Disables the main window's test button with the caption "Wait..."; set by
    // whoever puts the windows together.
    void setCancelHook(std::function<void()> hook) { m_cancelHook = std::move(hook); }

    bool mblnCancel = false;

    QPushButton* cmdBackground;
    QGroupBox* fraProgress;
    QLabel* Label1;
    ProgressTrack* pctOverall;
    QLabel* lblNameOfTest;
    ProgressTrack* pctThisTest;
    QPushButton* cmdCancel;
    QToolButton* cmdMinimize;
    QTimer* tmrAutoIncrement;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_cancelHook;
};

} // namespace brondel
