#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// Replacing a file so that a reader, a crash or a power loss sees either the old
// contents or the new, never a mixture: the new contents go to a temporary file in
// the same folder, which is flushed to disk and renamed over the old one; the
// folder is flushed after the rename so that the rename itself is kept.
namespace AtomicFile {

// Writes what fill puts into the device (unbuffered, so a short write shows in the
// write itself) as the file at path. When fill returns false, or writing, flushing
// or renaming fails, the old file is left as it was, the temporary file is removed,
// and the system's reason is stored in *error when given.
bool write(const QString &path, const std::function<bool(QIODevice *)> &fill, QString *error = nullptr);

// The same with the whole contents at hand.
bool write(const QString &path, const QByteArray &contents, QString *error = nullptr);

} // namespace AtomicFile
