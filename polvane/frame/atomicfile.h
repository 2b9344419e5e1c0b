#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// Replacing a file so that a reader, a crash or a power loss sees either the old
// contents or the new, never a mixture: the new contents go to a temporary file in
// the same folder, which is flushed to disk and renamed over the old one; the
// folder is flushed after the rename so that the rename itself is kept.
//
// The temporary file is ".<name>.polvane-save-XXXXXX" beside the file, locked while
// its save runs. A save that was killed leaves it behind; removeLeftovers() clears
// such files when the file is next read.
namespace AtomicFile {

// Writes what fill puts into the device (unbuffered: every write goes straight to
// the file, and a failed write fails the save even when fill ignores it) as the
// file at path. A symbolic link is followed: its target is replaced. The new file
// keeps the permissions of the one it replaces. When fill returns false, or
// writing, flushing or renaming fails, the old file is left as it was, the
// temporary file is removed, and the system's reason is stored in *error when given.
bool write(const QString &path, const std::function<bool(QIODevice *)> &fill, QString *error = nullptr);

// The same with the whole contents at hand.
bool write(const QString &path, const QByteArray &contents, QString *error = nullptr);

// Replaces target with a copy of the file source (read in pieces, never whole in
// memory), with the source's permissions. A source that cannot be read fails with
// its reason and leaves target as it was.
bool copy(const QString &source, const QString &target, QString *error = nullptr);

// Removes the temporary files that interrupted saves of path left in its folder;
// a temporary file whose save is still running (locked by its writer) stays.
// Returns the number removed.
int removeLeftovers(const QString &path);

// The same for every file of folder (a folder of templates, whose saves may have
// been of files that do not exist yet).
int removeLeftoversIn(const QString &folder);

// Whether fileName (without folder) is the temporary file of a save of target's name.
bool isTemporaryOf(const QString &fileName, const QString &targetName);

} // namespace AtomicFile
