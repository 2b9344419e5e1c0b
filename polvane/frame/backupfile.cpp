/*
 * Keeps a copy of a file beside it under a derived name, clearing away a link there before
 * AtomicFile::copy() does the writing.
 */
#include "backupfile.h"

#include "atomicfile.h"

#include <QFile>
#include <QFileInfo>

namespace BackupFile {

QString pathOf(const QString &path)
{
    return path + QStringLiteral(".bak");
}

bool make(const QString &path, QString *reason)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return true;
    const QString backup = pathOf(path);
    // AtomicFile::copy() follows a link at its target, so one left here would get the file it
    // names overwritten.
    if (QFileInfo(backup).isSymLink()) {
        QFile link(backup);
        if (!link.remove()) {
            if (reason)
                *reason = link.errorString();
            return false;
        }
    }
    return AtomicFile::copy(path, backup, reason);
}

} // namespace BackupFile
