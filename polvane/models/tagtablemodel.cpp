#include "tagtablemodel.h"
#include "highlight.h"

#include "config/tag.h"
#include "config/valuetext.h"
#include "frame/debuglog.h"

#include <QBrush>
#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QSize>

#include <algorithm>

namespace {

const char *const headerTexts[TagTableModel::ColumnCount] = {
    QT_TRANSLATE_NOOP("TagTableModel", "Name"),
    QT_TRANSLATE_NOOP("TagTableModel", "Addr"),
    QT_TRANSLATE_NOOP("TagTableModel", "Period"),
    QT_TRANSLATE_NOOP("TagTableModel", "Value"),
    QT_TRANSLATE_NOOP("TagTableModel", "Quality"),
    QT_TRANSLATE_NOOP("TagTableModel", "Time"),
    QT_TRANSLATE_NOOP("TagTableModel", "DevType"),
    QT_TRANSLATE_NOOP("TagTableModel", "SrvType"),
    QT_TRANSLATE_NOOP("TagTableModel", "Byteorder"),
    QT_TRANSLATE_NOOP("TagTableModel", "Access"),
    QT_TRANSLATE_NOOP("TagTableModel", "Pri"),
    QT_TRANSLATE_NOOP("TagTableModel", "Comment"),
};

} // namespace

TagTableModel::TagTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    m_updateTimer.setSingleShot(true);
    m_updateTimer.setInterval(DefaultUpdateInterval);
    connect(&m_updateTimer, &QTimer::timeout, this, &TagTableModel::flushPendingUpdates);
}

TagTableModel::~TagTableModel()
{
    disconnectTags();
}

QList<int> TagTableModel::visibleColumns(bool runMode, int viewMode)
{
    if (!runMode)
        return {NameColumn, AddrColumn, PeriodColumn, DevTypeColumn, SrvTypeColumn, ByteorderColumn,
                AccessColumn, PriColumn, CommentColumn};
    if (viewMode == CompactView)
        return {NameColumn, AddrColumn, ValueColumn, CommentColumn};
    QList<int> all;
    for (int column = 0; column < ColumnCount; ++column)
        all.append(column);
    return all;
}

void TagTableModel::setTagList(const QList<Tag *> &tags)
{
    PV_INFO(QStringLiteral("%1 tags").arg(tags.size()));
    beginResetModel();
    disconnectTags();
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_tags = tags;
        m_rows.clear();
        m_rows.reserve(m_tags.size());
        for (int row = 0; row < m_tags.size(); ++row)
            m_rows.insert(m_tags.at(row), row);
        m_dirtyRows.clear();
        m_dirty.assign(m_tags.size(), 0);
        m_updateScheduled = false;
    }
    m_shownHighlight.clear();
    m_shownHighlight.reserve(m_tags.size());
    for (const Tag *tag : std::as_const(m_tags))
        m_shownHighlight.push_back(tag->highlight());
    m_updateTimer.stop();
    // Direct connections: the polling thread that emits only notes the row.
    for (Tag *tag : std::as_const(m_tags)) {
        connect(tag, &Tag::valueChanged, this, [this, tag] { markChanged(tag); }, Qt::DirectConnection);
        connect(tag, &ServerItem::stateChanged, this, [this, tag] { markChanged(tag); }, Qt::DirectConnection);
    }
    endResetModel();
}

void TagTableModel::clear_tag_list()
{
    PV_INFO(QStringLiteral("begin"));
    // Unlike a bare emptying of the list, the views are told at once: a view that
    // still counted the old rows would ask for rows that are no longer there.
    beginResetModel();
    disconnectTags();
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_tags.clear();
        m_rows.clear();
        m_dirtyRows.clear();
        m_dirty.clear();
        m_updateScheduled = false;
    }
    m_shownHighlight.clear();
    m_updateTimer.stop();
    endResetModel();
}

int TagTableModel::pendingRowCount() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_dirtyRows.size());
}

int TagTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_tags.size());
}

int TagTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TagTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() < 0 || index.column() >= ColumnCount)
        return QVariant();
    const Tag *tag = tagAt(index.row());
    if (!tag)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return displayData(tag, index.column());
    case Qt::BackgroundRole:
        return highlightBrush(tag->highlight());
    case ItemRole:
        return QVariant::fromValue(static_cast<ServerItem *>(const_cast<Tag *>(tag)));
    default:
        return QVariant();
    }
}

QVariant TagTableModel::displayData(const Tag *tag, int column) const
{
    switch (column) {
    case NameColumn:
        return tag->path();
    case AddrColumn:
        return tag->addressText();
    case PeriodColumn:
        return tag->period();
    case ValueColumn: {
        // The view would show a float32 with the digits of its widening to double.
        const QVariant value = tag->value();
        return value.isValid() && !value.isNull() ? QVariant(ValueText::text(value)) : QVariant();
    }
    case QualityColumn:
        // A tag that was never read has no quality yet (its state starts as OK).
        if (tag->state() == ServerItem::StateOk && !tag->timeStamp().isValid())
            return QString();
        return Tag::qualityName(tag->quality());
    case TimeColumn: {
        const QDateTime stamp = tag->timeStamp();
        return stamp.isValid() ? stamp.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) : QString();
    }
    case DevTypeColumn:
        return Tag::deviceTypeName(tag->deviceType());
    case SrvTypeColumn:
        return Tag::serverTypeName(tag->serverType());
    case ByteorderColumn:
        return tag->byteOrder();
    case AccessColumn:
        return Tag::accessName(tag->access());
    case PriColumn:
        return tag->priority();
    case CommentColumn:
        return tag->comment();
    default:
        return QVariant();
    }
}

QVariant TagTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return tr(headerTexts[section]);
    // Sizing a column to its contents happens when the tags are shown, before any value
    // came: the live columns ask for the room of a typical value instead.
    if (orientation == Qt::Horizontal && role == Qt::SizeHintRole) {
        const char *sample = section == ValueColumn ? "-12345.6789"
            : section == QualityColumn              ? "OPC_QUALITY_COMM_FAILURE"
            : section == TimeColumn                 ? "2000-01-01 00:00:00.000"
                                                    : nullptr;
        if (sample) {
            const QFontMetrics metrics(QGuiApplication::font());
            return QSize(metrics.horizontalAdvance(QLatin1String(sample)) + metrics.averageCharWidth() * 2,
                         metrics.height());
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TagTableModel::retranslate()
{
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void TagTableModel::markChanged(const Tag *tag)
{
    bool schedule = false;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_rows.constFind(tag);
        if (it == m_rows.cend())
            return;
        const int row = it.value();
        if (m_dirty[row])
            return;
        m_dirty[row] = 1;
        m_dirtyRows.push_back(row);
        schedule = !m_updateScheduled;
        m_updateScheduled = true;
    }
    if (schedule)
        QMetaObject::invokeMethod(this, &TagTableModel::startUpdateTimer, Qt::QueuedConnection);
}

void TagTableModel::startUpdateTimer()
{
    if (!m_updateTimer.isActive())
        m_updateTimer.start();
}

void TagTableModel::flushPendingUpdates()
{
    m_updateTimer.stop();
    std::vector<int> rows;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        rows.swap(m_dirtyRows);
        for (int row : rows)
            m_dirty[row] = 0;
        m_updateScheduled = false;
    }
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end());
    // A poll changes the value, its quality and its time; the row's colour only when the
    // poll's outcome differs from the last one shown. Only the cells that changed are
    // announced, so that a view repaints three cells of a row instead of all of them.
    std::vector<int> whole;
    std::vector<int> live;
    live.reserve(rows.size());
    for (int row : rows) {
        const int highlight = m_tags.at(row)->highlight();
        if (highlight != m_shownHighlight[row]) {
            m_shownHighlight[row] = highlight;
            whole.push_back(row);
        } else {
            live.push_back(row);
        }
    }
    // The comment column is configuration: a poll never changes it.
    announceRows(whole, NameColumn, PriColumn, {Qt::DisplayRole, Qt::BackgroundRole});
    announceRows(live, ValueColumn, TimeColumn, {Qt::DisplayRole});
}

void TagTableModel::announceRows(const std::vector<int> &rows, int firstColumn, int lastColumn,
                                 const QList<int> &roles)
{
    if (rows.empty())
        return;
    // Rows scattered over the table (many tags on their own timers) would make one signal
    // each: past a few ranges, one range from the first changed row to the last costs the
    // views and the proxy one update instead, and a view repaints only what it shows.
    constexpr std::size_t maxRanges = 16;
    std::size_t ranges = 1;
    for (std::size_t i = 1; i < rows.size() && ranges <= maxRanges; ++i)
        ranges += rows[i] == rows[i - 1] + 1 ? 0 : 1;
    if (ranges > maxRanges) {
        emit dataChanged(index(rows.front(), firstColumn), index(rows.back(), lastColumn), roles);
        return;
    }
    std::size_t first = 0;
    while (first < rows.size()) {
        std::size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1)
            ++last;
        emit dataChanged(index(rows[first], firstColumn), index(rows[last], lastColumn), roles);
        first = last + 1;
    }
}

void TagTableModel::disconnectTags()
{
    for (Tag *tag : std::as_const(m_tags))
        disconnect(tag, nullptr, this, nullptr);
}
