#pragma once

#include "frame/appsettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

// The settings command's dialog. It edits a copy of the application settings; the
// window takes the edited copy back when the dialog was accepted.
class MqttSettingsPage;
class QTabWidget;

class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsDialog)

public:
    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // Shows the values of s (kept as the copy that accept() edits).
    void fill(const AppSettings &s);
    // The edited copy; the fields the dialog does not show are those given to fill().
    const AppSettings &settings() const { return m_settings; }

public slots:
    void accept() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildWidgets();
    void retranslate();
    static void selectData(QComboBox *combo, int data);

    AppSettings m_settings;
    QTabWidget *m_tabs = nullptr;
    MqttSettingsPage *m_mqttPage = nullptr;
    QGroupBox *m_logGroup = nullptr;
    QCheckBox *m_err = nullptr;
    QCheckBox *m_warn = nullptr;
    QCheckBox *m_info = nullptr;
    QGroupBox *m_protocolGroup = nullptr;
    QCheckBox *m_dde = nullptr;
    QCheckBox *m_opc = nullptr;
    QGroupBox *m_statGroup = nullptr;
    QRadioButton *m_byTimer = nullptr;
    QTimeEdit *m_timer = nullptr;
    QRadioButton *m_everyNth = nullptr;
    QSpinBox *m_counter = nullptr;
    QGroupBox *m_miscGroup = nullptr;
    QCheckBox *m_logging = nullptr;
    QLabel *m_modbusLogLabel = nullptr;
    QComboBox *m_modbusLogMode = nullptr;
    QLabel *m_tagViewLabel = nullptr;
    QComboBox *m_tagViewMode = nullptr;
    QCheckBox *m_runCollapsed = nullptr;
    QCheckBox *m_clearQueue = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};
