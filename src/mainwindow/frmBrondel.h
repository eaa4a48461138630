#pragma once

#include "engine/RunTypes.h"
#include "usage/UsageFigures.h"
#include "usage/UsageMonitor.h"
#include "widgets/FormTable.h"

#include <QHash>
#include <QSet>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace brondel {

class Inet;
class UsageGraphView;
struct GraphModel;
class frmSpeedTest;
struct Services;

// The main window: the Brondel Id, scheduled testing, the survey, the usage
// frame, the page links and the test button. Closing it hides it; the program
// goes on in the tray. Its timers drive the schedule, the survey and the hourly
// usage update.
class frmBrondel : public QWidget, public UsageDisplay
{
    Q_OBJECT
public:
    // Window heights (title and border included, as the layout was drawn) with and
    // without the usage frame.
    static constexpr int HeightWithUsage = 6080;
    static constexpr int HeightWithoutUsage = 3880;
    static constexpr int ClientWidth = 5715;
    // What the title bar and the borders took of a window's height in the layout.
    static constexpr int NonClientHeight = 420;

    frmBrondel(const Services& services, frmSpeedTest& speedTest, QWidget* parent = nullptr);
    ~frmBrondel() override;

    static const QList<ControlSpec>& controlTable();

    // The load step: settings into the controls, the frame, the timers, the
    // session-end hook. Runs once, when the program starts.
    void Form_Load();
    void LoadUserSettings();
    // Writes the settings the user changed since they were loaded or last saved;
    // false after a reported failure.
    bool SaveUserSettings();
    void UpdatePageButtons();
    void ShowUsageFrame();

    void cmdTestSpeed_Click();
    void cmdProfile_Click();
    void cmdResults_Click();
    void lblHelp_Click();
    void cmdOptions_Click();
    void txtBrondelId_Change();
    void txtBrondelId_LostFocus();
    void txtRegularity_Change();
    void txtRegularity_LostFocus();
    void tmrTestSpeed_Timer();
    void tmrServiceStatusSurvey_Timer();
    void tmrMonitorUsage_Timer();
    void chkMonitorUsage_Click();
    void cmdUpdateUsageStats_Click();
    void optPeriod_Click();

    // The usage frame (the usage figures drawn as the pages arrive).
    void ShowMonthTotal() override;
    void ShowLastUpdated() override;
    bool byDay() const override;
    bool byMonth() const override;
    void DisplayDayGraph() override;
    void DisplayMonthGraph() override;
    // Loads the usage history into the figures; saves it (the program's end).
    void LoadStatistics();
    void SaveStatistics();
    UsageFigures& figures() { return m_figures; }
    UsageMonitor& usageMonitor() { return *m_usage; }
    UsageGraphView& graph() { return *m_graph; }
    // The desktop asks whether the session may end: the window lets itself close.
    void msgHook_QueryEndSession();

    void DisableButtons();
    void EnableButtons();
    // Follows the engine's run: captions, enabled states and timers.
    void setRunState(brondel::RunState state);

    bool mblnClosingDown() const { return m_closingDown; }
    void setClosingDown(bool closing) { m_closingDown = closing; }

    // Without a tray the window is the only way in: closing minimises it, and an
    // Exit button appears.
    void setTrayAvailable(bool available);
    // The desktop's tray came after the start: a window only minimised for want of it goes
    // there now.
    void trayAppeared();
    bool trayAvailable() const { return m_trayAvailable; }

    // The Id as the box holds it now.
    QString brondelId() const;

    template <class T>
    T* control(const QString& name) const
    {
        return m_controls.get<T>(name);
    }
    QTimer& tmrTestSpeed() { return m_tmrTestSpeed; }
    QTimer& tmrServiceStatusSurvey() { return m_tmrServiceStatusSurvey; }
    QTimer& tmrMonitorUsage() { return m_tmrMonitorUsage; }
    QTimer& tmrHideToolTip() { return m_tmrHideToolTip; }
    Inet& inetServiceStatus() { return *m_inetServiceStatus; }

signals:
    void optionsRequested();
    // A run is about to start from this window: the progress window starts afresh,
    // and shows when showProgress is true.
    void runStarting(bool showProgress);
    // The Exit button of a desktop without a tray.
    void exitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Saved
    {
        QString text;
        bool loaded = false;
        bool rewrite = false; // written at the next save even when unchanged
    };
    void Form_Resize();
    void writeChangedSettings();
    void drawGraph(const GraphModel& model);
    void openPage(const QString& path, const QString& failureText, const QString& id);
    void setWindowHeight(int twips);
    QString settingText(const QString& key) const;
    void touched(const QString& key);

    const Services& m_services;
    frmSpeedTest& m_speedTest;
    FormControls m_controls;
    QLineEdit* m_txtBrondelId;
    QLineEdit* m_txtRegularity;
    QLineEdit* m_txtUsername;
    QLineEdit* m_txtPassword;
    QCheckBox* m_chkSchedule;
    QCheckBox* m_chkServiceStatusSurvey;
    QCheckBox* m_chkMonitorUsage;
    QRadioButton* m_optByMonth; // optPeriod(0)
    QRadioButton* m_optByDay;   // optPeriod(1)
    QPushButton* m_cmdOptions;
    QPushButton* m_cmdProfile;
    QPushButton* m_cmdResults;
    QPushButton* m_cmdTestSpeed;
    QPushButton* m_cmdUpdateUsageStats;
    QPushButton* m_cmdExit;
    QWidget* m_fraBigPondUsage;
    QLabel* m_lblHelp;

    UsageFigures m_figures;
    UsageMonitor* m_usage;
    UsageGraphView* m_graph;

    QTimer m_tmrTestSpeed;
    QTimer m_tmrServiceStatusSurvey;
    QTimer m_tmrMonitorUsage;
    QTimer m_tmrHideToolTip;
    Inet* m_inetServiceStatus;

    bool m_loading = false;      // mblnLoading
    bool m_closingDown = false;  // mblnClosingDown
    bool m_trayAvailable = true;
    int m_heightTwips = HeightWithoutUsage;
    qreal m_totalPointSize = 9;
    // Each saved setting as it was loaded or last saved: a setting is written only
    // when its control has changed since, so that a value stored meanwhile by the
    // command-line client is not overwritten, and a value that could not be loaded
    // is not replaced by the control's default.
    QHash<QString, Saved> m_saved;
    QSet<QString> m_changed;
};

} // namespace brondel
