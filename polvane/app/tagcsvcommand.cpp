/*
 * Imports tags from a CSV file into the current configuration, exports them from it, or does both
 * in one run. run() builds a tree of its own from the settings record and works on that; the
 * import comes first, so an export in the same run contains the tags just imported. Each failure
 * is printed to standard error and ends the run with a non-zero result.
 */
#include "tagcsvcommand.h"

#include "runtime.h"

#include "config/server.h"
#include "config/serverconfig.h"
#include "config/tagcsv.h"
#include "frame/appsettings.h"
#include "frame/atomicfile.h"
#include "frame/backupfile.h"
#include "frame/startupoptions.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

void printError(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

void printOutput(const QString &text)
{
    std::fprintf(stdout, "%s\n", qPrintable(text));
    std::fflush(stdout);
}

} // namespace

// What problem.detail holds depends on the reason: a column name, a field count, a device or the
// line of an earlier row.
QString TagCsvCommand::problemText(const tagcsv::Problem &problem)
{
    using tagcsv::Reason;
    QString reason;
    switch (problem.reason) {
    case Reason::Unreadable:
        reason = tr("no header row, or a quoted field that does not end");
        break;
    case Reason::NoNameColumn:
        reason = tr("the header has no \"name\" column");
        break;
    case Reason::NoPlaceColumns:
        reason = tr("the header has no \"port\" and \"device\" columns");
        break;
    case Reason::UnknownColumn:
        reason = tr("unknown column \"%1\" is ignored").arg(problem.detail);
        break;
    case Reason::RepeatedColumn:
        reason = tr("column \"%1\" repeated, the later one is ignored").arg(problem.detail);
        break;
    case Reason::FieldCount:
        reason = tr("%1 fields where the header has another number").arg(problem.detail);
        break;
    case Reason::EmptyName:
        reason = tr("the tag has no name");
        break;
    case Reason::BadValue:
        reason = tr("the value in column \"%1\" is not valid").arg(problem.detail);
        break;
    case Reason::NoDevice:
        reason = tr("there is no device \"%1\"").arg(problem.detail);
        break;
    case Reason::RepeatedName:
        reason = tr("the tag was given already on line %1").arg(problem.detail);
        break;
    }
    return tr("line %1: %2").arg(problem.line).arg(reason);
}

int TagCsvCommand::run(const StartupOptions &options)
{
    if (!options.missingValueOption.isEmpty()) {
        printError(tr("%1 needs a file name").arg(options.missingValueOption));
        return 2;
    }
    AppSettings *settings = AppSettings::instance();
    const QString configFile = settings->currentConfigFile();
    if (configFile.isEmpty()) {
        // The text is empty when the settings recorded no error, which separates having no current
        // file from having failed to read one.
        const QString reason = Runtime::settingsErrorText();
        printError(reason.isEmpty() ? tr("there is no current configuration file")
                                    : tr("The configuration file could not be read: %1").arg(reason));
        return 1;
    }
    // A current file that does not exist is no error here: the tree is then built from what the
    // settings record already holds.
    if (QFileInfo::exists(configFile) && !settings->openConfig(configFile)) {
        printError(tr("The configuration file '%1' could not be read: %2")
                       .arg(configFile, Runtime::settingsErrorText()));
        return 1;
    }
    Server root;
    loadServer(&root, settings->srv);

    if (!options.importTagsFile.isEmpty()) {
        QFile file(options.importTagsFile);
        if (!file.open(QIODevice::ReadOnly)) {
            printError(tr("can't read file '%1', '%2'").arg(options.importTagsFile, file.errorString()));
            return 1;
        }
        const tagcsv::Plan plan = tagcsv::planImport(file.readAll(), &root);
        // One problem is enough to refuse the whole import, but all of them are printed first. The
        // configuration file has not been touched at this point.
        if (!plan.problems.isEmpty()) {
            for (const tagcsv::Problem &problem : plan.problems)
                printError(options.importTagsFile + QStringLiteral(": ") + problemText(problem));
            printError(tr("Nothing was imported."));
            return 1;
        }
        tagcsv::applyPlan(plan);
        QString reason;
        // The copy must be made before save() replaces the content. If it fails, the run ends with
        // the file unwritten and the imported tags are dropped with the local tree.
        if (!BackupFile::make(configFile, &reason)) {
            printError(tr("can't copy file '%1' to '%2', '%3'")
                           .arg(configFile, configFile + QStringLiteral(".bak"), reason));
            return 1;
        }
        // The plan changed only the local tree, so it goes back into the settings record before
        // that is saved.
        settings->srv = saveServer(&root);
        if (!settings->save()) {
            printError(tr("can't save file '%1', '%2'").arg(configFile, Runtime::settingsErrorText()));
            return 1;
        }
        printOutput(tr("%1 new, %2 updated.").arg(plan.added()).arg(plan.updated()));
    }

    if (!options.exportTagsFile.isEmpty()) {
        const QByteArray text = tagcsv::exportTags(&root);
        if (options.exportTagsFile == QLatin1String("-")) {
            // Written by size as raw bytes, without the conversion and added newline of
            // printOutput().
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
            return 0;
        }
        QString reason;
        // A failure here returns 1 although an import in the same run has already been saved.
        if (!AtomicFile::write(options.exportTagsFile, text, &reason)) {
            printError(tr("can't save file '%1', '%2'").arg(options.exportTagsFile, reason));
            return 1;
        }
    }
    return 0;
}
