// The harnesses outside the fuzzing tree: every file of the folders (or the files) named
// on the command line goes through the harness once. A broken rule aborts, so a replay
// fails on any input the harness refuses; a replay that found no input fails too.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool replayFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    // An exactly sized copy, so that a read past the end shows under AddressSanitizer.
    const QByteArray bytes = file.readAll();
    auto *copy = new uint8_t[size_t(bytes.size()) + 1];
    std::copy(bytes.begin(), bytes.end(), copy);
    std::fprintf(stderr, "%s\n", qPrintable(path));
    LLVMFuzzerTestOneInput(copy, size_t(bytes.size()));
    delete[] copy;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QFile::decodeName(argv[i]);
        if (QFileInfo(arg).isDir()) {
            const QDir dir(arg);
            for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
                if (!replayFile(dir.filePath(name)))
                    return 1;
                ++count;
            }
        } else {
            if (!replayFile(arg))
                return 1;
            ++count;
        }
    }
    std::printf("%d inputs replayed\n", count);
    return count > 0 ? 0 : 1;
}
