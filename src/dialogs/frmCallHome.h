#pragma once

#include "core/Ports.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QPushButton;

namespace brondel {

// The consent dialog shown before the program calls the service on its own:
// frmCallHomeDownload (fetching the test sites) or frmCallHomeUpLoad (posting
// results), one instance of each. It is hidden, never destroyed, between calls.
class frmCallHome : public QDialog
{
    Q_OBJECT
public:
    explicit frmCallHome(CallHome which, QWidget* parent = nullptr);

    CallHome which() const { return m_which; }
    // Settings key of the "don't warn me" choice, section "Warnings".
    static QString settingKey(CallHome which);

    // Text of the button last pressed, "OK" or "Cancel"; empty when closed otherwise.
    QString answer() const { return m_answer; }
    void clearAnswer() { m_answer.clear(); }

    void cmdOK_Click();
    void cmdCancel_Click();

    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label3;
    QLabel* Label2;
    QCheckBox* chkDontWarnAboutCallHome;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void chkDontWarnAboutCallHome_Click();

    CallHome m_which;
    QString m_answer;
};

// The calling protocol of both consent dialogs: a ticked "don't warn me" box goes
// ahead at once; otherwise the dialog is shown modally and only "OK" goes ahead.
// Each dialog is created at its first use.
class DialogConsent : public ConsentPort
{
public:
    explicit DialogConsent(QWidget* parent = nullptr);
    ~DialogConsent() override;

    bool askCallHome(CallHome which) override;

    // The dialog, created (and loaded from the store) on first use.
    frmCallHome& dialog(CallHome which);
    bool isCreated(CallHome which) const;

private:
    QWidget* m_parent;
    // Owned here, or by the parent widget when there is one.
    QPointer<frmCallHome> m_download;
    QPointer<frmCallHome> m_upload;
};

} // namespace brondel
