#include "textfile.h"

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

} // namespace TextFile
