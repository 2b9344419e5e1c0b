// Opens a port on a serial line with the settings of the command line, as the program
// does, says so on stdout ("opened" or "failed: <state text>"), and closes it when a line
// arrives on stdin. Run by tst_serialsettings under a preloaded termios recorder.
//
//   serialline_open <line> <baud> <parity N|E|O> <data bits> <stop bits>
#include "config/port.h"
#include "config/server.h"
#include "modbus/portlink.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: serialline_open line baud parity databits stopbits\n");
        return 2;
    }
    qputenv("POLVANE_SERIAL_PORTS", args[1].toLocal8Bit());
    Server root;
    auto *port = static_cast<Port *>(root.addChild(QStringLiteral("P"), -1));
    port->setPortType(Port::ModbusRtu);
    port->setSerialName(args[1]);
    port->setBaudrate(args[2].toInt());
    port->setParity(args[3].at(0));
    port->setDatabits(args[4].toInt());
    port->setStopbits(args[5].toInt());
    if (PortLink::of(port).open())
        std::printf("opened\n");
    else
        std::printf("failed: %s\n", qPrintable(port->stateText()));
    std::fflush(stdout);
    char line[16];
    [[maybe_unused]] const char *got = std::fgets(line, sizeof line, stdin);
    PortLink::of(port).close();
    return 0;
}
