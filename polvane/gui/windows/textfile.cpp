/*
 * Turns a text into local 8-bit bytes and hands them to AtomicFile through a callback. Whether
 * that callback ran at all tells a file that could not be made from one that could not be filled.
 * save() runs write() and turns a failure into a log line and a critical box.
 */
#include "textfile.h"

#include "base/dialogs.h"
#include "frame/atomicfile.h"
#include "frame/debuglog.h"

#include <QCoreApplication>
#include <QIODevice>

namespace TextFile {

Result write(const QString &path, const QString &text, QString *error)
{
    const QByteArray bytes = text.toLocal8Bit();
    // The contents are asked for only once a file to take them was made.
    bool opened = false;
    const bool written = AtomicFile::write(
        path,
        [&](QIODevice *file) {
            opened = true;
            return file->write(bytes) == bytes.size();
        },
        error);
    if (written)
        return Written;
    return opened ? WriteFailed : OpenFailed;
}

bool save(QWidget *parent, const QString &path, const QString &text)
{
    QString reason;
    const Result result = write(path, text, &reason);
    if (result == Written)
        return true;
    PV_ERR(QStringLiteral("can't write '%1': %2").arg(path, reason));
    // The message for a failed open names only the path; the system's reason then goes to the log
    // alone.
    const QString message = result == OpenFailed
        ? QCoreApplication::translate("TextFile", "Can't open file '%1' for writing").arg(path)
        : QCoreApplication::translate("TextFile", "Can't write file '%1': %2").arg(path, reason);
    Dialogs::instance()->critical(parent, QCoreApplication::translate("TextFile", "Error.."), message);
    return false;
}

} // namespace TextFile
