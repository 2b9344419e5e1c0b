#include "textfile.h"

#include "base/dialogs.h"

#include <QCoreApplication>
#include <QFile>

namespace TextFile {

Result write(const QString &path, const QString &text, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return OpenFailed;
    }
    const QByteArray bytes = text.toLocal8Bit();
    // A full disk often shows only when the buffer is flushed, so the close counts too.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    if (!written) {
        if (error)
            *error = file.errorString();
        file.close();
        return WriteFailed;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return WriteFailed;
    }
    return Written;
}

bool save(QWidget *parent, const QString &path, const QString &text)
{
    QString reason;
    const Result result = write(path, text, &reason);
    if (result == Written)
        return true;
    const QString message = result == OpenFailed
        ? QCoreApplication::translate("TextFile", "Can't open file '%1' for writing").arg(path)
        : QCoreApplication::translate("TextFile", "Can't write file '%1': %2").arg(path, reason);
    Dialogs::instance()->critical(parent, QCoreApplication::translate("TextFile", "Error.."), message);
    return false;
}

} // namespace TextFile
