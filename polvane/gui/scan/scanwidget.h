#pragma once

#include "scan/foundeddevice.h"
#include "scan/scanner.h"
#include "scan/scanparameters.h"

#include <QMap>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class BackgroundTask;
class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class Port;
class ServerItemEditor;
class ServerModel;

// The "Scanning" page: scan settings, progress, the table of finds and the append
// button. The search itself runs in a thread of its own (Scanner); the page shows its
// progress in a window-modal dialog whose Cancel ends it within one response time-out,
// and the finds as they come. The settings are kept in the configuration's
// "scan_settings" (AppSettings), which the page keeps current.
//
// A search takes the serial lines for itself: it closes the configured ports, whose
// connections the live tests of the property area use in their own thread. So Start
// ends the tag page's repeated reads and, while a test is still under way, waits for
// it before anything is closed.
class ScanWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScanWidget)

public:
    explicit ScanWidget(QWidget *parent = nullptr);
    ~ScanWidget() override;

    // The settings map of the configuration file ("ports", "speeds", "protocols",
    // "use_17_func", "use_3_func", "func_3_addr", "address_from", "address_to",
    // "turnaround_ms").
    QVariantMap scanSettings() const;
    // Applies a stored map; an empty map changes nothing. Names without a box are
    // ignored.
    void setScanSettings(const QVariantMap &stored);
    // The settings of a configuration just read: a file without them gets the
    // defaults, which the page shows and the configuration then keeps.
    void loadScanSettings(const QVariantMap &stored);
    // The settings of a fresh page.
    static QVariantMap defaultScanSettings();
    // The property area whose live tests a search must not run beside.
    void setLiveTests(ServerItemEditor *area);
    // What Start would search now.
    ScanParameters scanParameters() const;
    // Every ticked find of the results.
    FoundedDevices selectedDevices() const;
    bool isScanning() const;
    // Start was pressed while a live test runs; the search begins when it ends.
    bool isStartPending() const { return m_startPending; }
    // The progress dialog of the search under way, else nullptr.
    QProgressDialog *progressDialog() const { return m_progress; }

    // Turns the ticked finds into ports and devices of the model's tree; false when
    // nothing was appended. The caller selects and expands the tree afterwards.
    bool appendScannedDevices(ServerModel *model, QWidget *questionParent);

protected:
    void changeEvent(QEvent *event) override;

signals:
    // The scan settings (kept in the configuration) changed.
    void scanSettingsModified();
    // The user asked to append the ticked finds.
    void appendRequested();
    // A search ended (finished or cancelled).
    void scanFinished();

public slots:
    void appendFoundedDevice(const SerialPortSettings &settings, const FoundedDevice &device);
    void setupPorts();
    void updateStartButton();
    void startScan();
    void cancelScan();

private slots:
    void onScanProgress(const ScanProgress &progress);
    void onOpenFailed(const QString &port, const QString &reason);
    void onScanFinished();
    void onStartAddressChanged(int value);
    void onEndAddressChanged(int value);
    // A live test ended: a search waiting for it begins now.
    void resumeStart();

private:
    void buildForm();
    QGroupBox *buildSpeeds();
    QGroupBox *buildProtocols();
    QGroupBox *buildFunctions();
    QGroupBox *buildAddresses();
    QGroupBox *buildTiming();
    void retranslate();
    void updateTimeoutText();
    // Keeps the configuration's copy of the settings current.
    void storeSettings();
    // A setting changed by the user: kept, and the configuration marked modified.
    void settingsEdited();
    // Ends repeated test reads; true when no live test holds a port any more.
    bool liveTestsEnded();
    QString waitingText() const;
    void endWaiting();
    void enableStart();
    void beginScan();
    void closeConfiguredPorts();
    QString progressText(const ScanProgress &progress) const;

    QMap<QString, QCheckBox *> m_portBoxes;
    QMap<QString, QCheckBox *> m_speedBoxes;
    QMap<QString, QCheckBox *> m_protocolBoxes;
    QMap<SerialPortSettings, QTreeWidgetItem *> m_lineRows;

    QGroupBox *m_settingsGroup = nullptr;
    QGroupBox *m_portsGroup = nullptr;
    QGroupBox *m_speedGroup = nullptr;
    QGroupBox *m_protocolGroup = nullptr;
    QGroupBox *m_functionsGroup = nullptr;
    QGroupBox *m_addressGroup = nullptr;
    QGroupBox *m_timingGroup = nullptr;
    QGroupBox *m_resultsGroup = nullptr;
    QScrollArea *m_portsArea = nullptr;
    QVBoxLayout *m_portItemsLayout = nullptr;
    QGridLayout *m_protocolLayout = nullptr;
    QCheckBox *m_func3Box = nullptr;
    QSpinBox *m_func3AddressSpin = nullptr;
    QCheckBox *m_func17Box = nullptr;
    QLabel *m_fromLabel = nullptr;
    QLabel *m_toLabel = nullptr;
    QSpinBox *m_startAddrSpin = nullptr;
    QSpinBox *m_endAddrSpin = nullptr;
    QLabel *m_turnaroundLabel = nullptr;
    QSpinBox *m_turnaroundSpin = nullptr;
    QLabel *m_timeoutLabel = nullptr;
    QPushButton *m_startButton = nullptr;
    QLabel *m_startNote = nullptr;
    QTreeWidget *m_tree = nullptr;
    QPushButton *m_appendButton = nullptr;

    BackgroundTask *m_task = nullptr;
    Scanner *m_scanner = nullptr;
    QPointer<QProgressDialog> m_progress;
    QPointer<ServerItemEditor> m_liveTests;
    bool m_startPending = false;
    // Set once the page is built: the defaults it starts with are not settings to keep.
    bool m_built = false;
};
