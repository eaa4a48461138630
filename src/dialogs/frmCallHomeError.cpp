#include "frmCallHomeError.h"

#include "core/Services.h"
#include "platform/Inet.h"
#include "widgets/CancelKey.h"
#include "widgets/ModalRunner.h"
#include "platform/gui/TaskbarHint.h"
#include "widgets/Twips.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

namespace brondel {

const QList<ControlSpec>& frmCallHomeError::controlTable()
{
    using K = ControlKind;
    static const QList<ControlSpec> table{
        {QStringLiteral("Image1"), K::PictureBox, QString(), 120, 120, 480, 480},
        {QStringLiteral("Label1"), K::Label,
         QStringLiteral("The Brondel encounted a problem. To improve this product we would like to send the error "
                        "message to the Velkor web site so that we may fix it."),
         720, 120, 4815, 615},
        {QStringLiteral("Label3"), K::Label,
         QStringLiteral("Other than your Brondel Id and the error codes, no information will be sent to the Velkor "
                        "web site."),
         720, 840, 4815, 495},
        {QStringLiteral("Label2"), K::Label, QStringLiteral("The error information is:"), 720, 1395},
        {QStringLiteral("txtError"), K::MultiLineText, QString(), 720, 1635, 4800, 1020, 0},
        {QStringLiteral("cmdOK"), K::Button, QStringLiteral("OK"), 3000, 2760, 1215, 375, 1},
        {QStringLiteral("cmdCancel"), K::Button, QStringLiteral("Cancel"), 4320, 2760, 1215, 375, 2},
    };
    return table;
}

frmCallHomeError::frmCallHomeError(const Services& services, ModalRunner& runner, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_services(services),
      m_runner(runner)
{
    setWindowTitle(QStringLiteral("Call home warning"));
    keepOutOfTaskbar(this);
    const TwipsLayout t(this);
    m_controls = buildForm(this, controlTable());
    m_txtError = m_controls.get<QPlainTextEdit>(QStringLiteral("txtError"));
    m_cmdOK = m_controls.get<QPushButton>(QStringLiteral("cmdOK"));
    m_cmdCancel = m_controls.get<QPushButton>(QStringLiteral("cmdCancel"));
    m_cmdOK->setDefault(true);

    m_controls.get<QLabel>(QStringLiteral("Image1"))
        ->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(t.size(480, 480)));
    auto* label1 = m_controls.get<QLabel>(QStringLiteral("Label1"));
    auto* label3 = m_controls.get<QLabel>(QStringLiteral("Label3"));
    for (QLabel* label : {label1, label3}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    m_txtError->setReadOnly(true);
    m_txtError->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = m_txtError->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    m_txtError->setPalette(pal);

    resize(t.size(5640, 3210));
    fitWrappedLabel(this, label1);
    fitWrappedLabel(this, label3);

    m_inetErrorPost = new Inet(this);
    connect(m_inetErrorPost, &Inet::StateChanged, this,
            [this](int state) { m_services.WriteLog(QStringLiteral("Error Post: ") + QString::number(state)); });
    connect(m_cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(m_cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

frmCallHomeError::~frmCallHomeError() = default;

void frmCallHomeError::showError(const QString& procedureName, qint32 number, const QString& description)
{
    // An error inside an open report (for instance from a timer while the user
    // reads it) cannot show the dialog a second time; it has been logged already.
    if (m_showing)
        return;
    m_txtError->setPlainText(procedureName + QStringLiteral("\r\n") + QString::number(number) +
                             QStringLiteral("\r\n") + description);
    mlngErrorNumber = number;
    mstrErrorDescription = description;
    mstrProcedureName = procedureName;

    m_cmdOK->setFocus();
    m_showing = true;
    m_runner.run(*this);
    m_showing = false;
}

void frmCallHomeError::cmdOK_Click()
{
    m_services.run(QStringLiteral("cmdOK_Click"), [this] { SendErrorReport(); });
    hide();
}

void frmCallHomeError::cmdCancel_Click()
{
    hide();
}

void frmCallHomeError::SendErrorReport()
{
    // One instance carries every report. A report still on its way when the next
    // one is confirmed is abandoned: the newer one is what the user just agreed to,
    // and a stuck request must not block every later report.
    if (m_inetErrorPost->StillExecuting()) {
        m_services.WriteLog(QStringLiteral("Previous error report abandoned for a new one"));
        m_inetErrorPost->Cancel();
    }

    ConfigureInet(*m_inetErrorPost, *m_services.options, false);

    // The dialog promises only the Id and the error codes: paths in a description
    // would name the user's home directory.
    const QString home = QDir::homePath();
    if (home.size() > 1)
        mstrErrorDescription.replace(home, QStringLiteral("~"));
    mstrErrorDescription.replace(QLatin1Char(' '), QStringLiteral("%20"));

    const QString url = m_services.ServiceHost() + QStringLiteral("/velkor/qorvane/api/LogInternalError.asp") +
                        QStringLiteral("?Id=") + m_services.brondelId() + QStringLiteral("&Desc=") +
                        mstrErrorDescription + QStringLiteral("&Number=") + QString::number(mlngErrorNumber);
    m_inetErrorPost->Execute(url, QStringLiteral("GET"));
}

void frmCallHomeError::keyPressEvent(QKeyEvent* event)
{
    // Escape is the Cancel button's key; Enter reaches the default button (OK).
    if (!clickCancelOnEscape(event, m_cmdCancel))
        QDialog::keyPressEvent(event);
}

} // namespace brondel
