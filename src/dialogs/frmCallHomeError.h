#pragma once

#include "core/Ports.h"
#include "widgets/FormTable.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace brondel {

class Inet;
class ModalRunner;
struct Services;

// Shows an internal error and, when the user agrees, sends it to the service's
// LogInternalError page. Hidden, not destroyed, after each report, so that the
// request it started runs to its end on its own transfer instance.
class frmCallHomeError : public QDialog, public ErrorReportPort
{
    Q_OBJECT
public:
    frmCallHomeError(const Services& services, ModalRunner& runner, QWidget* parent = nullptr);
    ~frmCallHomeError() override;

    static const QList<ControlSpec>& controlTable();

    // Fills the text and the members, then shows the dialog modally. A failure
    // reported while the dialog is already open for another one is left in the log
    // only: the open report is kept as the user sees it.
    void showError(const QString& procedureName, qint32 number, const QString& description) override;

    void cmdOK_Click();
    void cmdCancel_Click();

    qint32 mlngErrorNumber = 0;
    QString mstrErrorDescription;
    QString mstrProcedureName;

    QPlainTextEdit* txtError() const { return m_txtError; }
    QPushButton* cmdOK() const { return m_cmdOK; }
    QPushButton* cmdCancel() const { return m_cmdCancel; }
    Inet* inetErrorPost() const { return m_inetErrorPost; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SendErrorReport();

    const Services& m_services;
    ModalRunner& m_runner;
    FormControls m_controls;
    QPlainTextEdit* m_txtError;
    QPushButton* m_cmdOK;
    QPushButton* m_cmdCancel;
    Inet* m_inetErrorPost;
    bool m_showing = false;
};

} // namespace brondel
