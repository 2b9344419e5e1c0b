#pragma once

#include "base/iserveritemeditor.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QVariant>

class BackgroundTask;
class ByteSwapEdit;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class Tag;
class TagTrend;
class UniBaseInput;

// The property page of a tag: every field of the tag, a test read and a test write
// against the device with the value in three bases, the tag's own Modbus message
// lines and a trend of its value.
//
// Test reads and writes run in a background task (the port is opened and used in
// the task's thread); one runs at a time, and while it runs the tag's fields are
// not editable. A change of the tree or of the page's enabled state (run mode)
// while a test runs waits for the test, so that no item it uses goes away under it.
class TagEditor : public IServerItemEditor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TagEditor)

public:
    explicit TagEditor(QWidget *parent = nullptr);
    ~TagEditor() override;

    void setItem(ServerItem *item) override;
    Tag *tag() const;

    // The Modbus functions a device data type allows, ascending.
    static QList<int> readFunctions(int deviceType);
    static QList<int> writeFunctions(int deviceType);
    // The byte-order string a value of n bytes starts with: "0" ... "01234567".
    static QString defaultByteOrder(int bytes);

    // Whether a test read or write is running.
    bool isTesting() const;
    // Blocks until a running test has ended and its result is shown.
    void waitForTest();
    // Ends repeated test reads (the page is left); a read under way still ends.
    void stopRepeating();
    // Whether repeated test reads are on (between two reads no test runs).
    bool isRepeating() const;
    TagTrend *trend() const { return m_trend; }

public slots:
    void appendModbusMessage(const QString &line);

signals:
    // A test read or write started (true) or ended (false).
    void testingChanged(bool testing);
    // Repeated test reads were switched on (true) or off (false).
    void repeatingChanged(bool repeating);

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_enabledCheckBox_toggled(bool on);
    void on_nameEdit_editingFinished();
    void on_commentEdit_editingFinished();
    void on_regAddressInput_textEdited(const QString &text);
    void on_accessTypeCombo_currentIndexChanged(int index);
    void on_pollingPeriodSpinBox_valueChanged(int value);
    void on_prioritySpinBox_valueChanged(int value);
    void on_deviceDataTypeCombo_currentIndexChanged(int index);
    void on_serverDataTypeCombo_currentIndexChanged(int index);
    void on_readFuncCombo_currentIndexChanged(int index);
    void on_writeFuncCombo_currentIndexChanged(int index);
    void on_requestDelaySpinBox_valueChanged(int value);
    void on_byteSwapGroup_toggled(bool on);
    void on_byteSwappingEdit_editingFinished();
    void on_useBitsGroupBox_toggled(bool on);
    void on_extractBitsFrom_valueChanged(int value);
    void on_extractBitsTo_valueChanged(int value);
    void on_readButton_clicked();
    void on_writeButton_clicked();
    void on_repeatCheckBox_toggled(bool on);

private:
    void buildUi();
    void retranslateUi();
    void fillFixedCombos();
    // withOutcome: the value area too, from what the tag holds (a tag newly shown).
    void showTag(bool withOutcome);
    void showStoredOutcome();
    // The rules that follow from the device data type, without touching the tag.
    void applyDeviceType(int deviceType);
    void fillFunctionCombo(QComboBox *combo, const QList<int> &functions);
    void selectData(QComboBox *combo, int data);
    void enableByAccess(int access);
    void updateButtons();
    void showValue(const QVariant &value);
    void showResult();
    void showRefusal(const QString &reason);
    QString resultText() const;
    // What a test read or write brings back from the task's thread.
    struct TestResult
    {
        bool write = false;
        bool ok = false; // a write: the device took the value
        QVariant value;  // a write: the value written; a read: the value read
    };

    bool startTest(bool write, const QVariant &value);
    void onTestFinished(Tag *tested, const TestResult &result);
    void onTestBusy(bool busy);
    void scheduleRepeat();
    void guardTree();
    bool tagInError() const;

    QPointer<Tag> m_tag;
    bool m_showing = false;

    QCheckBox *m_enabledCheckBox = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QLineEdit *m_ddeNameEdit = nullptr;
    QLineEdit *m_commentEdit = nullptr;
    UniBaseInput *m_regAddressInput = nullptr;
    QComboBox *m_accessTypeCombo = nullptr;
    QSpinBox *m_pollingPeriodSpinBox = nullptr;
    QSpinBox *m_prioritySpinBox = nullptr;
    QComboBox *m_deviceDataTypeCombo = nullptr;
    QComboBox *m_serverDataTypeCombo = nullptr;
    QComboBox *m_readFuncCombo = nullptr;
    QComboBox *m_writeFuncCombo = nullptr;
    QSpinBox *m_requestDelaySpinBox = nullptr;
    QGroupBox *m_byteSwapGroup = nullptr;
    ByteSwapEdit *m_byteSwappingEdit = nullptr;
    QGroupBox *m_useBitsGroupBox = nullptr;
    QSpinBox *m_extractBitsFrom = nullptr;
    QSpinBox *m_extractBitsTo = nullptr;
    QLineEdit *m_readEdit = nullptr;
    UniBaseInput *m_writeEdit = nullptr;
    QPushButton *m_readButton = nullptr;
    QPushButton *m_writeButton = nullptr;
    QCheckBox *m_repeatCheckBox = nullptr;
    QLabel *m_resultLabel = nullptr;
    QPlainTextEdit *m_modbusLogTextEdit = nullptr;
    TagTrend *m_trend = nullptr;
    QWidget *m_fields = nullptr;

    QGroupBox *m_typesGroup = nullptr;
    QGroupBox *m_functionsGroup = nullptr;
    QGroupBox *m_delayGroup = nullptr;
    QGroupBox *m_checkGroup = nullptr;
    QGroupBox *m_trafficGroup = nullptr;
    QMap<QString, QLabel *> m_labels;

    BackgroundTask *m_task = nullptr;
    QTimer *m_repeatTimer = nullptr;
    QPointer<QObject> m_guardedModel; // the tree model whose changes wait for a test
};
