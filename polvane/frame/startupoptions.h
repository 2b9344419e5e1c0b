#pragma once

#include <QStringList>

// The parsed command line, built once by the entry function and kept by the main
// window. Options have one leading dash and match exactly; the first argument (the
// program name) is skipped; everything else is kept, in order, in extraArguments.
struct StartupOptions
{
    bool registerServer = false;   // "-r": register the OPC server and exit
    bool unregisterServer = false; // "-u": unregister it and exit
    // "--export-tags FILE" / "--import-tags FILE" (or "--export-tags=FILE"): the tags
    // of the current configuration to or from CSV, without a window, then exit.
    // "--run": start polling at once, as Start/Stop would.
    bool run = false;
    // "-h"/"--help" and "--version": answer and exit, as Linux programs do.
    bool help = false;
    bool version = false;
    QString exportTagsFile;
    QString importTagsFile;
    // The option that lacks its file name, when one does.
    QString missingValueOption;
    QStringList extraArguments;
    QStringList allArguments;

    static StartupOptions parse(const QStringList &arguments);
    // The text "--help" prints.
    static QString usage();

    // Started by the bus for a client: straight into run mode with the OPC server forced on.
    bool isEmbedding() const;
    // A tag command was asked for (even one without its file name).
    bool hasTagCommand() const
    {
        return !exportTagsFile.isEmpty() || !importTagsFile.isEmpty() || !missingValueOption.isEmpty();
    }
};
