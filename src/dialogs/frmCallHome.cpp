/*
 * Builds the call-home consent dialog from a control table, fills its texts for either the
 * download or the upload call, and ties its check box to the settings store. DialogConsent owns
 * one dialog per call kind, created on first use. In askCallHome it returns at once when the
 * stored "don't warn" box is ticked; otherwise it clears the last answer, hands the dialog to the
 * ModalRunner and reads which button hid it. The buttons only record their text and hide the
 * dialog, which ends the run, while the check box writes its setting the moment it is clicked.
 */
#include "frmCallHome.h"

#include "core/CallHomeTexts.h"
#include "core/Services.h"
#include "core/Settings.h"
#include "widgets/CancelKey.h"
#include "widgets/ModalRunner.h"
#include "platform/gui/TaskbarHint.h"
#include "widgets/Twips.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace brondel {

const QList<ControlSpec>& frmCallHome::controlTable()
{
    using K = ControlKind;
    static const QList<ControlSpec> table{
        {QStringLiteral("Image1"), K::PictureBox, QString(), 120, 120, 480, 480},
        {QStringLiteral("Label1"), K::Label, QString(), 720, 120, 4815, 615},
        {QStringLiteral("Label3"), K::Label, QString(), 720, 600, 4815, 495},
        {QStringLiteral("Label2"), K::Label, QString(), 720, 1200, 4815, 0},
        {QStringLiteral("chkDontWarnAboutCallHome"), K::CheckBox, QStringLiteral("&Don't warn me about this again."),
         720, 1560, 0, 0, 0},
        {QStringLiteral("cmdOK"), K::Button, QStringLiteral("OK"), 3000, 1920, 1215, 375, 1},
        {QStringLiteral("cmdCancel"), K::Button, QStringLiteral("Cancel"), 4320, 1920, 1215, 375, 2},
    };
    return table;
}

frmCallHome::frmCallHome(CallHome which, const Services& services, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_which(which),
      m_services(services)
{
    // The object name tells the two instances apart, since both share one window title.
    setObjectName(which == CallHome::Download ? QStringLiteral("frmCallHomeDownload")
                                              : QStringLiteral("frmCallHomeUpLoad"));
    setWindowTitle(QStringLiteral("Call home warning"));
    keepOutOfTaskbar(this);
    const TwipsLayout t(this);
    m_controls = buildForm(this, controlTable());
    m_chkDontWarnAboutCallHome = m_controls.get<QCheckBox>(QStringLiteral("chkDontWarnAboutCallHome"));
    m_cmdOK = m_controls.get<QPushButton>(QStringLiteral("cmdOK"));
    m_cmdCancel = m_controls.get<QPushButton>(QStringLiteral("cmdCancel"));
    m_cmdOK->setDefault(true);

    m_controls.get<QLabel>(QStringLiteral("Image1"))
        ->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(t.size(480, 480)));
    // One CallHomeTexts entry gives the three label texts and also the settings key that is read
    // below and written by the click handler.
    const CallHomeTexts texts = callHomeTexts(which);
    Label1()->setText(texts.whatHappens);
    Label3()->setText(texts.whatIsSent);
    Label2()->setText(texts.howOften);
    for (QLabel* label : {Label1(), Label3(), Label2()}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // Label2 has no height of its own: it takes what its text needs.
    Label2()->resize(Label2()->width(), Label2()->heightForWidth(Label2()->width()));

    resize(t.size(5640, 2370));
    fitWrappedLabel(this, Label1());
    fitWrappedLabel(this, Label3());
    fitWrappedLabel(this, Label2());

    // Creation loads the stored choice.
    m_chkDontWarnAboutCallHome->setChecked(m_services.settings->ticked(texts.dontWarn));

    // Only a user's click stores the choice, at once, before any button is pressed.
    connect(m_chkDontWarnAboutCallHome, &QCheckBox::clicked, this, [this] { chkDontWarnAboutCallHome_Click(); });
    connect(m_cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(m_cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

void frmCallHome::chkDontWarnAboutCallHome_Click()
{
    m_services.run(QStringLiteral("chkDontWarnAboutCallHome_Click"), [this] {
        m_services.settings->set(callHomeTexts(m_which).dontWarn, m_chkDontWarnAboutCallHome->isChecked() ? 1 : 0);
    });
}

void frmCallHome::cmdOK_Click()
{
    // The answer is set before hide, since hiding is what lets the runner return to askCallHome,
    // which then reads it.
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
    if (!clickCancelOnEscape(event, m_cmdCancel))
        QDialog::keyPressEvent(event);
}

DialogConsent::DialogConsent(const Services& services, ModalRunner& runner, QWidget* parent)
    : m_services(services), m_runner(runner), m_parent(parent)
{
}

DialogConsent::~DialogConsent()
{
    // A QPointer turns null when a parent widget has already destroyed its dialog, so each delete
    // is then a no-op.
    delete m_download.data();
    delete m_upload.data();
}

frmCallHome& DialogConsent::dialog(CallHome which)
{
    // Any value other than Download selects the upload slot.
    auto& slot = which == CallHome::Download ? m_download : m_upload;
    if (!slot)
        slot = new frmCallHome(which, m_services, m_parent);
    return *slot;
}

bool DialogConsent::isCreated(CallHome which) const
{
    // Answers without creating the dialog, which dialog() would do, reading the stored choice as
    // it does so.
    return which == CallHome::Download ? m_download != nullptr : m_upload != nullptr;
}

bool DialogConsent::askCallHome(CallHome which)
{
    frmCallHome& dlg = dialog(which);
    // The box holds the stored choice, read when the dialog was created; later clicks keep the
    // store and the box in step.
    if (dlg.chkDontWarnAboutCallHome()->isChecked())
        return true;
    // Whatever the dialog answered last time: only a press of OK now goes ahead.
    dlg.clearAnswer();
    m_runner.run(dlg);
    // Closing the dialog any other way leaves the cleared answer empty, so the call does not go
    // ahead.
    return dlg.answer() == QLatin1String("OK");
}

} // namespace brondel
