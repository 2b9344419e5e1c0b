// The configuration file as it is read: the token cursor on the whole text and in pieces,
// the variant reader beside the toolkit it stands in for, and the item tree read straight
// from the text beside the tree built from the variants. An accepted file must save and
// load back to the same tree.

#include "fuzzcheck.h"

#include "config/serverconfig.h"
#include "config/server.h"
#include "frame/jsontext.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Same values of the same types, all the way down.
bool identical(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.size() != y.size())
            return false;
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j) {
            if (i.key() != j.key() || !identical(i.value(), j.value()))
                return false;
        }
        return true;
    }
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!identical(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    return a == b;
}

// The cursor reads a whole value as read() does, from memory and from a device in
// pieces, and passes over exactly the values it reads.
void cursorAgreesWithRead(const QByteArray &text, bool readTaken, const QVariantMap &readResult)
{
    for (const qsizetype chunk : {qsizetype(0), qsizetype(1), qsizetype(64)}) {
        QByteArray copy = text;
        QBuffer device(&copy);
        device.open(QIODevice::ReadOnly);
        std::unique_ptr<jsontext::Cursor> cursor = chunk == 0 ? std::make_unique<jsontext::Cursor>(text)
                                                              : std::make_unique<jsontext::Cursor>(&device, chunk);
        QVariant value;
        const bool valueTaken = cursor->value(&value);
        FUZZ_CHECK(cursor->failed() == !valueTaken);
        const bool whole = valueTaken && cursor->atEnd();
        const bool isObject = whole && value.typeId() == QMetaType::QVariantMap;
        FUZZ_CHECK(isObject == readTaken);
        if (isObject)
            FUZZ_CHECK(identical(value, readResult));

        QBuffer again(&copy);
        again.open(QIODevice::ReadOnly);
        jsontext::Cursor skipping(&again, chunk == 0 ? 7 : chunk);
        FUZZ_CHECK((skipping.skipValue() && skipping.atEnd()) == whole);
    }
}

// What read() takes, the toolkit takes too, with the same result; and the text written
// from it is the toolkit's.
void readAgreesWithToolkit(const QByteArray &text, const QVariantMap &mine)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && document.isObject());
    const QVariantMap reference = document.object().toVariantMap();
    FUZZ_CHECK(identical(mine, reference));
    QByteArray written;
    if (jsontext::writeIndented(mine, &written))
        FUZZ_CHECK(written == document.toJson(QJsonDocument::Indented));
}

// The program's streaming read of a configuration file: "srv" into the tree, the other
// top-level members as values, no member twice.
bool streamTree(const QByteArray &text, qsizetype chunk, Server *root)
{
    QByteArray copy = text;
    QBuffer device(&copy);
    device.open(QIODevice::ReadOnly);
    jsontext::Cursor cursor(&device, chunk);
    if (!cursor.beginObject())
        return false;
    QVariantMap top;
    bool treeRead = false;
    QString key;
    while (cursor.nextMember(&key)) {
        if (key == QLatin1String("srv")) {
            if (treeRead || !readServer(root, cursor))
                return false;
            treeRead = true;
            continue;
        }
        if (top.contains(key) || !cursor.value(&top[key]))
            return false;
    }
    return !cursor.failed() && cursor.atEnd() && treeRead;
}

// Written straight from the items, the tree is the text writeIndented() gives its
// variants, and read back it is the same tree.
void saveAndLoad(const Server &root)
{
    const QVariantMap saved = saveServer(&root);
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    jsontext::StreamWriter writer(&device, 100);
    writer.beginObject();
    writer.key(QStringLiteral("srv"));
    writeServer(&root, writer);
    writer.endObject();
    FUZZ_CHECK(writer.finish());
    QByteArray reference;
    FUZZ_CHECK(jsontext::writeIndented(QVariantMap{{QStringLiteral("srv"), saved}}, &reference));
    FUZZ_CHECK(device.data() == reference);

    Server again;
    FUZZ_CHECK(streamTree(device.data(), 5, &again));
    FUZZ_CHECK(identical(saveServer(&again), saved));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzcheck::ensureApplication();
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    QVariantMap variants;
    const bool readTaken = jsontext::read(text, &variants);
    FUZZ_CHECK(readTaken || variants.isEmpty());
    cursorAgreesWithRead(text, readTaken, variants);
    if (readTaken)
        readAgreesWithToolkit(text, variants);

    // The tree reader takes less than the variant reader (it leaves what it does not
    // know to it), never more, and builds what the variants build.
    Server expected;
    if (readTaken)
        loadServer(&expected, variants.value(QStringLiteral("srv")).toMap());
    for (const qsizetype chunk : {qsizetype(3), jsontext::Cursor::DefaultChunk}) {
        Server root;
        if (!streamTree(text, chunk, &root))
            continue;
        FUZZ_CHECK(readTaken);
        FUZZ_CHECK(identical(saveServer(&root), saveServer(&expected)));
        FUZZ_CHECK(root.tagCount() == expected.tagCount());
        saveAndLoad(root);
    }
    return 0;
}
