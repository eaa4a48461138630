/*
 * Builds and drives the program's main window: a fixed-size form laid out in twips from a table of
 * controls. Its check boxes, text boxes and period options mirror stored settings, and its buttons
 * start or cancel a speed test, open web pages and fetch usage figures. The constructor lays out
 * the controls, wires their signals and starts the four timers. Form_Load then reads the usage
 * history and the settings with m_loading set, so edits only count as the user's once it returns.
 * Each later edit marks its key in m_changed, and writeChangedSettings writes only keys whose text
 * differs from what was loaded or that the user set. The speed-test object reports its run state
 * back through setRunState, and close and session-end events decide between hiding the window and
 * saving.
 */
#include "frmBrondel.h"

#include "core/Formats.h"
#include "core/General.h"
#include "core/Services.h"
#include "core/Settings.h"
#include "engine/Schedules.h"
#include "engine/frmSpeedTest.h"
#include "platform/Browser.h"
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "platform/RuntimeError.h"
#include "resources/Pictures.h"
#include "mainwindow/UsageGraphView.h"
#include "platform/Paths.h"
#include "usage/Statistics.h"
#include "usage/UsageGraph.h"
#include "widgets/CheckBoxValue.h"
#include "widgets/Twips.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <algorithm>

namespace brondel {

namespace {
// Paths appended to the service host; openPage adds the Id after the trailing '=', so each request
// carries the text of the Id box.
const QString ProfilePath = QStringLiteral("/velkor/Qorvane/Wizard/Profile.asp?Id=");
const QString ResultsPath = QStringLiteral("/velkor/Qorvane/Results/EntryPoint.asp?Id=");
const QString HelpPath = QStringLiteral("/velkor/Qorvane/Help.asp?Id=");
// Lead-ins for the retry box; openPage appends the system's reason and the retry question after
// each of them.
const QString ProfileFailure = QStringLiteral(
    "An error occurred while attempting to load the profile page.  The operating system reports: ");
const QString ResultsFailure = QStringLiteral(
    "An error occurred while attempting to load the results page.  The operating system reports: ");
const QString HelpFailure = QStringLiteral(
    "An error occurred while attempting to load the help page.  The operating system reports: ");

// Only blanks come off, as the Id box's rule has it; other white space stays.
QString trimBlanks(const QString& text)
{
    // Two cursors close in from the ends. For "  ab\t " the right scan drops the last space and
    // stops at the tab, and begin stops at index 2, giving "ab\t". An all-blank text meets with
    // begin equal to end and yields an empty string.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

// The keys the window loads and saves, in their order.
const QStringList& savedKeys()
{
    // Built once on first use. writeChangedSettings walks this list, so it fixes both which keys
    // can ever be written and the order of the changes handed to WriteSettings.
    static const QStringList keys{
        settings::MonitorUsage.keyName(),
        settings::ScheduleTesting.keyName(),
        settings::ServiceStatusSurvey.keyName(),
        settings::BrondelId.keyName(),
        settings::TestingRegularity.keyName(),
        settings::Password.keyName(),
        settings::Username.keyName(),
        settings::ByMonth.keyName(),
        settings::ByDay.keyName(),
    };
    return keys;
}
} // namespace

// Each row gives a control's name, kind and caption, then left, top, width and height in twips. An
// optional number follows, counting up over the input controls and -1 on labels and frames. A
// parent name comes last; rows without one belong to the window itself. The & in a caption marks
// its Qt mnemonic letter. The table is built on the first call and shared afterwards.
const QList<ControlSpec>& frmBrondel::controlTable()
{
    using K = ControlKind;
    // Ten rows below name this frame as their parent, so the name is held once.
    const QString usage = QStringLiteral("fraBigPondUsage");
    static const QList<ControlSpec> table{
        {QStringLiteral("Picture1"), K::PictureBox, QString(), 0, 0, 6450, 1275},
        {QStringLiteral("lblHelp"), K::Label, QStringLiteral("?"), 5475, 0, 180, 375, -1,
         QStringLiteral("Picture1")},
        {QStringLiteral("Label1"), K::Label, QStringLiteral("&Brondel Id:"), 240, 1440, 1935, 255},
        {QStringLiteral("txtBrondelId"), K::TextBox, QString(), 1920, 1425, 3660, 285, 0},
        {QStringLiteral("chkSchedule"), K::CheckBox, QStringLiteral("&Scheduled testing:"), 240, 1800, 2175,
         255, 1},
        {QStringLiteral("txtRegularity"), K::TextBox, QStringLiteral("12"), 1920, 1800, 735, 285, 2},
        {QStringLiteral("Label2"), K::Label, QStringLiteral("times per day."), 2790, 1800, 1335, 255},
        {QStringLiteral("chkServiceStatusSurvey"), K::CheckBox,
         QStringLiteral("Participate in the &server status perpetual survey"), 240, 2160, 3975, 255, 3},
        {QStringLiteral("chkMonitorUsage"), K::CheckBox,
         QStringLiteral("&Monitor usage (Telstra Bigpond users only)"), 240, 2550, 3495, 255, 4},
        {usage, K::Frame, QString(), 90, 2580, 5535, 2460},
        {QStringLiteral("Label3"), K::Label, QStringLiteral("User &name:"), 180, 345, 0, 285, -1, usage},
        {QStringLiteral("txtUsername"), K::TextBox, QString(), 1140, 345, 1335, 285, 5, usage},
        {QStringLiteral("Label4"), K::Label, QStringLiteral("Pass&word:"), 2700, 345, 0, 285, -1, usage},
        {QStringLiteral("txtPassword"), K::PasswordBox, QString(), 3540, 345, 1695, 285, 6, usage},
        {QStringLiteral("fraGraph"), K::Frame, QString(), 120, 720, 5295, 975, -1, usage},
        {QStringLiteral("lblNoData"), K::Label, QStringLiteral("[ No data yet available ]"), 1560, 360, 2175,
         0, -1, QStringLiteral("fraGraph")},
        {QStringLiteral("optPeriod1"), K::OptionButton, QStringLiteral("By &day"), 120, 1740, 825, 255, 7,
         usage},
        {QStringLiteral("optPeriod0"), K::OptionButton, QStringLiteral("By m&onth"), 1080, 1740, 1095, 255, 8,
         usage},
        {QStringLiteral("lblUsageStatus"), K::Label, QString(), 2280, 1755, 3015, 255, -1, usage},
        {QStringLiteral("lblLastUpdated"), K::Label, QString(), 135, 2070, 3855, 255, -1, usage},
        {QStringLiteral("cmdUpdateUsageStats"), K::Button, QStringLiteral("&Update now"), 4200, 2040, 1215,
         315, 9, usage},
        {QStringLiteral("cmdOptions"), K::Button, QStringLiteral("&Options..."), 75, 5115, 1335, 375, 10},
        {QStringLiteral("cmdProfile"), K::Button, QStringLiteral("&Profile page..."), 1485, 5115, 1335, 375,
         11},
        {QStringLiteral("cmdResults"), K::Button, QStringLiteral("&Results page..."), 2895, 5115, 1335, 375,
         12},
        {QStringLiteral("cmdTestSpeed"), K::Button, QStringLiteral("&Test Speed"), 4320, 5115, 1335, 375, 13},
        // Only on a desktop without a tray, where nothing else could end the program.
        {QStringLiteral("cmdExit"), K::Button, QStringLiteral("E&xit"), 4320, 5565, 1335, 375, 14},
    };
    return table;
}

// The flags give a title bar and a close button only; setTrayAvailable adds the minimise button
// when there is no tray.
frmBrondel::frmBrondel(const Services& services, frmSpeedTest& speedTest, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_services(services), m_speedTest(speedTest), m_usage(new UsageMonitor(services, m_figures, *this, this)),
      m_inetServiceStatus(new Inet(this))
{
    setObjectName(QStringLiteral("frmBrondel"));
    setWindowTitle(QStringLiteral("Velkor Brondel V3.0"));
    setWindowIcon(pictures::programIcon());
    setAutoFillBackground(true);
    // Auto-fill is needed for the window to paint the palette's Window colour; without it the
    // white would not show.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    // buildForm makes one widget per table row. The lookups below go by object name, so each
    // string here must match a name in controlTable.
    m_controls = buildForm(this, controlTable());
    m_txtBrondelId = control<QLineEdit>(QStringLiteral("txtBrondelId"));
    m_txtRegularity = control<QLineEdit>(QStringLiteral("txtRegularity"));
    m_txtUsername = control<QLineEdit>(QStringLiteral("txtUsername"));
    m_txtPassword = control<QLineEdit>(QStringLiteral("txtPassword"));
    m_chkSchedule = control<QCheckBox>(QStringLiteral("chkSchedule"));
    m_chkServiceStatusSurvey = control<QCheckBox>(QStringLiteral("chkServiceStatusSurvey"));
    m_chkMonitorUsage = control<QCheckBox>(QStringLiteral("chkMonitorUsage"));
    // optPeriod0 is the month option and optPeriod1 the day option, as their captions in the table
    // show.
    m_optByMonth = control<QRadioButton>(QStringLiteral("optPeriod0"));
    m_optByDay = control<QRadioButton>(QStringLiteral("optPeriod1"));
    m_cmdOptions = control<QPushButton>(QStringLiteral("cmdOptions"));
    m_cmdProfile = control<QPushButton>(QStringLiteral("cmdProfile"));
    m_cmdResults = control<QPushButton>(QStringLiteral("cmdResults"));
    m_cmdTestSpeed = control<QPushButton>(QStringLiteral("cmdTestSpeed"));
    m_cmdUpdateUsageStats = control<QPushButton>(QStringLiteral("cmdUpdateUsageStats"));
    m_cmdExit = control<QPushButton>(QStringLiteral("cmdExit"));
    m_fraBigPondUsage = control<QWidget>(QStringLiteral("fraBigPondUsage"));
    m_lblHelp = control<QLabel>(QStringLiteral("lblHelp"));

    // Converts twips to this window's pixels through t.x and t.y; all later layout arithmetic is
    // in pixels.
    const TwipsLayout t(this);
    // The banner, sized to its picture; the help mark sits on it.
    auto* banner = control<QLabel>(QStringLiteral("Picture1"));
    banner->setPixmap(pictures::banner(devicePixelRatioF()));
    // The banner takes the picture's size in logical pixels, so a pixmap made for a high-density
    // screen is not shown at its device size.
    banner->resize(banner->pixmap().deviceIndependentSize().toSize());
    QFont helpFont(QStringLiteral("Arial Black"));
    helpFont.setPointSizeF(15.75);
    helpFont.setBold(true);
    m_lblHelp->setFont(helpFont);
    m_lblHelp->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_lblHelp->setStyleSheet(QStringLiteral("color: #c0c0c0; background: transparent;"));
    m_lblHelp->setCursor(Qt::PointingHandCursor);
    // The filter turns a mouse release on this label into lblHelp_Click; see eventFilter.
    m_lblHelp->installEventFilter(this);

    // With a buddy set, the mnemonic in each label's caption moves focus to its box.
    control<QLabel>(QStringLiteral("Label1"))->setBuddy(m_txtBrondelId);
    control<QLabel>(QStringLiteral("Label3"))->setBuddy(m_txtUsername);
    control<QLabel>(QStringLiteral("Label4"))->setBuddy(m_txtPassword);
    // The layout was drawn for a small system font. A caption that needs more room
    // in the user's font takes it: the check boxes grow, and the tests-per-day box
    // and its label move right as far as the scheduling caption needs.
    for (QCheckBox* box : {m_chkSchedule, m_chkServiceStatusSurvey, m_chkMonitorUsage})
        box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
    // Pixels by which the schedule caption plus a 60-twip gap runs past the regularity box. If the
    // caption ends at 170, the gap is 4 and the box starts at 128, overlap is 46, and both the box
    // and its "times per day." label move 46 to the right.
    const int overlap = m_chkSchedule->geometry().right() + t.x(60) - m_txtRegularity->x();
    if (overlap > 0) {
        auto* label2 = control<QLabel>(QStringLiteral("Label2"));
        m_txtRegularity->move(m_txtRegularity->x() + overlap, m_txtRegularity->y());
        label2->move(label2->x() + overlap, label2->y());
    }
    // In the table the schedule check box already runs under this box (240 + 2175 twips passes
    // 1920), so the box is raised to stay drawn and clickable on top.
    m_txtRegularity->raise();

    // The usage check box is the frame's title: the frame's border runs through it.
    m_chkMonitorUsage->setAutoFillBackground(true);
    m_chkMonitorUsage->raise();
    m_fraBigPondUsage->lower();
    // The account row: each box moves right as far as its caption needs, and the
    // password box keeps within the frame.
    const int gap = t.x(60);
    // The distance the username pair was pushed right, carried to the password pair so the two
    // pairs never overlap.
    int shift = 0;
    for (auto [label, box] : {std::pair{control<QLabel>(QStringLiteral("Label3")), m_txtUsername},
                              std::pair{control<QLabel>(QStringLiteral("Label4")), m_txtPassword}}) {
        label->move(label->x() + shift, label->y());
        // The table gives both labels zero width; this sizing to the caption is what gives them
        // any width at all.
        label->resize(label->sizeHint().width(), box->height());
        box->move(box->x() + shift, box->y());
        // Room the box lacks after its label. A label ending at 80 with a 4-pixel gap and the box
        // at 76 gives need 8: the box moves to 84 and the password pair starts 8 further right.
        const int need = label->geometry().right() + gap - box->x();
        if (need > 0) {
            box->move(box->x() + need, box->y());
            shift += need;
        }
    }
    // The inner right limit, 120 twips short of the frame's edge.
    const int frameRight = m_fraBigPondUsage->width() - t.x(120);
    // The box is cut back to end at the limit but never to less than 600 twips, in which case it
    // still reaches past it.
    if (m_txtPassword->geometry().right() > frameRight)
        m_txtPassword->resize(std::max(t.x(600), frameRight - m_txtPassword->x()), m_txtPassword->height());
    // The period options take the room their captions need; the month total keeps
    // to the right of them.
    m_optByDay->resize(std::max(m_optByDay->width(), m_optByDay->sizeHint().width()), m_optByDay->height());
    // The month option starts one gap after the widened day option only if the two would otherwise
    // come closer than the gap.
    if (m_optByDay->geometry().right() + gap > m_optByMonth->x())
        m_optByMonth->move(m_optByDay->geometry().right() + gap, m_optByMonth->y());
    m_optByMonth->resize(std::max(m_optByMonth->width(), m_optByMonth->sizeHint().width()), m_optByMonth->height());
    auto* total = control<QLabel>(QStringLiteral("lblUsageStatus"));
    // The total gives up width on its left. With its right edge at 400, the month option ending at
    // 150 and a gap of 4, it moves to 154 with width 400 - 150 - 4 = 246, keeping roughly the same
    // right edge.
    if (m_optByMonth->geometry().right() + gap > total->x())
        total->setGeometry(m_optByMonth->geometry().right() + gap, total->y(),
                           total->geometry().right() - m_optByMonth->geometry().right() - gap, total->height());

    auto* graph = control<QGroupBox>(QStringLiteral("fraGraph"));
    graph->setFlat(true);
    graph->setStyleSheet(
        QStringLiteral("QGroupBox#fraGraph { border: none; background: white; margin: 0; }"));
    auto* noData = control<QLabel>(QStringLiteral("lblNoData"));
    noData->setAlignment(Qt::AlignCenter);
    // Hidden here; the graph view is handed this label along with the frame.
    noData->hide();
    auto* status = control<QLabel>(QStringLiteral("lblUsageStatus"));
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = status->font();
    bold.setBold(true);
    status->setFont(bold);
    // ShowMonthTotal starts from this size on every call, so a total shrunk to fit grows back when
    // a shorter text comes.
    m_totalPointSize = bold.pointSizeF();
    // These checks come before the signals are connected below, so they neither redraw the graph
    // nor mark any key as touched.
    m_optByDay->setChecked(true);
    // The form's own defaults, which a stored value that cannot be read leaves in place.
    m_chkSchedule->setChecked(true);
    m_chkServiceStatusSurvey->setChecked(true);
    m_graph = new UsageGraphView(graph, noData, m_tmrHideToolTip);
    // Moving off the bars onto the window or the last-update line hides the tip at once.
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(control<QLabel>(QStringLiteral("lblLastUpdated"))),
                       m_fraBigPondUsage}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }

    // Shown again only by setTrayAvailable(false).
    m_cmdExit->hide();
    m_txtPassword->setEchoMode(QLineEdit::Password);

    connect(m_cmdTestSpeed, &QPushButton::clicked, this, [this] { cmdTestSpeed_Click(); });
    connect(m_cmdProfile, &QPushButton::clicked, this, [this] { cmdProfile_Click(); });
    connect(m_cmdResults, &QPushButton::clicked, this, [this] { cmdResults_Click(); });
    connect(m_cmdOptions, &QPushButton::clicked, this, [this] { cmdOptions_Click(); });
    connect(m_cmdExit, &QPushButton::clicked, this, [this] { emit exitRequested(); });
    // The key is marked first, then the change handler runs; both do nothing while m_loading is
    // set.
    connect(m_txtBrondelId, &QLineEdit::textChanged, this, [this] {
        touched(settings::BrondelId.keyName());
        txtBrondelId_Change();
    });
    connect(m_txtRegularity, &QLineEdit::textChanged, this, [this] {
        touched(settings::TestingRegularity.keyName());
        txtRegularity_Change();
    });
    connect(m_txtUsername, &QLineEdit::textChanged, this, [this] { touched(settings::Username.keyName()); });
    connect(m_txtPassword, &QLineEdit::textChanged, this, [this] { touched(settings::Password.keyName()); });
    connect(m_chkSchedule, &QCheckBox::stateChanged, this,
            [this] { touched(settings::ScheduleTesting.keyName()); });
    connect(m_chkServiceStatusSurvey, &QCheckBox::stateChanged, this,
            [this] { touched(settings::ServiceStatusSurvey.keyName()); });
    // Also fires while the settings load, so a stored tick opens the usage frame and sets the
    // taller height.
    connect(m_chkMonitorUsage, &QCheckBox::stateChanged, this, [this] {
        touched(settings::MonitorUsage.keyName());
        chkMonitorUsage_Click();
    });
    for (QCheckBox* box : {m_chkSchedule, m_chkServiceStatusSurvey, m_chkMonitorUsage})
        keepTwoStatesOnClick(box);
    // The two options are exclusive, so any switch between them changes both stored values and
    // both keys are marked.
    connect(m_optByMonth, &QRadioButton::toggled, this, [this] {
        touched(settings::ByMonth.keyName());
        touched(settings::ByDay.keyName());
    });
    // Choosing a period (also from code, also at load) redraws the graph.
    for (QRadioButton* option : {m_optByMonth, m_optByDay})
        connect(option, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                optPeriod_Click();
        });
    connect(m_cmdUpdateUsageStats, &QPushButton::clicked, this, [this] { cmdUpdateUsageStats_Click(); });
    for (QLineEdit* box : {m_txtBrondelId, m_txtRegularity})
        box->installEventFilter(this);

    // All timers run from the window's creation; the load step sets their intervals.
    m_tmrTestSpeed.setInterval(60000);
    m_tmrServiceStatusSurvey.setInterval(60000);
    m_tmrMonitorUsage.setInterval(60000);
    m_tmrHideToolTip.setInterval(1500);
    connect(&m_tmrTestSpeed, &QTimer::timeout, this, [this] { tmrTestSpeed_Timer(); });
    connect(&m_tmrServiceStatusSurvey, &QTimer::timeout, this, [this] { tmrServiceStatusSurvey_Timer(); });
    connect(&m_tmrMonitorUsage, &QTimer::timeout, this, [this] { tmrMonitorUsage_Timer(); });
    // Stopping on the first timeout makes each start give a single timeout 1.5 s later.
    connect(&m_tmrHideToolTip, &QTimer::timeout, this, [this] {
        m_tmrHideToolTip.stop();
        m_graph->hideToolTip();
    });
    for (QTimer* timer : {&m_tmrTestSpeed, &m_tmrServiceStatusSurvey, &m_tmrMonitorUsage, &m_tmrHideToolTip})
        timer->start();

    // Every state change of the survey request is logged as a number.
    connect(m_inetServiceStatus, &Inet::StateChanged, this, [this](int state) {
        m_services.WriteLog(QStringLiteral("Service Status: ") + QString::number(state));
    });
    connect(&m_speedTest, &frmSpeedTest::runStateChanged, this, &frmBrondel::setRunState);
    // A hidden window stays hidden; only a visible one is brought to the front.
    connect(&m_speedTest, &frmSpeedTest::mainWindowFocusRequested, this, [this] {
        if (isVisible()) {
            raise();
            activateWindow();
        }
    });

    // Starts at the short height; Form_Load's ShowUsageFrame grows it if usage monitoring is
    // ticked.
    setWindowHeight(HeightWithoutUsage);
}

frmBrondel::~frmBrondel() = default;

// The steps are ordered by what they read. The graph, total and last-update line need m_figures
// from LoadStatistics, and the frame and page buttons need the controls LoadUserSettings fills.
// The day graph is drawn before the settings pick a period; a stored month choice toggles its
// option, which redraws the month graph.
void frmBrondel::Form_Load()
{
    m_services.run(QStringLiteral("Form_Load"), [this] {
        // While set, the Id and regularity change handlers return at once, so loading neither
        // clears test resources nor moves the next scheduled test, and touched marks no key.
        m_loading = true;
        LoadStatistics();
        DisplayDayGraph();
        ShowMonthTotal();
        ShowLastUpdated();
        LoadUserSettings();
        ShowUsageFrame();
        UpdatePageButtons();
        m_tmrMonitorUsage.setInterval(60000);
        m_tmrMonitorUsage.start();
        m_tmrServiceStatusSurvey.setInterval(60000);
        m_tmrTestSpeed.setInterval(62000);
        m_tmrTestSpeed.start();
    });
    // Whatever failed above, the Id box and the regularity box count edits from now on.
    m_loading = false;
}

void frmBrondel::LoadUserSettings()
{
    SettingsStore& store = *m_services.settings;
    m_saved.clear();
    m_changed.clear();
    // Each control is loaded on its own: one value that cannot be converted leaves
    // that control alone (and its stored value unwritten) but not the others.
    const auto load = [&](const QString& key, const std::function<QString()>& read) {
        try {
            m_saved.insert(key, Saved{read(), true});
        } catch (const RuntimeError& e) {
            m_saved.insert(key, Saved{QString(), false});
            m_services.ReportError(QStringLiteral("LoadUserSettings"), e.number(), e.description());
        }
    };
    load(settings::MonitorUsage.keyName(), [&] {
        setCheckValue(m_chkMonitorUsage, store.get(settings::MonitorUsage));
        // The baseline is taken through settingText, so it has the same form the save will compare
        // against.
        return settingText(settings::MonitorUsage.keyName());
    });
    load(settings::ScheduleTesting.keyName(), [&] {
        setCheckValue(m_chkSchedule, store.get(settings::ScheduleTesting));
        return settingText(settings::ScheduleTesting.keyName());
    });
    load(settings::ServiceStatusSurvey.keyName(), [&] {
        setCheckValue(m_chkServiceStatusSurvey, store.get(settings::ServiceStatusSurvey));
        return settingText(settings::ServiceStatusSurvey.keyName());
    });
    load(settings::BrondelId.keyName(), [&] {
        m_txtBrondelId->setText(store.get(settings::BrondelId));
        return m_txtBrondelId->text();
    });
    load(settings::TestingRegularity.keyName(), [&] {
        m_txtRegularity->setText(store.get(settings::TestingRegularity));
        return m_txtRegularity->text();
    });
    load(settings::Password.keyName(), [&] {
        m_txtPassword->setText(store.get(settings::Password));
        return m_txtPassword->text();
    });
    // A password stored in the clear by an older version is protected by the next save.
    if (m_saved.value(settings::Password.keyName()).loaded && store.isStoredInClear(settings::Password))
        m_saved[settings::Password.keyName()].rewrite = true;
    load(settings::Username.keyName(), [&] {
        m_txtUsername->setText(store.get(settings::Username));
        return m_txtUsername->text();
    });
    // Captured by both lambdas, so the ByDay step can see the ByMonth value.
    bool byMonth = false;
    load(settings::ByMonth.keyName(), [&] {
        byMonth = store.get(settings::ByMonth);
        return FromBoolean(byMonth);
    });
    // Cases: ByDay true checks the day option; ByDay false with ByMonth true checks month; both
    // false leaves the constructor's day default.
    load(settings::ByDay.keyName(), [&] {
        const bool byDay = store.get(settings::ByDay);
        // The later of the two wins, as when the buttons are set one after the other.
        if (byDay)
            m_optByDay->setChecked(true);
        else if (byMonth)
            m_optByMonth->setChecked(true);
        return FromBoolean(byDay);
    });
    // If ByDay failed to load, a stored ByMonth of true still selects the month option.
    if (!m_saved.value(settings::ByDay.keyName()).loaded && byMonth)
        m_optByMonth->setChecked(true);
    // Cleared again so the values set above never count as user edits, whether or not the caller
    // set m_loading.
    m_changed.clear();
}

// Check boxes give the number from checkValue, and the options give FromBoolean text. Any key not
// matched above, ByDay included, yields the day option's state.
QString frmBrondel::settingText(const QString& key) const
{
    if (key == settings::MonitorUsage.keyName())
        return QString::number(checkValue(m_chkMonitorUsage));
    if (key == settings::ScheduleTesting.keyName())
        return QString::number(checkValue(m_chkSchedule));
    if (key == settings::ServiceStatusSurvey.keyName())
        return QString::number(checkValue(m_chkServiceStatusSurvey));
    if (key == settings::BrondelId.keyName())
        return m_txtBrondelId->text();
    if (key == settings::TestingRegularity.keyName())
        return m_txtRegularity->text();
    if (key == settings::Password.keyName())
        return m_txtPassword->text();
    if (key == settings::Username.keyName())
        return m_txtUsername->text();
    if (key == settings::ByMonth.keyName())
        return FromBoolean(m_optByMonth->isChecked());
    return FromBoolean(m_optByDay->isChecked());
}

void frmBrondel::touched(const QString& key)
{
    // A set, so repeated edits of one control leave a single entry.
    if (!m_loading)
        m_changed.insert(key);
}

bool frmBrondel::SaveUserSettings()
{
    // Returns what run returns for the wrapped write; errors from WriteSettings are handled by
    // run, not here.
    return m_services.run(QStringLiteral("SaveUserSettings"), [this] { writeChangedSettings(); });
}

void frmBrondel::writeChangedSettings()
{
    QList<SettingChange> changes;
    QHash<QString, QString> written;
    for (const QString& key : savedKeys()) {
        const Saved saved = m_saved.value(key);
        const QString text = settingText(key);
        // A value never loaded is written only once the user has set the control.
        if (!saved.loaded && !m_changed.contains(key))
            continue;
        // A loaded value whose text is unchanged is skipped unless flagged for rewrite. For
        // example, an Id loaded as "abc" and still "abc" is not written.
        if (saved.loaded && saved.text == text && !saved.rewrite)
            continue;
        // Only the password is stored through protectedText; written keeps the clear text, so
        // later comparisons are against what the box shows.
        const QString stored =
            key == settings::Password.keyName() ? SettingsStore::protectedText(text) : text;
        changes.append({QStringLiteral("UI"), key, stored});
        written.insert(key, text);
    }
    // Nothing differs, so WriteSettings is not called at all.
    if (changes.isEmpty())
        return;
    m_services.settings->WriteSettings(changes);
    // Baselines move only after WriteSettings returns. If it throws, m_saved keeps the old texts
    // and the next save tries the same keys again.
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        m_saved.insert(it.key(), Saved{it.value(), true});
}

void frmBrondel::UpdatePageButtons()
{
    // Tests the untrimmed text, so a blank-only Id still enables both buttons; cmdResults_Click
    // rechecks with trimmed text.
    const bool haveId = !m_txtBrondelId->text().isEmpty();
    m_cmdProfile->setEnabled(haveId);
    m_cmdResults->setEnabled(haveId);
}

void frmBrondel::ShowUsageFrame()
{
    const bool on = ticked(m_chkMonitorUsage);
    m_fraBigPondUsage->setVisible(on);
    setWindowHeight(on ? HeightWithUsage : HeightWithoutUsage);
}

void frmBrondel::chkMonitorUsage_Click()
{
    ShowUsageFrame();
}

void frmBrondel::setWindowHeight(int twips)
{
    // Stored first because Form_Resize places the buttons from m_heightTwips, not from the
    // widget's size.
    m_heightTwips = twips;
    const TwipsLayout t(this);
    // The 450 twips match the Exit button sitting 450 below the other buttons in the table, giving
    // it a row when there is no tray.
    const int extra = m_trayAvailable ? 0 : 450;
    setFixedSize(t.x(ClientWidth), t.y(twips - NonClientHeight + extra));
    Form_Resize();
}

void frmBrondel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void frmBrondel::Form_Resize()
{
    try {
        const TwipsLayout t(this);
        // Each button's top is the window's height less 600 less its own height.
        for (QPushButton* button : {m_cmdProfile, m_cmdResults, m_cmdTestSpeed, m_cmdOptions})
            button->move(button->x(), t.y(m_heightTwips - 600 - 375));
        m_cmdExit->move(m_cmdExit->x(), t.y(m_heightTwips - 600 - 375 + 450));
    } catch (...) {
        // placing the buttons never fails towards the user
    }
}

void frmBrondel::setTrayAvailable(bool available)
{
    // Exit and the minimise button appear only without a tray. Re-applying the current height adds
    // or drops the extra row for Exit.
    m_trayAvailable = available;
    m_cmdExit->setVisible(!available);
    setWindowFlag(Qt::WindowMinimizeButtonHint, !available);
    setWindowHeight(m_heightTwips);
}

void frmBrondel::trayAppeared()
{
    setTrayAvailable(true);
    // A minimised window is hidden instead, since the tray can now bring it back.
    if (isMinimized())
        hide();
}

QString frmBrondel::brondelId() const
{
    return m_txtBrondelId->text();
}

// ---------------------------------------------------------------- the test button

void frmBrondel::cmdTestSpeed_Click()
{
    m_services.run(QStringLiteral("cmdTestSpeed_Click"), [this] {
        // The one button both starts and cancels a run; during Cancelling a click does nothing.
        if (m_speedTest.runState() == RunState::Running) {
            m_speedTest.Cancel();
            return;
        }
        if (m_speedTest.runState() == RunState::Cancelling)
            return;
        // Settings are saved before the run, so the run and any other process read the Id and
        // options the user has just typed.
        SaveUserSettings();
        // Without an Id there is nothing to test: the profile page is where the user gets one.
        if (m_txtBrondelId->text().trimmed().isEmpty()) {
            openPage(ProfilePath, ProfileFailure, QString());
            return;
        }
        // mainWindowVisible is a callback, so the speed test reads the window's visibility when it
        // needs it, not as it was at the click.
        emit runStarting(isVisible());
        RunRequest request;
        request.mainWindowVisible = [this] { return isVisible(); };
        m_speedTest.RunUploadSpeedTest(request);
    });
}

void frmBrondel::setRunState(RunState state)
{
    // Running keeps only the test button active, as Cancel; Cancelling disables even that until
    // the run reports Idle.
    switch (state) {
    case RunState::Running:
        DisableButtons();
        break;
    case RunState::Cancelling:
        m_cmdTestSpeed->setEnabled(false);
        m_cmdTestSpeed->setText(QStringLiteral("Wait..."));
        break;
    case RunState::Idle:
        EnableButtons();
        break;
    }
}

void frmBrondel::DisableButtons()
{
    m_services.run(QStringLiteral("DisableButtons"), [this] {
        m_cmdTestSpeed->setEnabled(true);
        m_cmdTestSpeed->setText(QStringLiteral("&Cancel"));
        for (QPushButton* button : {m_cmdProfile, m_cmdResults, m_cmdUpdateUsageStats, m_cmdOptions})
            button->setEnabled(false);
        // Stopping the usage and test timers keeps a scheduled test or a usage fetch from starting
        // while a run is going on.
        m_tmrMonitorUsage.stop();
        m_tmrTestSpeed.stop();
    });
}

void frmBrondel::EnableButtons()
{
    m_services.run(QStringLiteral("EnableButtons"), [this] {
        m_cmdTestSpeed->setEnabled(true);
        m_cmdTestSpeed->setText(QStringLiteral("&Test Speed"));
        for (QPushButton* button : {m_cmdProfile, m_cmdResults, m_cmdUpdateUsageStats, m_cmdOptions})
            button->setEnabled(true);
        // Restarting the timers begins a full interval again from now.
        m_tmrMonitorUsage.start();
        m_tmrTestSpeed.start();
    });
}

// ---------------------------------------------------------------- pages

void frmBrondel::openPage(const QString& path, const QString& failureText, const QString& id)
{
    // Builds host, then path, then id. Any answer but Yes ends the loop, so a failed open is
    // reported each time and retried only on request.
    for (;;) {
        if (m_services.browser->open(m_services.ServiceHost() + path + id))
            return;
        const MsgAnswer retry =
            m_services.MsgBox(failureText + QStringLiteral("31, No program is set up to open web pages.") +
                                  QStringLiteral("\r\n\r\nWould you like to retry this operation?"),
                              MsgButtons::YesNo, MsgIcon::Exclamation);
        if (retry != MsgAnswer::Yes)
            return;
    }
}

void frmBrondel::cmdProfile_Click()
{
    // The Id goes out as typed, blanks included, and may be empty.
    openPage(ProfilePath, ProfileFailure, m_txtBrondelId->text());
}

void frmBrondel::cmdResults_Click()
{
    if (m_txtBrondelId->text().trimmed().isEmpty())
        return;
    openPage(ResultsPath, ResultsFailure, m_txtBrondelId->text());
}

void frmBrondel::lblHelp_Click()
{
    openPage(HelpPath, HelpFailure, m_txtBrondelId->text());
}

void frmBrondel::cmdOptions_Click()
{
    emit optionsRequested();
}

// ---------------------------------------------------------------- the Id and the schedule boxes

void frmBrondel::txtBrondelId_Change()
{
    if (m_loading)
        return;
    // If updating the buttons fails, the rest is skipped and the test resources stay.
    if (!m_services.run(QStringLiteral("txtBrondelId_Change"), [this] { UpdatePageButtons(); }))
        return;
    // The saved test sites and hash belong to the Id: the next run fetches them anew.
    frmSpeedTest::DeleteTestResources();
    try {
        // Called outside run so that its RuntimeError lands in the catch below. It writes every
        // changed key, not only the Id.
        writeChangedSettings();
    } catch (const RuntimeError& e) {
        // Saved at every keystroke: a failure here is only logged; the save at the
        // end of the program reports it.
        m_services.WriteLog(QStringLiteral("The Brondel Id could not be saved: ") + e.description());
    }
}

void frmBrondel::txtBrondelId_LostFocus()
{
    const QString trimmed = trimBlanks(m_txtBrondelId->text());
    if (trimmed != m_txtBrondelId->text())
        m_txtBrondelId->setText(trimmed);
}

void frmBrondel::txtRegularity_Change()
{
    if (m_loading)
        return;
    m_services.run(QStringLiteral("txtRegularity_Change"), [this] {
        // Stores a test time one minute from now and ticks scheduling; the tick marks
        // ScheduleTesting through the check box's stateChanged.
        m_services.settings->set(settings::AutomaticTest, m_services.clock->now().addSecs(60));
        setCheckValue(m_chkSchedule, 1);
    });
}

void frmBrondel::txtRegularity_LostFocus()
{
    m_services.run(QStringLiteral("txtRegularity_LostFocus"), [this] {
        switch (regularity::CheckText(m_txtRegularity->text())) {
        case regularity::Check::Fine:
            return;
        case regularity::Check::NotNumeric:
            // Focus goes back to the box before the message, so the user returns to fix it.
            m_txtRegularity->setFocus(Qt::OtherFocusReason);
            m_services.MsgBox(
                QStringLiteral("Number of times the test is to be run each day must be numeric."),
                MsgButtons::OK, MsgIcon::Information);
            return;
        case regularity::Check::OutOfRange:
            // The replacement raises textChanged and so runs txtRegularity_Change again.
            m_txtRegularity->setText(QStringLiteral("48"));
            m_services.MsgBox(QStringLiteral("The test cannot be run more than 48 times per day."),
                              MsgButtons::OK, MsgIcon::Information);
            return;
        }
    });
}

// ---------------------------------------------------------------- timers

void frmBrondel::tmrTestSpeed_Timer()
{
    m_services.run(QStringLiteral("tmrTestSpeed_Timer"), [this] {
        // TestScheduleTick decides from the stored settings, the clock, the regularity text and
        // the schedule tick; when it returns false, nothing starts.
        if (!TestScheduleTick(*m_services.settings, m_services.clock->now(), m_txtRegularity->text(),
                              ticked(m_chkSchedule)))
            return;
        RunRequest request;
        request.scheduled = true;
        request.mainWindowVisible = [this] { return isVisible(); };
        // A scheduled run does not pass through the button, so the buttons and timers are switched
        // here before the run starts.
        DisableButtons();
        m_speedTest.RunUploadSpeedTest(request);
    });
}

void frmBrondel::tmrServiceStatusSurvey_Timer()
{
    m_services.run(QStringLiteral("tmrServiceStatusSurvey_Timer"), [this] {
        if (!SurveyTick(*m_services.settings, m_services.clock->now(), ticked(m_chkServiceStatusSurvey),
                        m_txtBrondelId->text()))
            return;
        ConfigureInet(*m_inetServiceStatus, *m_services.options, false);
        // The request URL carries the Id as typed; each state change of the request is logged by
        // the handler connected in the constructor.
        m_inetServiceStatus->Execute(m_services.ServiceHost() +
                                         QStringLiteral("/velkor/Qorvane/API/ServiceStatus.asp?Id=") +
                                         m_txtBrondelId->text(),
                                     QStringLiteral("GET"));
    });
}

void frmBrondel::tmrMonitorUsage_Timer()
{
    bool due = false;
    m_services.run(QStringLiteral("tmrMonitorUsage_Timer"), [&] {
        // due is set only when UsageTick returns, so a tick that fails inside run leaves it false
        // and nothing is fetched.
        due = UsageTick(*m_services.settings, m_services.clock->now(), ticked(m_chkMonitorUsage));
    });
    // The fields are not checked here: a due update goes out as they stand.
    if (due)
        m_usage->GetUsageStatistics(m_txtUsername->text(), m_txtPassword->text());
}

// ---------------------------------------------------------------- the usage frame

void frmBrondel::cmdUpdateUsageStats_Click()
{
    // A click demands both fields, unlike the timer path, which sends them even when empty.
    if (m_txtUsername->text().isEmpty() || m_txtPassword->text().isEmpty()) {
        m_services.MsgBox(QStringLiteral("You must enter your Telstra Bigpond username and password.\r\n\r\n"
                                         "Use the same format as you would when logging onto the Usage Stats web "
                                         "page."),
                          MsgButtons::OK, MsgIcon::Information);
        return;
    }
    m_usage->GetUsageStatistics(m_txtUsername->text(), m_txtPassword->text());
}

void frmBrondel::optPeriod_Click()
{
    // Reads the option's state rather than which button toggled, so it always draws the one that
    // is checked.
    if (m_optByMonth->isChecked())
        DisplayMonthGraph();
    else
        DisplayDayGraph();
}

bool frmBrondel::byDay() const
{
    return m_optByDay->isChecked();
}

bool frmBrondel::byMonth() const
{
    return m_optByMonth->isChecked();
}

void frmBrondel::DisplayDayGraph()
{
    drawGraph(brondel::DisplayDayGraph(m_figures, m_graph->frame()));
}

void frmBrondel::DisplayMonthGraph()
{
    drawGraph(brondel::DisplayMonthGraph(m_figures, m_graph->frame()));
}

void frmBrondel::drawGraph(const GraphModel& model)
{
    // The view is updated first; errors collected while building the model are reported
    // afterwards, one by one, under their own procedure names.
    m_graph->apply(model);
    for (const GraphError& e : model.errors)
        m_services.ReportError(e.procedure, e.error.number(), e.error.description());
}

void frmBrondel::ShowMonthTotal()
{
    auto* total = control<QLabel>(QStringLiteral("lblUsageStatus"));
    const QString text = brondel::ShowMonthTotal(m_figures);
    // The line was laid out for a smaller font: a total that would be cut off is
    // written smaller instead.
    QFont font = total->font();
    font.setPointSizeF(m_totalPointSize);
    // Steps down half a point until the text fits or the size reaches 6. Starting at 9 with a
    // total too wide even at 6.5, it goes to 6.0 and stops there, so the text may still be cut
    // off.
    while (QFontMetrics(font).horizontalAdvance(text) > total->width() && font.pointSizeF() > 6)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    total->setFont(font);
    total->setText(text);
}

void frmBrondel::ShowLastUpdated()
{
    control<QLabel>(QStringLiteral("lblLastUpdated"))->setText(brondel::ShowLastUpdated(m_figures));
}

void frmBrondel::LoadStatistics()
{
    // Reads into m_figures, keeping whatever part could be read before any failure.
    const StatisticsLoad load = brondel::LoadStatistics(paths::appFile(QStringLiteral("Stats.txt")), m_figures);
    // A damaged history keeps what could be read; the log tells where it stopped.
    if (load.outcome == StatisticsLoad::Outcome::BadLine)
        m_services.WriteLog(QStringLiteral("Stats.txt could not be read past line ") + QString::number(load.line));
    else if (load.outcome == StatisticsLoad::Outcome::Unreadable || load.outcome == StatisticsLoad::Outcome::Oversized)
        m_services.WriteLog(QStringLiteral("Stats.txt could not be read"));
}

void frmBrondel::SaveStatistics()
{
    const QString path = paths::appFile(QStringLiteral("Stats.txt"));
    // brondel-cli may have stored a later update while this program ran: that one stays.
    UsageFigures stored;
    brondel::LoadStatistics(path, stored);
    const auto isDate = [](const Variant& v) { return v.type() == Variant::Type::Date; };
    // Only when both updates are dates is anything kept; equal dates, or either side missing a
    // date, let this program's figures overwrite the file.
    if (isDate(stored.gvarLastUpdated) && isDate(m_figures.gvarLastUpdated) &&
        stored.gvarLastUpdated.date() > m_figures.gvarLastUpdated.date()) {
        m_services.WriteLog(QStringLiteral("Stats.txt holds a later usage update; kept"));
        return;
    }
    try {
        brondel::SaveStatistics(path, m_figures);
    } catch (const RuntimeError& e) {
        // Shutdown goes on without a box; the log keeps the reason.
        m_services.WriteLog(e.description());
        // Rethrown after logging so the caller still sees the save fail.
        throw;
    }
}

// ---------------------------------------------------------------- closing

void frmBrondel::msgHook_QueryEndSession()
{
    // Marks the shutdown so the close that follows is accepted and not turned into a hide.
    m_closingDown = true;
    SaveUserSettings();
}

void frmBrondel::closeEvent(QCloseEvent* event)
{
    if (!m_closingDown) {
        // Closing only hides the window; the program goes on in the tray. Without a
        // tray it must stay reachable, so it is minimised instead.
        event->ignore();
        if (m_trayAvailable)
            hide();
        else
            showMinimized();
        return;
    }
    // Usually writes nothing after a session-end save, since only keys changed since then differ
    // from their baselines.
    SaveUserSettings();
    event->accept();
}

bool frmBrondel::eventFilter(QObject* watched, QEvent* event)
{
    // Any mouse movement outside the help mark hides the tip at once; the event still passes on.
    if (event->type() == QEvent::MouseMove && watched != m_lblHelp) {
        m_graph->hideToolTip();
        return QWidget::eventFilter(watched, event);
    }
    if (watched == m_lblHelp && event->type() == QEvent::MouseButtonRelease) {
        lblHelp_Click();
        // Consumed, so the label does not also handle the release.
        return true;
    }
    if (event->type() == QEvent::FocusOut) {
        // Only a move inside this window counts as leaving the box.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // ActiveWindowFocusReason means another window took activation, and PopupFocusReason means
        // a popup opened; neither trims or checks the box.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (watched == m_txtBrondelId)
                txtBrondelId_LostFocus();
            else if (watched == m_txtRegularity)
                txtRegularity_LostFocus();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace brondel
