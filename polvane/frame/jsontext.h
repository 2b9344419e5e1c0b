#pragma once

// Direct conversion between JSON text and variant trees for the settings files.
// A configuration of 100,000 tags is a variant tree of millions of members: the
// toolkit's way (QJsonDocument, with QCborValue containers in between) builds
// the tree twice and sorts keys the map has in order already. These functions
// give the same results in one pass for the values configuration files hold,
// and say so when they cannot; the caller then takes the toolkit's way, which
// is the reference they are tested against.

#include <QByteArray>
#include <QVariantMap>

namespace jsontext {

// The text QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(Indented)
// gives, byte for byte. Values of other types than maps, lists, string lists,
// strings, booleans, int, uint, qlonglong and double (invalid variants included)
// are not written: the result is then false and `text` is left empty.
bool writeIndented(const QVariantMap &object, QByteArray *text);

// The map QJsonDocument::fromJson(text).object().toVariantMap() gives, for a
// text whose top level is an object in strict JSON (RFC 8259) without
// duplicate keys, nested at most 512 deep, with numbers the toolkit reads and
// text in valid UTF-8 without noncharacters. For any other text the result is
// false and `object` is left empty; whether such a text is JSON at all, and
// what it says, is the toolkit's to answer.
bool read(const QByteArray &text, QVariantMap *object);

} // namespace jsontext
