#pragma once

#include <QString>

class QWidget;

// Writing a text the user asked to keep (a log, a statistics report) into a file.
namespace TextFile {

enum Result { Written, OpenFailed, WriteFailed };

// Writes text in the local 8-bit encoding as the whole new contents of the file,
// through AtomicFile: a failure leaves the old file as it was and stores the
// system's reason in *error when given. OpenFailed: no file could be made there
// (a missing folder, one that cannot be written).
Result write(const QString &path, const QString &text, QString *error = nullptr);

// Writes text as write() does and tells the user of a failure in a critical box over
// parent; true when the file holds the text.
bool save(QWidget *parent, const QString &path, const QString &text);

} // namespace TextFile
