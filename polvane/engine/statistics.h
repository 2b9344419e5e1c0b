#pragma once

#include <QList>
#include <QString>

class PortThread;
class QDateTime;

// The plain-text statistics report of a run: the request counters and processing
// times of every running port's worker, then the error counts of every port and of
// its enabled devices and tags.
namespace Statistics {

QString report(const QDateTime &now, const QList<PortThread *> &portThreads);

// Text left-aligned and padded with dots to `width` characters (never cut).
QString padded(const QString &text, int width);

} // namespace Statistics
