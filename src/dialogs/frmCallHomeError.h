#pragma once

#include "core/Ports.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace brondel {

class Inet;

// Shows an internal error and, when the user agrees, sends it to the service's
// LogInternalError page. Hidden, not destroyed, after each report, so that the
// request it started runs to its end on its own transfer instance.
class frmCallHomeError : public QDialog, public ErrorReportPort
{
    Q_OBJECT
public:
    explicit frmCallHomeError(QWidget* parent = nullptr);
    ~frmCallHomeError() override;

    // Fills the text and the members, then shows the dialog modally. A failure
    // reported while the dialog is already open for another one is left in the log
    // only: the open report is kept as the user sees it.
    void showError(const QString& procedureName, qint32 number, const QString& description) override;

    void cmdOK_Click();
    void cmdCancel_Click();

    qint32 mlngErrorNumber = 0;
    QString mstrErrorDescription;
    QString mstrProcedureName;

    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label3;
    QLabel* Label2;
    QPlainTextEdit* txtError;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    Inet* inetErrorPost;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SendErrorReport();

    bool m_showing = false;
};

} // namespace brondel
