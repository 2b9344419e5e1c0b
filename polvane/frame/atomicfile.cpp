#include "atomicfile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The rename is an entry of the folder: without flushing the folder a power loss
// may bring back the old entry. Folders that cannot be flushed (some network and
// virtual file systems refuse it) keep the file as it stands, which is no failure.
void syncFolder(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

namespace AtomicFile {

bool write(const QString &path, const std::function<bool(QIODevice *)> &fill, QString *error)
{
    QSaveFile file(path);
    QString reason;
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (ok) {
        ok = fill(&file);
        if (!ok && file.error() == QFileDevice::NoError)
            reason = QStringLiteral("the contents could not be made");
    }
    // The contents must be on the disk before the rename makes them the file's.
    if (ok && ::fsync(file.handle()) != 0) {
        reason = systemReason(errno);
        ok = false;
    }
    if (ok)
        ok = file.commit();
    if (!ok) {
        if (reason.isEmpty())
            reason = file.errorString();
        file.cancelWriting();
        if (error)
            *error = reason;
        return false;
    }
    syncFolder(path);
    return true;
}

bool write(const QString &path, const QByteArray &contents, QString *error)
{
    return write(
        path, [&contents](QIODevice *device) { return device->write(contents) == contents.size(); }, error);
}

} // namespace AtomicFile
