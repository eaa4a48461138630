#include "frmCallHomeError.h"

#include "CancelKey.h"
#include "ModalRunner.h"
#include "Twips.h"
#include "core/General.h"
#include "platform/Inet.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

namespace brondel {

frmCallHomeError::frmCallHomeError(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Call home warning"));
    const TwipsLayout t(this);

    Image1 = new QLabel(this);
    t.place(Image1, 120, 120, 480, 480);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(t.size(480, 480)));

    Label1 =
        new QLabel(QStringLiteral("The Brondel encounted a problem. To improve this product we would like to "
                                  "send the error message to the Velkor web site so that we may fix it."),
                   this);
    Label3 = new QLabel(
        QStringLiteral("Other than your Brondel Id and the error codes, no information will be sent "
                       "to the Velkor web site."),
        this);
    for (QLabel* label : {Label1, Label3}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    t.place(Label1, 720, 120, 4815, 615);
    t.place(Label3, 720, 840, 4815, 495);
    Label2 = new QLabel(QStringLiteral("The error information is:"), this);
    t.placeAt(Label2, 720, 1395);

    txtError = new QPlainTextEdit(this);
    txtError->setReadOnly(true);
    txtError->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtError->setBackgroundRole(QPalette::Button);
    QPalette pal = txtError->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    txtError->setPalette(pal);
    t.place(txtError, 720, 1635, 4800, 1020);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    t.place(cmdOK, 3000, 2760, 1215, 375);
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    t.place(cmdCancel, 4320, 2760, 1215, 375);

    resize(t.size(5640, 3210));
    fitWrappedLabel(this, Label1);
    fitWrappedLabel(this, Label3);

    inetErrorPost = new Inet(this);
    connect(inetErrorPost, &Inet::StateChanged, this,
            [](int state) { WriteLog(QStringLiteral("Error Post: ") + QString::number(state)); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

frmCallHomeError::~frmCallHomeError() = default;

void frmCallHomeError::showError(const QString& procedureName, qint32 number, const QString& description)
{
    // An error inside an open report (for instance from a timer while the user
    // reads it) cannot show the dialog a second time; it has been logged already.
    if (m_showing)
        return;
    txtError->setPlainText(procedureName + QStringLiteral("\r\n") + QString::number(number) +
                           QStringLiteral("\r\n") + description);
    mlngErrorNumber = number;
    mstrErrorDescription = description;
    mstrProcedureName = procedureName;

    cmdOK->setFocus();
    m_showing = true;
    modalRunner().run(*this);
    m_showing = false;
}

void frmCallHomeError::cmdOK_Click()
{
    RunHandler(QStringLiteral("cmdOK_Click"), [this] { SendErrorReport(); });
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
    if (inetErrorPost->StillExecuting()) {
        WriteLog(QStringLiteral("Previous error report abandoned for a new one"));
        inetErrorPost->Cancel();
    }

    ConfigureInet(*inetErrorPost, CurrentOptions(), false);

    mstrErrorDescription.replace(QLatin1Char(' '), QStringLiteral("%20"));

    const QString id = CurrentBrondelId();
    const QString url = ServiceHost() + QStringLiteral("/velkor/qorvane/api/LogInternalError.asp") +
                        QStringLiteral("?Id=") + id + QStringLiteral("&Desc=") + mstrErrorDescription +
                        QStringLiteral("&Number=") + QString::number(mlngErrorNumber);
    inetErrorPost->Execute(url, QStringLiteral("GET"));
}

void frmCallHomeError::keyPressEvent(QKeyEvent* event)
{
    // Escape is the Cancel button's key; Enter reaches the default button (OK).
    if (!clickCancelOnEscape(event, cmdCancel))
        QDialog::keyPressEvent(event);
}

} // namespace brondel
