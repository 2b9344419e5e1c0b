#pragma once

#include "base/iserveritemeditor.h"
#include "config/port.h"

#include <QPointer>

class BackgroundTask;
class LiveTest;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;

// The serial line of a port: device, speed and character format, and a check that
// opens the line once.
class RTUPortEditor : public IServerItemEditor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RTUPortEditor)

public:
    explicit RTUPortEditor(QWidget *parent = nullptr);
    ~RTUPortEditor() override;

    void setItem(ServerItem *item) override;
    void setLiveTask(BackgroundTask *task);
    LiveTest *liveTest() const { return m_liveTest; }

    // "<serial name>_<speed>_<data bits><parity><stop bits>", e.g. COM3_115200_8N1,
    // with the serial name sanitised; empty while the port has no serial device.
    static QString automaticName(const Port *port);

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_serialCombo_currentIndexChanged(int index);
    void on_baudrateCombo_currentIndexChanged(int index);
    void on_databitsCombo_currentIndexChanged(int index);
    void on_parityCombo_currentIndexChanged(int index);
    void on_stopbitsCombo_currentIndexChanged(int index);
    void on_checkButton_clicked();
    // The machine's list of serial ports changed.
    void update_serials(const QStringList &devices);

private:
    void retranslate();
    void fillSerials(const QStringList &devices);
    void selectSerial();
    void applyAutomaticName();
    void attributeChosen(const char *attribute, QComboBox *combo);
    void setBusy(bool busy);

    QPointer<Port> m_port;
    LiveTest *m_liveTest = nullptr;
    QFormLayout *m_form = nullptr;
    QComboBox *m_serialCombo = nullptr;
    QComboBox *m_baudrateCombo = nullptr;
    QComboBox *m_databitsCombo = nullptr;
    QComboBox *m_parityCombo = nullptr;
    QComboBox *m_stopbitsCombo = nullptr;
    QPushButton *m_checkButton = nullptr;
    QLabel *m_resultLabel = nullptr;
    QCheckBox *m_autoNameCheckBox = nullptr;
};
