/*
 * Builds the options dialog from a control table, sets the proxy frame so that its check box sits
 * on the border, and widens the layout when text is wider than the design allows. The constructor
 * loads the settings once; after that the OptionsPort getters read the controls themselves. An
 * event filter on the three edit fields runs a field check when focus moves to another control in
 * the window. Close runs the same checks again, writes all five settings in one call and hides the
 * dialog. The proxy check box decides both which fields are enabled and whether any check
 * complains.
 */
#include "frmOptions.h"

#include "core/Formats.h"
#include "core/General.h"
#include "core/Services.h"
#include "core/Settings.h"
#include "platform/gui/TaskbarHint.h"
#include "widgets/CheckBoxValue.h"
#include "widgets/Twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace brondel {

namespace {
// A stored value the box cannot take shows the default (Close then stores that).
int storedValue(SettingsStore& store, const CheckBoxSetting& s)
{
    // Only RuntimeError falls back to the default; any other exception from the store still leaves
    // this function.
    try {
        return store.get(s);
    } catch (const RuntimeError&) {
        return ToCheckBoxValue(s.defaultValue());
    }
}
} // namespace

const QList<ControlSpec>& frmOptions::controlTable()
{
    using K = ControlKind;
    static const QList<ControlSpec> table{
        {QStringLiteral("chkUseAProxyServer"), K::CheckBox, QStringLiteral("&Use a proxy server"), 240, 120, 0, 0, 0},
        {QStringLiteral("fraProxy"), K::Frame, QString(), 120, 120, 4335, 1455},
        {QStringLiteral("lblProxyServer"), K::Label, QStringLiteral("Pro&xy:"), 120, 330, 0, 0, -1,
         QStringLiteral("fraProxy")},
        {QStringLiteral("txtProxyServer"), K::TextBox, QString(), 1200, 330, 2895, 0, 1, QStringLiteral("fraProxy")},
        {QStringLiteral("lblHTTPPort"), K::Label, QStringLiteral("&HTTP Port:"), 120, 720, 0, 0, -1,
         QStringLiteral("fraProxy")},
        {QStringLiteral("txtHTTPPort"), K::TextBox, QString(), 1200, 720, 735, 0, 2, QStringLiteral("fraProxy")},
        {QStringLiteral("lblHTTPPortHint"), K::Label, QStringLiteral("(normally 80, 8080 or 8008)"), 2055, 720, 0, 0,
         -1, QStringLiteral("fraProxy")},
        {QStringLiteral("lblHTTPSPort"), K::Label, QStringLiteral("&HTTPS Port:"), 120, 1080, 0, 0, -1,
         QStringLiteral("fraProxy")},
        {QStringLiteral("txtHTTPSPort"), K::TextBox, QString(), 1200, 1080, 735, 0, 3, QStringLiteral("fraProxy")},
        {QStringLiteral("lblHTTPSPortHint"), K::Label, QStringLiteral("(normally 443)"), 2055, 1080, 0, 0, -1,
         QStringLiteral("fraProxy")},
        {QStringLiteral("chkAnimateSysTray"), K::CheckBox,
         QStringLiteral("&Animate the system tray icon when running a test."), 120, 1680, 0, 0, 4},
        {QStringLiteral("cmdClose"), K::Button, QStringLiteral("Close"), 3360, 2040, 1095, 330, 5},
    };
    return table;
}

frmOptions::frmOptions(const Services& services, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_services(services)
{
    setWindowTitle(QStringLiteral("Options"));
    keepOutOfTaskbar(this);
    const TwipsLayout t(this);
    m_controls = buildForm(this, controlTable());
    m_chkUseAProxyServer = m_controls.get<QCheckBox>(QStringLiteral("chkUseAProxyServer"));
    m_fraProxy = m_controls.get<QGroupBox>(QStringLiteral("fraProxy"));
    m_txtProxyServer = m_controls.get<QLineEdit>(QStringLiteral("txtProxyServer"));
    m_txtHTTPPort = m_controls.get<QLineEdit>(QStringLiteral("txtHTTPPort"));
    m_txtHTTPSPort = m_controls.get<QLineEdit>(QStringLiteral("txtHTTPSPort"));
    m_chkAnimateSysTray = m_controls.get<QCheckBox>(QStringLiteral("chkAnimateSysTray"));
    m_cmdClose = m_controls.get<QPushButton>(QStringLiteral("cmdClose"));

    // The check box sits at the frame's top left corner and serves as its title, so
    // the frame's border is drawn through the middle of the check box.
    m_chkUseAProxyServer->setAutoFillBackground(true);
    // raise keeps the check box stacked above the overlapping frame, and its filled background
    // covers the border line under it.
    m_chkUseAProxyServer->raise();
    // Half the check box height, in whole pixels: a box 17 pixels high gives 8, so the frame moves
    // down 8 and loses 8 of its height, and each of its children moves up 8 to stay where it was
    // on screen.
    const int frameDrop = m_chkUseAProxyServer->height() / 2;
    m_fraProxy->setGeometry(m_fraProxy->x(), m_fraProxy->y() + frameDrop, m_fraProxy->width(),
                            m_fraProxy->height() - frameDrop);
    for (QWidget* w : m_fraProxy->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->move(w->x(), w->y() - frameDrop);

    // Labels sit left of their boxes, hints to the right, each centred on its box.
    const auto label = [this](const char* name) { return m_controls.get<QLabel>(QString::fromLatin1(name)); };
    for (auto [l, box] : {std::pair{label("lblProxyServer"), m_txtProxyServer},
                          std::pair{label("lblHTTPPort"), m_txtHTTPPort},
                          std::pair{label("lblHTTPSPort"), m_txtHTTPSPort}}) {
        l->setBuddy(box);
        // A centring example: a box 20 pixels high and a label 14 high put the label 3 pixels
        // below the box's top.
        l->move(l->x(), box->y() + (box->height() - l->height()) / 2);
    }
    // Each hint starts 120 twips past the right edge of its box.
    for (auto [hint, box] : {std::pair{label("lblHTTPPortHint"), m_txtHTTPPort},
                             std::pair{label("lblHTTPSPortHint"), m_txtHTTPSPort}})
        hint->move(box->geometry().right() + t.x(120), box->y() + (box->height() - hint->height()) / 2);
    m_cmdClose->setDefault(true);

    // Wider text than the design allowed for (the user's font) widens the frame
    // and the window instead of being cut off; the Close button keeps to the right.
    int overflow = 0;
    // Hints are placed inside the frame, so their right edge plus the margin is measured against
    // the frame's width. The animation check box sits on the dialog and is measured against the
    // designed window width of 4530 twips. Overflow starts at 0, so the layout only grows: a frame
    // 300 wide and a hint ending at 290 with an 8-pixel margin give -2, and nothing changes.
    for (const QLabel* hint : {label("lblHTTPPortHint"), label("lblHTTPSPortHint")})
        overflow = std::max(overflow, hint->geometry().right() + t.x(120) - m_fraProxy->width());
    overflow = std::max(overflow, m_chkAnimateSysTray->geometry().right() + t.x(120) - t.x(4530));
    m_fraProxy->resize(m_fraProxy->width() + overflow, m_fraProxy->height());
    // Close moves right by the same amount, keeping its distance from the right edge.
    m_cmdClose->move(m_cmdClose->x() + overflow, m_cmdClose->y());
    setFixedSize(t.x(4530) + overflow, t.y(2460));

    // The rule follows the box however it changes, so that the fields always match it.
    connect(m_chkUseAProxyServer, &QCheckBox::stateChanged, this, [this] { ApplyEnablingRule(); });
    for (QCheckBox* box : {m_chkUseAProxyServer, m_chkAnimateSysTray})
        keepTwoStatesOnClick(box);
    connect(m_cmdClose, &QPushButton::clicked, this, [this] { cmdClose_Click(); });
    for (QLineEdit* box : {m_txtProxyServer, m_txtHTTPPort, m_txtHTTPSPort})
        box->installEventFilter(this);

    // Loading comes after the connections, so a change to the check box's state applies the
    // enabling rule as the box is set.
    LoadOptions();
}

bool frmOptions::useProxy() const
{
    return ticked(m_chkUseAProxyServer);
}

QString frmOptions::proxyServer() const
{
    return m_txtProxyServer->text();
}

QString frmOptions::httpPort() const
{
    return m_txtHTTPPort->text();
}

QString frmOptions::httpsPort() const
{
    return m_txtHTTPSPort->text();
}

bool frmOptions::animateSysTray() const
{
    return ticked(m_chkAnimateSysTray);
}

void frmOptions::LoadOptions()
{
    SettingsStore& store = *m_services.settings;
    setCheckValue(m_chkUseAProxyServer, storedValue(store, settings::UseAProxy));
    // The text keys are shown as the store gives them, without the fallback used for the check
    // boxes.
    m_txtProxyServer->setText(store.get(settings::Proxy));
    m_txtHTTPPort->setText(store.get(settings::HTTPPort));
    m_txtHTTPSPort->setText(store.get(settings::HTTPSPort));
    setCheckValue(m_chkAnimateSysTray, storedValue(store, settings::AnimateSystemTray));
    // This is called outright because setting a check box to the state it already has emits no
    // stateChanged.
    ApplyEnablingRule();
}

void frmOptions::SaveOptions()
{
    // Each failing field shows its own message in turn, because m_checking is reset after each
    // one; the focus ends on the last field that failed, which is the proxy server field when all
    // three fail.
    txtHTTPPort_LostFocus();
    txtHTTPSPort_LostFocus();
    txtProxyServer_LostFocus();

    m_services.settings->WriteSettings({
        changeOf(settings::UseAProxy, QString::number(checkValue(m_chkUseAProxyServer))),
        changeOf(settings::Proxy, m_txtProxyServer->text()),
        changeOf(settings::HTTPPort, m_txtHTTPPort->text()),
        changeOf(settings::HTTPSPort, m_txtHTTPSPort->text()),
        changeOf(settings::AnimateSystemTray, QString::number(checkValue(m_chkAnimateSysTray))),
    });
}

void frmOptions::cmdClose_Click()
{
    // The dialog hides whether or not the save inside run went through.
    m_services.run(QStringLiteral("cmdClose_Click"), [this] { SaveOptions(); });
    hide();
}

void frmOptions::ApplyEnablingRule()
{
    // Only the three edit fields follow the box; their labels and hints stay enabled.
    const bool on = ticked(m_chkUseAProxyServer);
    m_txtProxyServer->setEnabled(on);
    m_txtHTTPPort->setEnabled(on);
    m_txtHTTPSPort->setEnabled(on);
}

void frmOptions::txtHTTPPort_LostFocus()
{
    CheckField(m_txtHTTPPort, IsNumeric(m_txtHTTPPort->text()), QStringLiteral("The HTTP proxy port must be numeric."));
}

void frmOptions::txtHTTPSPort_LostFocus()
{
    CheckField(m_txtHTTPSPort, IsNumeric(m_txtHTTPSPort->text()),
               QStringLiteral("The HTTPS proxy port must be numeric."));
}

void frmOptions::txtProxyServer_LostFocus()
{
    CheckField(m_txtProxyServer, !m_txtProxyServer->text().trimmed().isEmpty(),
               QStringLiteral("The proxy server must be filled in."));
}

void frmOptions::CheckField(QLineEdit* field, bool valid, const QString& message)
{
    // Returns at once when a check is already under way, when the proxy is not in use, or when the
    // field passes. With the box unticked, an empty server field raises no message; with it
    // ticked, a server field of only spaces trims to empty and fails.
    if (m_checking || !ticked(m_chkUseAProxyServer) || valid)
        return;
    // Moving the focus here causes a focus-out on the field that had it, which would start that
    // field's own check; the flag turns that nested call away.
    m_checking = true;
    try {
        field->setFocus(Qt::OtherFocusReason);
        m_services.MsgBox(message, MsgButtons::OK, MsgIcon::Exclamation);
    } catch (...) {
        // A check must never get in the way of the user; its failure is ignored.
    }
    m_checking = false;
}

bool frmOptions::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        // Only a move inside this window counts as leaving the field; switching to
        // another window or opening a message box does not. Nor does a press of
        // Close: its own checks run, and a box shown now would swallow the click.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // When a FocusOut arrives, focusWidget already names the widget that is gaining focus.
        const bool toClose = QApplication::focusWidget() == m_cmdClose;
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !toClose) {
            if (watched == m_txtHTTPPort)
                txtHTTPPort_LostFocus();
            else if (watched == m_txtHTTPSPort)
                txtHTTPSPort_LostFocus();
            else if (watched == m_txtProxyServer)
                txtProxyServer_LostFocus();
        }
    }
    // The event is never consumed here, so the field loses its focus as usual.
    return QDialog::eventFilter(watched, event);
}

void frmOptions::keyPressEvent(QKeyEvent* event)
{
    // The dialog has no Cancel: Escape does not throw the edits away by hiding it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace brondel
