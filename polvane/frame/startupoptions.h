#pragma once

#include <QStringList>

// The parsed command line, built once by the entry function and kept by the main
// window. Options have one leading dash and match exactly; the first argument (the
// program name) is skipped; everything else is kept, in order, in extraArguments.
struct StartupOptions
{
    bool registerServer = false;   // "-r": register the OPC server and exit
    bool unregisterServer = false; // "-u": unregister it and exit
    QStringList extraArguments;
    QStringList allArguments;

    static StartupOptions parse(const QStringList &arguments);

    // Started by the bus for a client: straight into run mode with the OPC server forced on.
    bool isEmbedding() const;
};
