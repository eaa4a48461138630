#pragma once

#include "core/Ports.h"
#include "widgets/FormTable.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
#include <QLabel>
class QPushButton;

namespace brondel {

class ModalRunner;
struct Services;

// The consent dialog shown before the program calls the service on its own:
// frmCallHomeDownload (fetching the test sites) or frmCallHomeUpLoad (posting
// results), one instance of each. It is hidden, never destroyed, between calls.
class frmCallHome : public QDialog
{
    Q_OBJECT
public:
    frmCallHome(CallHome which, const Services& services, QWidget* parent = nullptr);

    static const QList<ControlSpec>& controlTable();

    CallHome which() const { return m_which; }

    // Text of the button last pressed, "OK" or "Cancel"; empty when closed otherwise.
    QString answer() const { return m_answer; }
    void clearAnswer() { m_answer.clear(); }

    void cmdOK_Click();
    void cmdCancel_Click();

    QLabel* Label1() const { return m_controls.get<QLabel>(QStringLiteral("Label1")); }
    QLabel* Label3() const { return m_controls.get<QLabel>(QStringLiteral("Label3")); }
    QLabel* Label2() const { return m_controls.get<QLabel>(QStringLiteral("Label2")); }
    QCheckBox* chkDontWarnAboutCallHome() const { return m_chkDontWarnAboutCallHome; }
    QPushButton* cmdOK() const { return m_cmdOK; }
    QPushButton* cmdCancel() const { return m_cmdCancel; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void chkDontWarnAboutCallHome_Click();

    CallHome m_which;
    const Services& m_services;
    FormControls m_controls;
    QCheckBox* m_chkDontWarnAboutCallHome;
    QPushButton* m_cmdOK;
    QPushButton* m_cmdCancel;
    QString m_answer;
};

// The calling protocol of both consent dialogs: a ticked "don't warn me" box goes
// ahead at once; otherwise the dialog is shown modally and only "OK" goes ahead.
// Each dialog is created at its first use.
class DialogConsent : public ConsentPort
{
public:
    DialogConsent(const Services& services, ModalRunner& runner, QWidget* parent = nullptr);
    ~DialogConsent() override;

    bool askCallHome(CallHome which) override;

    // The dialog, created (and loaded from the store) on first use.
    frmCallHome& dialog(CallHome which);
    bool isCreated(CallHome which) const;

private:
    const Services& m_services;
    ModalRunner& m_runner;
    QWidget* m_parent;
    // Owned here, or by the parent widget when there is one.
    QPointer<frmCallHome> m_download;
    QPointer<frmCallHome> m_upload;
};

} // namespace brondel
