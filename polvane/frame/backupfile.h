#pragma once

#include <QString>

// The copy "<file>.bak" a configuration keeps of itself before it is changed: made
// by the window's first change and by a tag import from the command line.
namespace BackupFile {

QString pathOf(const QString &path);

// Replaces "<path>.bak" with a copy of the file at path, written as every save is
// (AtomicFile: whole or not at all, flushed to disk). No file at path is nothing to
// keep and no failure. A ".bak" that is a link is replaced by a file of its own,
// never written through. False, with the system's reason in *reason, when the copy
// could not be made; the old ".bak" is then left as it was.
bool make(const QString &path, QString *reason = nullptr);

} // namespace BackupFile
