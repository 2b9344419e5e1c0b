#pragma once

#include <QVariant>

class Tag;

// A tag's Modbus exchanges through its device (deviceexchange.h): read and decode, encode
// and write, with the tag's state, value, traffic and error lines. Run in the port's
// worker thread while polling, or in the thread of a live test or a test; see
// Tag::setValueSink() and Tag::setBlockSource() for what a worker hands a read.
namespace TagExchange {

// Empties the value first, reads and decodes; returns the value afterwards.
QVariant read(Tag *tag);
// Stores the value, encodes and writes it; true when the state is good afterwards.
bool write(Tag *tag, const QVariant &value);

} // namespace TagExchange
