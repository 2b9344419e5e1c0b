#include "atomicfile.h"

#include "debuglog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String TemporaryMarker(".polvane-save-");
constexpr int RandomLength = 6;
constexpr qint64 CopyChunk = 1 << 20;

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// A link is followed, as an editor saving through it would: the file the link
// names is replaced and the link stays.
QString targetOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

QString temporaryPrefix(const QString &target)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + TemporaryMarker;
}

QString randomPart()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString part;
    for (int i = 0; i < RandomLength; ++i)
        part.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]));
    return part;
}

// The device fill writes into: each write goes to the file at once and is carried
// on after a short write; the first failure is kept with the system's reason and
// fails every later write.
class FileWriter : public QIODevice
{
public:
    explicit FileWriter(int fd)
        : m_fd(fd)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    int failure() const { return m_failure; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (m_failure != 0)
            return -1;
        qint64 done = 0;
        while (done < size) {
            const ssize_t written = ::write(m_fd, data + done, size_t(size - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                m_failure = written < 0 ? errno : EIO;
                setErrorString(systemReason(m_failure));
                return -1;
            }
            done += written;
        }
        return done;
    }

private:
    int m_fd;
    int m_failure = 0;
};

// A new temporary file beside target, locked for as long as it stays open, so that
// removeLeftovers() in another program leaves it alone.
int createTemporary(const QString &target, QString *name, int *code)
{
    const QString prefix = temporaryPrefix(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = prefix + randomPart();
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            *code = errno;
            return -1;
        }
    }
    *code = EEXIST;
    return -1;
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
    if (::fsync(fd) != 0 && errno == EIO)
        PV_WARN(QStringLiteral("the folder of '%1' could not be flushed: %2").arg(path, systemReason(errno)));
    ::close(fd);
}

// The checks a save makes before writing anything: the target must be a file it
// may replace. Gives the permissions to keep (-1: a new file's), and whether the
// target is a device, pipe or socket rather than a file.
bool checkTarget(const QByteArray &target, int *mode, bool *special, int *code)
{
    struct stat status {};
    if (::stat(target.constData(), &status) != 0) {
        *code = errno;
        return errno == ENOENT;
    }
    if (S_ISDIR(status.st_mode)) {
        *code = EISDIR;
        return false;
    }
    *special = !S_ISREG(status.st_mode);
    // Replacing would succeed in a writable folder, but the user protected the file.
    if (::access(target.constData(), W_OK) != 0) {
        *code = errno;
        return false;
    }
    if (*mode < 0)
        *mode = int(status.st_mode & 07777);
    return true;
}

QString fillInto(int fd, const std::function<bool(QIODevice *)> &fill)
{
    FileWriter device(fd);
    const bool filled = fill(&device);
    if (device.failure() != 0)
        return device.errorString();
    if (!filled)
        return QStringLiteral("the contents could not be made");
    return QString();
}

// A device, pipe or socket has no contents to keep and must not be renamed over (as
// root, a plain file would take the device's place): it is written in place.
bool writeInPlace(const QByteArray &target, const std::function<bool(QIODevice *)> &fill, QString *error)
{
    const int fd = ::open(target.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = systemReason(errno);
        return false;
    }
    const QString reason = fillInto(fd, fill);
    ::close(fd);
    if (!reason.isEmpty() && error)
        *error = reason;
    return reason.isEmpty();
}

bool writeFile(const QString &path, const std::function<bool(QIODevice *)> &fill, int mode, QString *error)
{
    const QString target = targetOf(path);
    const QByteArray nativeTarget = QFile::encodeName(target);
    int code = 0;
    bool special = false;
    if (!checkTarget(nativeTarget, &mode, &special, &code)) {
        if (error)
            *error = systemReason(code);
        return false;
    }
    if (special)
        return writeInPlace(nativeTarget, fill, error);
    QString temporary;
    const int fd = createTemporary(target, &temporary, &code);
    if (fd < 0) {
        if (error)
            *error = systemReason(code);
        return false;
    }
    const QByteArray nativeTemporary = QFile::encodeName(temporary);
    QString reason;
    if (mode >= 0 && ::fchmod(fd, mode_t(mode)) != 0)
        reason = systemReason(errno);
    if (reason.isEmpty())
        reason = fillInto(fd, fill);
    // The contents must be on the disk before the rename makes them the file's.
    if (reason.isEmpty() && ::fsync(fd) != 0)
        reason = systemReason(errno);
    // Renamed while still open and locked: nobody takes it for a leftover meanwhile.
    if (reason.isEmpty() && ::rename(nativeTemporary.constData(), nativeTarget.constData()) != 0)
        reason = systemReason(errno);
    if (!reason.isEmpty()) {
        ::unlink(nativeTemporary.constData());
        ::close(fd);
        if (error)
            *error = reason;
        return false;
    }
    ::close(fd);
    syncFolder(target);
    return true;
}

// Removes the files of folder that match pattern and are taken by isLeftover,
// unless a save still under way holds them (its writer keeps them locked).
int removeLeftoversWhere(const QString &folderPath, const QString &pattern,
                         const std::function<bool(const QString &)> &isLeftover)
{
    const QDir folder(folderPath);
    const QStringList candidates =
        folder.entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    int removed = 0;
    for (const QString &candidate : candidates) {
        if (!isLeftover(candidate))
            continue;
        const QByteArray native = QFile::encodeName(folder.filePath(candidate));
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::unlink(native.constData()) == 0) {
            ++removed;
            PV_INFO(QStringLiteral("removed '%1', left by a save that did not end").arg(folder.filePath(candidate)));
        }
        ::close(fd);
    }
    return removed;
}

} // namespace

namespace AtomicFile {

bool write(const QString &path, const std::function<bool(QIODevice *)> &fill, QString *error)
{
    if (path.isEmpty() || !fill) {
        if (error)
            *error = systemReason(EINVAL);
        return false;
    }
    return writeFile(path, fill, -1, error);
}

bool write(const QString &path, const QByteArray &contents, QString *error)
{
    return write(
        path, [&contents](QIODevice *device) { return device->write(contents) == contents.size(); }, error);
}

bool copy(const QString &source, const QString &target, QString *error)
{
    QFile input(source);
    if (target.isEmpty() || !input.open(QIODevice::ReadOnly)) {
        if (error)
            *error = target.isEmpty() ? systemReason(EINVAL) : input.errorString();
        return false;
    }
    QString readReason;
    const auto fill = [&](QIODevice *output) {
        QByteArray piece;
        for (;;) {
            piece = input.read(CopyChunk);
            if (input.error() != QFileDevice::NoError) {
                readReason = input.errorString();
                return false;
            }
            if (piece.isEmpty())
                return true;
            if (output->write(piece) != piece.size())
                return false;
        }
    };
    QString reason;
    struct stat status {};
    const int sourceMode = ::fstat(input.handle(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    if (writeFile(target, fill, sourceMode, &reason))
        return true;
    if (error)
        *error = readReason.isEmpty() ? reason : readReason;
    return false;
}

int removeLeftovers(const QString &path)
{
    if (path.isEmpty())
        return 0;
    const QFileInfo target(targetOf(path));
    const QString name = target.fileName();
    return removeLeftoversWhere(target.absolutePath(), QLatin1Char('.') + name + TemporaryMarker + QLatin1Char('*'),
                                [&name](const QString &candidate) { return isTemporaryOf(candidate, name); });
}

int removeLeftoversIn(const QString &folder)
{
    if (folder.isEmpty())
        return 0;
    return removeLeftoversWhere(folder, QStringLiteral(".*") + TemporaryMarker + QLatin1Char('*'),
                                [](const QString &candidate) {
                                    const qsizetype marker = candidate.lastIndexOf(TemporaryMarker);
                                    return marker > 1
                                        && isTemporaryOf(candidate, candidate.mid(1, marker - 1));
                                });
}

bool isTemporaryOf(const QString &fileName, const QString &targetName)
{
    const QString prefix = QLatin1Char('.') + targetName + TemporaryMarker;
    if (targetName.isEmpty() || fileName.size() != prefix.size() + RandomLength || !fileName.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < fileName.size(); ++i) {
        const QChar c = fileName.at(i);
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return false;
    }
    return true;
}

} // namespace AtomicFile
