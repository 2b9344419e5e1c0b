#pragma once

#include <QString>

class QWidget;

// Writing a text the user asked to keep (a log, a statistics report) into a file.
namespace TextFile {

enum Result { Written, OpenFailed, WriteFailed };

// Writes text in the local 8-bit encoding, replacing the file's contents. On a
// failure the system's reason is stored in *error when given.
Result write(const QString &path, const QString &text, QString *error = nullptr);

// Writes text as write() does and tells the user of a failure in a critical box over
// parent; true when the file holds the text.
bool save(QWidget *parent, const QString &path, const QString &text);

} // namespace TextFile
