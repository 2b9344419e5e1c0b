#pragma once

// Direct conversion between JSON text and variant trees for the settings files.
// A configuration of 100,000 tags is a variant tree of millions of members: the
// toolkit's way (QJsonDocument, with QCborValue containers in between) builds
// the tree twice and sorts keys the map has in order already. These functions
// give the same results in one pass for the values configuration files hold,
// and say so when they cannot; the caller then takes the toolkit's way, which
// is the reference they are tested against.
//
// Cursor and StreamWriter go one step further for the largest member, the item
// tree: its owner reads it member by member straight from the file and writes
// it straight into the file, so the tree never exists as variants and the text
// never exists whole in memory.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVarLengthArray>
#include <QVariantMap>

#include <memory>

class QIODevice;

namespace jsontext {

// The text QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(Indented)
// gives, byte for byte. Values of other types than maps, lists, string lists,
// strings, booleans, int, uint, qlonglong, double and null (nullptr; invalid
// variants are not null) are not written: the result is then false and `text`
// is left empty.
bool writeIndented(const QVariantMap &object, QByteArray *text);

// Whether writeIndented() and StreamWriter::value() take the value.
bool writable(const QVariant &value);

// The map QJsonDocument::fromJson(text).object().toVariantMap() gives, for a
// text whose top level is an object in strict JSON (RFC 8259) without
// duplicate keys, nested at most 512 deep, with numbers the toolkit reads and
// text in valid UTF-8 without noncharacters. For any other text the result is
// false and `object` is left empty; whether such a text is JSON at all, and
// what it says, is the toolkit's to answer.
bool read(const QByteArray &text, QVariantMap *object);

// Reads a JSON text token by token, under the rules of read(). The text comes
// whole or from a device in pieces as it is needed (a file of 100 MB is then
// never in memory at once). Any refusal (a syntax error, a read error, a rule
// of read() broken) makes the cursor failed for good: every call then returns
// false and failed() says why false came.
//
//     cursor.beginObject();
//     QString key;
//     while (cursor.nextMember(&key))
//         cursor.value(&v);       // or beginObject()/beginArray() ..., or skipValue()
//     if (cursor.failed()) ...
class Cursor
{
public:
    static constexpr qsizetype DefaultChunk = 1 << 20;

    explicit Cursor(const QByteArray &text);
    // Reads the device from where it stands, `chunk` bytes at a time.
    explicit Cursor(QIODevice *device, qsizetype chunk = DefaultChunk);
    ~Cursor();
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    // Takes the "{" of an object, or the "[" of an array, that comes next.
    bool beginObject();
    bool beginArray();
    // The key of the next member (its ":" taken), for the value to be read next;
    // false once the object's "}" is taken, or on failure.
    bool nextMember(QString *key);
    // The same, for a reader that knows which key usually comes next: when it
    // is `likely` (plain ASCII), `key` becomes that very string, no look-up made.
    bool nextMember(QString *key, const QString &likely);
    // Whether another element follows, to be read next; false once the array's
    // "]" is taken, or on failure.
    bool nextElement();
    // The next value whole, as read() gives it.
    bool value(QVariant *result);
    // Passes over the next value, checked as value() checks it.
    bool skipValue();
    // Whether only blanks are left (the end of a document).
    bool atEnd();
    bool failed() const { return m_failed; }
    // Fails the cursor: for readers that meet something they do not take.
    void fail() { m_failed = true; }

private:
    friend bool read(const QByteArray &text, QVariantMap *object);

    bool more(const char *&keep);
    bool skipBlanks();
    bool peek(char *c);
    bool open(char bracket);
    bool next(char closing);
    bool members(QVariantMap *map);
    bool elements(QVariantList *list);
    bool anyValue(QVariant *result);
    template <typename Container>
    bool collect(bool (Cursor::*read)(Container *), QVariant *result);
    bool literal(const char *word, const QVariant &meaning, QVariant *result);
    bool number(QVariant *result);
    bool string(QString *result);
    bool isNext(const QString &text);
    bool escapedString(const char *p, const char *stop, QString *result);
    bool refuse();

    QByteArray m_text;
    QIODevice *m_device = nullptr;
    qsizetype m_chunk = DefaultChunk;
    const char *m_p = nullptr;
    const char *m_end = nullptr;
    bool m_inputEnded = false;
    bool m_failed = false;
    // The next nextMember()/nextElement() is the first of its container.
    bool m_opened = false;
    int m_depth = 0;
    // Short plain strings read so far: the same names, types and keys come back
    // thousands of times in a large configuration and share one copy.
    QHash<QByteArray, QString> m_shared;
};

// Writes the text writeIndented() writes, piece by piece, into a device: an
// object or array is opened, given its members or elements and closed; the
// text goes out in pieces of about `chunk` bytes. finish() ends the document
// and says whether every write succeeded.
class StreamWriter
{
public:
    static constexpr qsizetype DefaultChunk = 1 << 20;

    explicit StreamWriter(QIODevice *device, qsizetype chunk = DefaultChunk);
    ~StreamWriter();
    StreamWriter(const StreamWriter &) = delete;
    StreamWriter &operator=(const StreamWriter &) = delete;

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the member whose value comes next.
    void key(const QString &key);
    // A value, containers whole; false, with nothing written, for a value
    // writable() refuses.
    bool value(const QVariant &value);
    void string(const QString &text);
    void integer(qlonglong n);
    void boolean(bool b);
    // Writes what is left, the document's last line break included; false when
    // a write failed (the device's errorString() says why) or a container is
    // still open.
    bool finish();

private:
    struct Impl;
    void separate();
    void open(const char *bracketAndBreak);
    void close(char bracket);

    std::unique_ptr<Impl> m_impl;
    // One entry per open container: whether it has no member or element yet.
    QVarLengthArray<bool, 16> m_empty;
    bool m_afterKey = false;
};

} // namespace jsontext
