#include "frmCallHome.h"

#include "CancelKey.h"
#include "ModalRunner.h"
#include "Twips.h"
#include "core/CallHomeTexts.h"
#include "core/General.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace brondel {

namespace {
const QString kSection = QStringLiteral("Warnings");
} // namespace

frmCallHome::frmCallHome(CallHome which, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_which(which)
{
    setObjectName(which == CallHome::Download ? QStringLiteral("frmCallHomeDownload")
                                              : QStringLiteral("frmCallHomeUpLoad"));
    setWindowTitle(QStringLiteral("Call home warning"));
    const TwipsLayout t(this);

    Image1 = new QLabel(this);
    t.place(Image1, 120, 120, 480, 480);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(t.size(480, 480)));

    const CallHomeTexts texts = callHomeTexts(which);
    Label1 = new QLabel(texts.whatHappens, this);
    Label3 = new QLabel(texts.whatIsSent, this);
    Label2 = new QLabel(texts.howOften, this);
    for (QLabel* label : {Label1, Label3, Label2}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    t.place(Label1, 720, 120, 4815, 615);
    t.place(Label3, 720, 600, 4815, 495);
    // Label2 sizes itself to its text; in a wider font it wraps within the dialog instead.
    Label2->adjustSize();
    t.placeWidth(Label2, 720, 1200, 4815);

    chkDontWarnAboutCallHome = new QCheckBox(QStringLiteral("&Don't warn me about this again."), this);
    t.placeAt(chkDontWarnAboutCallHome, 720, 1560);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    t.place(cmdOK, 3000, 1920, 1215, 375);
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    t.place(cmdCancel, 4320, 1920, 1215, 375);

    resize(t.size(5640, 2370));
    fitWrappedLabel(this, Label1);
    fitWrappedLabel(this, Label3);
    fitWrappedLabel(this, Label2);

    // Creation loads the stored choice.
    chkDontWarnAboutCallHome->setChecked(ReadSetting(kSection, settingKey(which), 0) == QLatin1String("1"));

    // Only a user's click stores the choice, at once, before any button is pressed.
    connect(chkDontWarnAboutCallHome, &QCheckBox::clicked, this,
            [this] { chkDontWarnAboutCallHome_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

QString frmCallHome::settingKey(CallHome which)
{
    return callHomeTexts(which).settingKey;
}

void frmCallHome::chkDontWarnAboutCallHome_Click()
{
    RunHandler(QStringLiteral("chkDontWarnAboutCallHome_Click"), [this] {
        WriteSetting(kSection, settingKey(m_which),
                     chkDontWarnAboutCallHome->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    });
}

void frmCallHome::cmdOK_Click()
{
    m_answer = QStringLiteral("OK");
    hide();
}

void frmCallHome::cmdCancel_Click()
{
    m_answer = QStringLiteral("Cancel");
    hide();
}

void frmCallHome::keyPressEvent(QKeyEvent* event)
{
    // Escape is the Cancel button's key; Enter reaches the default button (OK).
    if (!clickCancelOnEscape(event, cmdCancel))
        QDialog::keyPressEvent(event);
}

DialogConsent::DialogConsent(QWidget* parent) : m_parent(parent) {}

DialogConsent::~DialogConsent()
{
    delete m_download.data();
    delete m_upload.data();
}

frmCallHome& DialogConsent::dialog(CallHome which)
{
    auto& slot = which == CallHome::Download ? m_download : m_upload;
    if (!slot)
        slot = new frmCallHome(which, m_parent);
    return *slot;
}

bool DialogConsent::isCreated(CallHome which) const
{
    return which == CallHome::Download ? m_download != nullptr : m_upload != nullptr;
}

bool DialogConsent::askCallHome(CallHome which)
{
    frmCallHome& dlg = dialog(which);
    if (dlg.chkDontWarnAboutCallHome->isChecked())
        return true;
    // Whatever the dialog answered last time: only a press of OK now goes ahead.
    dlg.clearAnswer();
    modalRunner().run(dlg);
    return dlg.answer() == QLatin1String("OK");
}

} // namespace brondel
