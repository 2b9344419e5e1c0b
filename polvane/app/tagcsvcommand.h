#pragma once

#include <QCoreApplication>
#include <QString>

struct StartupOptions;

namespace tagcsv {
struct Problem;
}

// The tag commands of the command line, for scripts: "--export-tags FILE" writes
// the tags of the current configuration (with port and device columns) as CSV
// ("-" for the standard output); "--import-tags FILE" adds or updates the tags of
// the devices its rows name and saves the configuration, keeping a backup
// "<file>.bak". Without a window: errors go to the standard error output.
//
// An import without anybody to confirm it is all or nothing: when any row cannot
// be taken, every such row is reported and the configuration is left as it was.
class TagCsvCommand
{
    Q_DECLARE_TR_FUNCTIONS(TagCsvCommand)

public:
    // Runs the commands of the options (import first when both are given) on the
    // configuration AppSettings names; the process's exit code: 0 when everything
    // was done, 1 when something failed, 2 for an option without its file.
    static int run(const StartupOptions &options);

    // "line N: reason", in the user's language.
    static QString problemText(const tagcsv::Problem &problem);
};
