#pragma once

#include "core/Ports.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace brondel {

// The options dialog. Its controls are the live store of the proxy and animation
// options: every reader sees an edit at once, before the dialog is closed; the
// settings store is written only by Close.
class frmOptions : public QDialog, public OptionsPort
{
    Q_OBJECT
public:
    explicit frmOptions(QWidget* parent = nullptr);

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

    // Whole text, blanks ignored, reads as a number in the user's number format.
    static bool IsNumeric(const QString& text);

    QCheckBox* chkUseAProxyServer;
    QGroupBox* fraProxy;
    QLabel* lblProxyServer;
    QLineEdit* txtProxyServer;
    QLabel* lblHTTPPort;
    QLineEdit* txtHTTPPort;
    QLabel* lblHTTPPortHint;
    QLabel* lblHTTPSPort;
    QLineEdit* txtHTTPSPort;
    QLabel* lblHTTPSPortHint;
    QCheckBox* chkAnimateSysTray;
    QPushButton* cmdClose;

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

    bool m_checking = false; // focus moves caused by a check do not start another
};

} // namespace brondel
