#pragma once

#include "core/Ports.h"
#include "widgets/FormTable.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace brondel {

struct Services;

// The options dialog. Its controls are the live store of the proxy and animation
// options: every reader sees an edit at once, before the dialog is closed; the
// settings store is written only by Close.
class frmOptions : public QDialog, public OptionsPort
{
    Q_OBJECT
public:
    explicit frmOptions(const Services& services, QWidget* parent = nullptr);

    // The controls, by the table below.
    static const QList<ControlSpec>& controlTable();

    // OptionsPort: the controls as they stand now.
    bool useProxy() const override;
    QString proxyServer() const override;
    QString httpPort() const override;
    QString httpsPort() const override;
    bool animateSysTray() const override;

    void LoadOptions();
    // Runs the field checks (which never block), then writes all five keys.
    void SaveOptions();
    void cmdClose_Click();

    QCheckBox* chkUseAProxyServer() const { return m_chkUseAProxyServer; }
    QGroupBox* fraProxy() const { return m_fraProxy; }
    QLineEdit* txtProxyServer() const { return m_txtProxyServer; }
    QLineEdit* txtHTTPPort() const { return m_txtHTTPPort; }
    QLineEdit* txtHTTPSPort() const { return m_txtHTTPSPort; }
    QCheckBox* chkAnimateSysTray() const { return m_chkAnimateSysTray; }
    QPushButton* cmdClose() const { return m_cmdClose; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ApplyEnablingRule();
    void txtHTTPPort_LostFocus();
    void txtHTTPSPort_LostFocus();
    void txtProxyServer_LostFocus();
    // Shows the message and puts the focus back when the proxy is in use and the
    // field fails its test. Any failure inside is ignored.
    void CheckField(QLineEdit* field, bool valid, const QString& message);

    const Services& m_services;
    FormControls m_controls;
    QCheckBox* m_chkUseAProxyServer;
    QGroupBox* m_fraProxy;
    QLineEdit* m_txtProxyServer;
    QLineEdit* m_txtHTTPPort;
    QLineEdit* m_txtHTTPSPort;
    QCheckBox* m_chkAnimateSysTray;
    QPushButton* m_cmdClose;
    bool m_checking = false; // focus moves caused by a check do not start another
};

} // namespace brondel
