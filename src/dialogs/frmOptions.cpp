#include "frmOptions.h"

#include "Twips.h"
#include "core/General.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace brondel {

namespace {
const QString kSection = QStringLiteral("UI");
const QString kUseAProxy = QStringLiteral("Use A Proxy");
const QString kProxy = QStringLiteral("Proxy");
const QString kHTTPPort = QStringLiteral("HTTPPort");
const QString kHTTPSPort = QStringLiteral("HTTPSPort");
const QString kAnimate = QStringLiteral("Animate System Tray");

QString boxText(const QCheckBox* box)
{
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

frmOptions::frmOptions(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Options"));
    const TwipsLayout t(this);

    // The check box sits at the frame's top left corner and serves as its title, so
    // the frame's border is drawn through the middle of the check box.
    chkUseAProxyServer = new QCheckBox(QStringLiteral("&Use a proxy server"), this);
    chkUseAProxyServer->setAutoFillBackground(true);
    t.placeAt(chkUseAProxyServer, 240, 120);
    const int frameDrop = chkUseAProxyServer->height() / 2;

    fraProxy = new QGroupBox(this);
    fraProxy->setGeometry(t.x(120), t.y(120) + frameDrop, t.x(4335), t.y(1455) - frameDrop);
    // Places a control inside the frame by its twips position from the frame's corner.
    const auto inFrame = [&](QWidget* w, int left, int top, int width) {
        w->setGeometry(t.x(left), t.y(top) - frameDrop, t.x(width), w->sizeHint().height());
    };

    lblProxyServer = new QLabel(QStringLiteral("Pro&xy:"), fraProxy);
    txtProxyServer = new QLineEdit(fraProxy);
    inFrame(txtProxyServer, 1200, 330, 2895);
    lblProxyServer->setBuddy(txtProxyServer);

    lblHTTPPort = new QLabel(QStringLiteral("&HTTP Port:"), fraProxy);
    txtHTTPPort = new QLineEdit(fraProxy);
    inFrame(txtHTTPPort, 1200, 720, 735);
    lblHTTPPort->setBuddy(txtHTTPPort);
    lblHTTPPortHint = new QLabel(QStringLiteral("(normally 80, 8080 or 8008)"), fraProxy);

    lblHTTPSPort = new QLabel(QStringLiteral("&HTTPS Port:"), fraProxy);
    txtHTTPSPort = new QLineEdit(fraProxy);
    inFrame(txtHTTPSPort, 1200, 1080, 735);
    lblHTTPSPort->setBuddy(txtHTTPSPort);
    lblHTTPSPortHint = new QLabel(QStringLiteral("(normally 443)"), fraProxy);

    // Labels sit left of their boxes, hints to the right, each centred on its box.
    for (auto [label, box] : {std::pair{lblProxyServer, txtProxyServer}, std::pair{lblHTTPPort, txtHTTPPort},
                              std::pair{lblHTTPSPort, txtHTTPSPort}}) {
        label->adjustSize();
        label->move(t.x(120), box->y() + (box->height() - label->height()) / 2);
    }
    for (auto [hint, box] :
         {std::pair{lblHTTPPortHint, txtHTTPPort}, std::pair{lblHTTPSPortHint, txtHTTPSPort}}) {
        hint->adjustSize();
        hint->move(box->geometry().right() + t.x(120), box->y() + (box->height() - hint->height()) / 2);
    }

    chkUseAProxyServer->raise();

    chkAnimateSysTray =
        new QCheckBox(QStringLiteral("&Animate the system tray icon when running a test."), this);
    t.placeAt(chkAnimateSysTray, 120, 1680);

    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    t.place(cmdClose, 3360, 2040, 1095, 330);
    cmdClose->setDefault(true);

    // Wider text than the design allowed for (the user's font) widens the frame
    // and the window instead of being cut off; the Close button keeps to the right.
    int overflow = 0;
    for (const QLabel* hint : {lblHTTPPortHint, lblHTTPSPortHint})
        overflow = std::max(overflow, hint->geometry().right() + t.x(120) - fraProxy->width());
    overflow = std::max(overflow, chkAnimateSysTray->geometry().right() + t.x(120) - t.x(4530));
    fraProxy->resize(fraProxy->width() + overflow, fraProxy->height());
    cmdClose->move(cmdClose->x() + overflow, cmdClose->y());
    setFixedSize(t.x(4530) + overflow, t.y(2460));

    setTabOrder(chkUseAProxyServer, txtProxyServer);
    setTabOrder(txtProxyServer, txtHTTPPort);
    setTabOrder(txtHTTPPort, txtHTTPSPort);
    setTabOrder(txtHTTPSPort, chkAnimateSysTray);
    setTabOrder(chkAnimateSysTray, cmdClose);

    // The rule follows the box however it changes, so that the fields always match it.
    connect(chkUseAProxyServer, &QCheckBox::toggled, this, [this] { ApplyEnablingRule(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { cmdClose_Click(); });
    for (QLineEdit* box : {txtProxyServer, txtHTTPPort, txtHTTPSPort})
        box->installEventFilter(this);

    LoadOptions();
}

bool frmOptions::useProxy() const
{
    return chkUseAProxyServer->isChecked();
}

QString frmOptions::proxyServer() const
{
    return txtProxyServer->text();
}

QString frmOptions::httpPort() const
{
    return txtHTTPPort->text();
}

QString frmOptions::httpsPort() const
{
    return txtHTTPSPort->text();
}

bool frmOptions::animateSysTray() const
{
    return chkAnimateSysTray->isChecked();
}

void frmOptions::LoadOptions()
{
    chkUseAProxyServer->setChecked(ReadSetting(kSection, kUseAProxy, 0) == QLatin1String("1"));
    txtProxyServer->setText(ReadSetting(kSection, kProxy, QString()));
    txtHTTPPort->setText(ReadSetting(kSection, kHTTPPort, QString()));
    txtHTTPSPort->setText(ReadSetting(kSection, kHTTPSPort, QString()));
    chkAnimateSysTray->setChecked(ReadSetting(kSection, kAnimate, 1) == QLatin1String("1"));
    ApplyEnablingRule();
}

void frmOptions::SaveOptions()
{
    txtHTTPPort_LostFocus();
    txtHTTPSPort_LostFocus();
    txtProxyServer_LostFocus();

    WriteSetting(kSection, kUseAProxy, boxText(chkUseAProxyServer));
    WriteSetting(kSection, kProxy, txtProxyServer->text());
    WriteSetting(kSection, kHTTPPort, txtHTTPPort->text());
    WriteSetting(kSection, kHTTPSPort, txtHTTPSPort->text());
    WriteSetting(kSection, kAnimate, boxText(chkAnimateSysTray));
}

void frmOptions::cmdClose_Click()
{
    RunHandler(QStringLiteral("cmdClose_Click"), [this] {
        SaveOptions();
        hide();
    });
}

bool frmOptions::IsNumeric(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    bool ok = false;
    const double value = QLocale::system().toDouble(trimmed, &ok);
    return ok && std::isfinite(value);
}

void frmOptions::ApplyEnablingRule()
{
    const bool on = chkUseAProxyServer->isChecked();
    txtProxyServer->setEnabled(on);
    txtHTTPPort->setEnabled(on);
    txtHTTPSPort->setEnabled(on);
}

void frmOptions::txtHTTPPort_LostFocus()
{
    CheckField(txtHTTPPort, IsNumeric(txtHTTPPort->text()),
               QStringLiteral("The HTTP proxy port must be numeric."));
}

void frmOptions::txtHTTPSPort_LostFocus()
{
    CheckField(txtHTTPSPort, IsNumeric(txtHTTPSPort->text()),
               QStringLiteral("The HTTPS proxy port must be numeric."));
}

void frmOptions::txtProxyServer_LostFocus()
{
    CheckField(txtProxyServer, !txtProxyServer->text().trimmed().isEmpty(),
               QStringLiteral("The proxy server must be filled in."));
}

void frmOptions::CheckField(QLineEdit* field, bool valid, const QString& message)
{
    if (m_checking || !chkUseAProxyServer->isChecked() || valid)
        return;
    m_checking = true;
    try {
        field->setFocus(Qt::OtherFocusReason);
        MsgBox(message, MsgButtons::OK, MsgIcon::Exclamation);
    } catch (...) {
        // A check must never get in the way of the user; its failure is ignored.
    }
    m_checking = false;
}

bool frmOptions::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        // Only a move inside this window counts as leaving the field; switching to
        // another window or opening a message box does not.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (watched == txtHTTPPort)
                txtHTTPPort_LostFocus();
            else if (watched == txtHTTPSPort)
                txtHTTPSPort_LostFocus();
            else if (watched == txtProxyServer)
                txtProxyServer_LostFocus();
        }
    }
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
