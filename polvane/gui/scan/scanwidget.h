#pragma once

#include <QWidget>

class ServerModel;

// The "Scanning" page: scan settings, progress, the table of finds and the append
// button.
class ScanWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScanWidget)

public:
    explicit ScanWidget(QWidget *parent = nullptr);
    ~ScanWidget() override;

    // Turns the ticked finds into ports and devices of the model's tree; false when
    // nothing was appended.
    bool appendScannedDevices(ServerModel *model, QWidget *questionParent);

signals:
    // The scan settings (kept in the configuration) changed.
    void scanSettingsModified();
    // The user asked to append the ticked finds.
    void appendRequested();
};
