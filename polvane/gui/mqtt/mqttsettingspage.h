#pragma once

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

class AppSettings;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QSpinBox;
struct MqttSettings;

// The MQTT publisher's page of the settings dialog: broker, topics, delivery, user and
// TLS. The password itself is never entered here: the page names the file that holds
// it, or the environment variable.
class MqttSettingsPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MqttSettingsPage)

public:
    explicit MqttSettingsPage(QWidget *parent = nullptr);
    ~MqttSettingsPage() override;

    void load(const AppSettings &app);
    void save(AppSettings &app) const;

    MqttSettings settings() const;
    // What keeps the entered settings from being used (shown on the page); empty when
    // they can be, or when the publisher is off.
    QStringList problems() const;

protected:
    void changeEvent(QEvent *event) override;

signals:
    void changed();

private:
    void build();
    void retranslate();
    void showSettings(const MqttSettings &s);
    void updateProblems();
    // A browse button beside edit that asks for an existing file.
    QLayout *fileRow(QLineEdit *edit, const QString &objectName);

    QCheckBox *m_enabled = nullptr;
    QLineEdit *m_host = nullptr;
    QSpinBox *m_port = nullptr;
    QLineEdit *m_clientId = nullptr;
    QLineEdit *m_prefix = nullptr;
    QComboBox *m_qos = nullptr;
    QCheckBox *m_retain = nullptr;
    QCheckBox *m_onChange = nullptr;
    QLineEdit *m_userName = nullptr;
    QLineEdit *m_passwordFile = nullptr;
    QLineEdit *m_passwordVariable = nullptr;
    QGroupBox *m_tls = nullptr;
    QLineEdit *m_caFile = nullptr;
    QLineEdit *m_certFile = nullptr;
    QLineEdit *m_keyFile = nullptr;
    QLabel *m_passwordNote = nullptr;
    QLabel *m_problems = nullptr;
    QList<QLabel *> m_labels;
    QList<QWidget *> m_browseButtons;
    // Keys of the loaded object this page does not show, kept as they were.
    int m_keepAlive = 30;
};
