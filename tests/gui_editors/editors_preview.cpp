// Shows the property area with each page as a user sees it and saves a picture of
// each: editors_preview <folder> [ru]. For looking at labels, order and sizes under a
// real display server (xvfb-run); not a test.

#include "editors/porteditor.h"
#include "editors/serveritemeditor.h"

#include "config/device.h"
#include "frame/backgroundtask.h"
#include "config/port.h"
#include "config/server.h"
#include "models/servermodel.h"
#include "templates/devicetemplatecatalog.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>

#include <cstdio>

namespace {

// Runs a fixed number of passes over the pending events instead of exec(), so that layouts, posted
// events and paints are done before a picture is taken and control still comes back to main. A
// pass returns when nothing is pending, so this is no timed wait.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The first argument is the program's own name, so the folder makes the second and "ru" the
    // third.
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: editors_preview <folder> [ru]\n");
        return 2;
    }
    // QDir only names the folder and does not create it. If it does not exist, saving the first
    // four pictures fails with a message for each.
    const QDir out(args.at(1));
    QTranslator translator;
    if (args.size() > 2 && args.at(2) == QLatin1String("ru")) {
        if (!translator.load(QStringLiteral(":/lang/editors_ru_ru.qm")))
            std::fprintf(stderr, "no Russian translation\n");
        // Installed before the editor is built further down, so that its texts are already looked
        // up in Russian. Qt keeps only the pointer, which is why the translator lives in main's
        // scope. After a failed load it is empty and the texts stay as written in the source.
        QCoreApplication::installTranslator(&translator);
    }
    QTemporaryDir userTemplates;
    // The user's template folder is a new, empty one, so templates kept on the machine do not
    // change the pictures. The catalogue has to be loaded before the device below takes its
    // template.
    DeviceTemplateCatalog::instance()->load(userTemplates.path());

    ServerModel model;
    auto *serial = static_cast<Port *>(model.addPort(QStringLiteral("ttyS0_115200_8N1")));
    serial->setSerialName(QStringLiteral("ttyS0"));
    serial->setEnabled(true, false);
    auto *tcp = static_cast<Port *>(model.addPort(QStringLiteral("Meters")));
    tcp->setPortType(Port::ModbusTcp);
    tcp->setIpAddress(QStringLiteral("127.0.0.1:502"));
    auto *device = static_cast<Device *>(model.addChild(tcp, QStringLiteral("Meter1")));
    device->setAddress(7);
    device->setEnabled(true, false);
    // Goes straight to the model, because choosing a template in the page's list would first ask a
    // question.
    model.handleDeviceTemplateChange(device, QStringLiteral("VPM-310"));
    device->setLastRawRequest(QStringLiteral("07 03 00 00 00 02"));
    device->appendRawResponseLine(QStringLiteral("07 03 04 00 2a 00 00"));

    ServerItemEditor frame;
    frame.setWindowTitle(QStringLiteral("editors_preview"));
    frame.show();
    const QList<QPair<ServerItem *, QString>> shots{
        {static_cast<ServerItem *>(model.root()), QStringLiteral("root")},
        {static_cast<ServerItem *>(serial), QStringLiteral("port_serial")},
        {static_cast<ServerItem *>(tcp), QStringLiteral("port_tcp")},
        {static_cast<ServerItem *>(device), QStringLiteral("device")}};
    for (const auto &[item, name] : shots) {
        frame.showItem(item);
        // The pages differ in size, so the window is fitted to each one. The size printed below is
        // therefore that of the page in the picture.
        frame.adjustSize();
        settle();
        const QString path = out.filePath(name + QStringLiteral(".png"));
        if (!frame.grab().save(path))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::printf("%s %dx%d\n", qPrintable(path), frame.width(), frame.height());
    }
    // The device page while a test waits for its slave.
    frame.liveTask()->start([] { QThread::msleep(1000); });
    // The task sleeps for 1000 ms in the background, so the page is still busy when these short
    // passes end and the picture is taken.
    settle();
    const QString busy = out.filePath(QStringLiteral("device_busy.png"));
    frame.grab().save(busy);
    std::printf("%s\n", qPrintable(busy));
    // The editor and the model are local to main, so the task has to end before they are destroyed
    // on return.
    frame.liveTask()->waitForFinished();
    return 0;
}
