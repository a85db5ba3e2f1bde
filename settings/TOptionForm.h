#pragma once

#include "settings/Settings.h"

#include <QDialog>

#include <functional>

class LimitsPage;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class SettingsStore;

// The options dialog. It owns the live settings: loads them from the store when created, lets
// the user edit them, and writes them back when destroyed. The store must outlive the dialog.
class TOptionForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TOptionForm)

public:
    // Returns the chosen folder, or an empty text when the user cancels; opens at `start`.
    using FolderBrowser =
        std::function<QString(QWidget* parent, const QString& title, const QString& start)>;

    explicit TOptionForm(SettingsStore& store, QWidget* parent = nullptr);
    ~TOptionForm() override;

    bool EnableProxy() const { return FSettings.EnableProxy; }
    QString Proxy() const { return FSettings.Proxy; }
    QString ProxyPassword() const { return FSettings.ProxyPassword; }
    QString ProxyUsername() const { return FSettings.ProxyUsername; }
    quint32 ProxyPort() const { return FSettings.ProxyPort; }
    QString DestDIR() const { return FSettings.DestDIR; }
    quint32 HttpNum() const { return FSettings.HttpNum; }
    quint32 ReconnectNum() const { return FSettings.ReconnectNum; }
    bool StartAtOnce() const { return FSettings.StartAtOnce; }
    // Stays valid and current for the dialog's whole life.
    const Settings& settings() const { return FSettings; }

    void setFolderBrowser(FolderBrowser browser);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void FormShow();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();

    SettingsStore& FStore;
    Settings FSettings;
    FolderBrowser FBrowseFolder;

    QTabWidget* PageControl1 = nullptr;
    QLineEdit* EditDIR = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QSpinBox* UDThreadNum = nullptr;
    QSpinBox* UDReconnectNum = nullptr;
    QCheckBox* CheckStart = nullptr;
    QCheckBox* CheckProxy = nullptr;
    QLineEdit* EditProxy = nullptr;
    QLineEdit* EditProxyPort = nullptr;
    QLineEdit* EditProxyUsername = nullptr;
    QLineEdit* EditProxyPassword = nullptr;
    QLabel* LabelPasswordNote = nullptr;
    LimitsPage* TabSheetLimits = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
};
