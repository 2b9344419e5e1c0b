#include "scanwidget.h"

ScanWidget::ScanWidget(QWidget *parent)
    : QWidget(parent)
{
}

ScanWidget::~ScanWidget() = default;

bool ScanWidget::appendScannedDevices(ServerModel *, QWidget *)
{
    return false;
}
