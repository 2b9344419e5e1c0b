#pragma once

#include "base/iserveritemeditor.h"
#include "config/device.h"

#include <QPointer>

#include <functional>

class BackgroundTask;
class LiveTest;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace devicetests {
struct Outcome;
}

// The property page of a device: its fields, its template, and the tests against
// the real slave (Report Slave ID, a register read, reading every tag, raw requests).
// The tests run in the property area's background task; the page shows that one is
// under way and takes no other input until it ends.
class DeviceEditor : public IServerItemEditor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceEditor)

public:
    explicit DeviceEditor(QWidget *parent = nullptr);
    ~DeviceEditor() override;

    void setItem(ServerItem *item) override;
    void setLiveTask(BackgroundTask *task);
    LiveTest *liveTest() const { return m_liveTest; }
    Device *device() const { return m_device; }

    // The slave addresses a device may have on its port: 0 to 247 on a serial line,
    // 0 to 255 (the unit id) on TCP.
    static int maxAddress(const Device *device);

signals:
    // The device is to take (or, for the full-template switch, keep) this template.
    void deviceTemplateChanged(Device *device, const QString &templateId);

public slots:
    void onTemplateCatalogChanged();
    void updateTemplateCombo();

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_enabledCheckBox_toggled(bool on);
    void on_templateCombo_currentIndexChanged(int index);
    void on_chkFullTemplate_toggled(bool on);
    void on_le_producer_editingFinished();
    void on_le_name_editingFinished();
    void on_addressSpin_valueChanged(int value);
    void on_prioritySpin_valueChanged(int value);
    void on_pollingPeriodSpinBox_valueChanged(int value);
    void on_blockReadsCheckBox_toggled(bool on);
    void on_maxBlockRegistersSpin_valueChanged(int value);
    void on_maxBlockGapSpin_valueChanged(int value);
    void on_demoteAfterSpin_valueChanged(int value);
    void on_demoteForSpin_valueChanged(int value);
    void on_check17Button_clicked();
    void on_check3Button_clicked();
    void on_btnReadAllTags_clicked();
    void on_rawRequestSendButton_clicked();
    void on_clearButton_clicked();

private:
    void buildForm();
    void retranslate();
    void setBusy(bool busy);
    void selectTemplate(const QString &id);
    void showAddressCheck();
    void updateBlockFields();
    void showResult(const QString &text);
    // Runs a device test; done gets the outcome when the same device is still shown.
    void runTest(std::function<devicetests::Outcome(Device *)> test,
                 std::function<void(Device *, const devicetests::Outcome &)> done);
    void reportIdDone(const devicetests::Outcome &outcome);

    QPointer<Device> m_device;
    LiveTest *m_liveTest = nullptr;
    // What resultLabel shows besides a test result: a refused raw request or a stored
    // address the port type does not allow; both go once they no longer hold.
    enum class Notice { None, RequestError, AddressError };
    Notice m_notice = Notice::None;

    QWidget *m_content = nullptr;
    QCheckBox *m_enabledCheckBox = nullptr;
    QLabel *m_templateLabel = nullptr;
    QComboBox *m_templateCombo = nullptr;
    QCheckBox *m_chkFullTemplate = nullptr;
    QLabel *m_producerLabel = nullptr;
    QLineEdit *m_producerEdit = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QLabel *m_addressLabel = nullptr;
    QSpinBox *m_addressSpin = nullptr;
    QLabel *m_priorityLabel = nullptr;
    QSpinBox *m_prioritySpin = nullptr;
    QLabel *m_pollingLabel = nullptr;
    QSpinBox *m_pollingSpin = nullptr;
    QCheckBox *m_blockReadsCheckBox = nullptr;
    QLabel *m_maxBlockRegistersLabel = nullptr;
    QSpinBox *m_maxBlockRegistersSpin = nullptr;
    QLabel *m_maxBlockGapLabel = nullptr;
    QSpinBox *m_maxBlockGapSpin = nullptr;
    QLabel *m_demoteAfterLabel = nullptr;
    QSpinBox *m_demoteAfterSpin = nullptr;
    QLabel *m_demoteForLabel = nullptr;
    QSpinBox *m_demoteForSpin = nullptr;
    QLabel *m_demoteForMsLabel = nullptr;
    QLabel *m_msLabel = nullptr;
    QGroupBox *m_checkGroup = nullptr;
    QPushButton *m_check17Button = nullptr;
    QPushButton *m_check3Button = nullptr;
    QLabel *m_registerLabel = nullptr;
    QSpinBox *m_check3AddressSpin = nullptr;
    QPushButton *m_readAllButton = nullptr;
    QLabel *m_resultLabel = nullptr;
    QGroupBox *m_rawGroup = nullptr;
    QLineEdit *m_rawRequestEdit = nullptr;
    QPushButton *m_sendButton = nullptr;
    QPlainTextEdit *m_rawResponseLog = nullptr;
    QPushButton *m_clearButton = nullptr;
    QProgressBar *m_busyBar = nullptr;
};
