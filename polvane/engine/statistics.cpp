/*
 * Builds the report as text in two passes over the same threads: first the request counters and
 * times, then the error counts, so the two kinds stay in separate sections. Numbers are read at
 * the moment of the call from the thread's worker and from the port's tree of devices and tags;
 * nothing is stored or reset. Both passes need threads that have been given their port.
 */
#include "statistics.h"
#include "portthread.h"

#include "config/device.h"
#include "config/port.h"
#include "config/tag.h"

#include <QCoreApplication>
#include <QDateTime>

namespace Statistics {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Statistics", text);
}

QString engineBlock(const PortThread *thread)
{
    QString block = QStringLiteral("%1:\n").arg(thread->port()->name());
    // Each getter takes the worker's lock for itself, so while the port runs the figures of one
    // block may belong to slightly different moments. The padded width includes the leading
    // spaces, which lines the three counts up at column 40.
    block += QStringLiteral("%1%2\n%3%4\n%5%6\n%7%8\n")
                 .arg(padded(tr("  scheduled requests:"), 40))
                 .arg(thread->scheduledCount())
                 .arg(padded(tr("    processed requests:"), 40))
                 .arg(thread->processedCount())
                 .arg(padded(tr("    dropped requests:"), 40))
                 .arg(thread->droppedCount())
                 .arg(tr("    processing time, ms(min/avg/max):"))
                 .arg(QStringLiteral("%1/%2/%3\n")
                          .arg(thread->minProcessingTime())
                          .arg(thread->averageProcessingTime())
                          .arg(thread->maxProcessingTime()));
    // A serial line with a slave that answers late: how often, and how late at worst
    // (the guard after time-outs waits that long). Left out while none was seen.
    if (const int late = thread->port()->lateReplies(); late > 0) {
        // The block ends with two newlines, one closing the times and one making a blank line.
        // Inserting before the last character puts this line between them, so "1/2/3", newline,
        // newline keeps its blank line at the end.
        block.insert(block.size() - 1, QStringLiteral("%1%2 (%3 ms)\n")
                                           .arg(padded(tr("    late replies (largest lateness):"), 40))
                                           .arg(late)
                                           .arg(thread->port()->largestLateness()));
    }
    // Devices that stopped answering and were set aside: how often, and how many of
    // their requests were not sent meanwhile.
    const Port *port = thread->port();
    for (int i = 0; i < port->childCount(); ++i) {
        // Gives null for a child that is not a device. Disabled devices are not left out here,
        // unlike in errorBlock(): one that was set aside is still listed.
        const auto *device = qobject_cast<const Device *>(port->child(i));
        if (!device || device->demotionCount() == 0)
            continue;
        block.insert(block.size() - 1, tr("%1%2 (%3 requests not sent)\n")
                                           .arg(padded(tr("    set aside, %1:").arg(device->name()), 40))
                                           .arg(device->demotionCount())
                                           .arg(device->setAsideRequestCount()));
    }
    return block;
}

QString errorBlock(const PortThread *thread)
{
    const Port *port = thread->port();
    QStringList lines;
    // The widths shrink as the indent grows, 0 + 44, 2 + 42 and 4 + 40, so the counts of ports,
    // devices and tags all start at column 44 unless a name is longer.
    lines.append(tr("%1%2").arg(padded(port->name(), 44)).arg(port->errorCount()));
    for (int i = 0; i < port->childCount(); ++i) {
        const auto *device = qobject_cast<const Device *>(port->child(i));
        // Skipping a disabled device skips its tags too, even those enabled themselves.
        if (!device || !device->isEnabled())
            continue;
        lines.append(QStringLiteral("  %1%2").arg(padded(device->name(), 42)).arg(device->errorCount()));
        for (int j = 0; j < device->childCount(); ++j) {
            const auto *tag = qobject_cast<const Tag *>(device->child(j));
            if (!tag || !tag->isEnabled())
                continue;
            lines.append(QStringLiteral("    %1%2").arg(padded(tag->name(), 40)).arg(tag->errorCount()));
        }
    }
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
}

} // namespace

QString padded(const QString &text, int width)
{
    // The last argument turns truncation off: "Pump" at width 8 gives "Pump....", while a
    // ten-character name comes back whole and pushes its count to the right.
    return text.leftJustified(width, QLatin1Char('.'), false);
}

QString report(const QDateTime &now, const QList<PortThread *> &portThreads)
{
    QString text = QStringLiteral("Time: %1").arg(now.toString(QStringLiteral("yy.MM.ddThh:mm:ss.zzz")));
    text += tr("\n-------------------Engine statistics--------------------\n");
    for (const PortThread *thread : portThreads)
        text += engineBlock(thread);
    text += tr("-------------------Errors statistics--------------------\n");
    for (const PortThread *thread : portThreads)
        text += errorBlock(thread);
    return text;
}

} // namespace Statistics
