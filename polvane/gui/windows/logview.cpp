#include "logview.h"
#include "fixedfont.h"
#include "loglinemodel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace {

// Room left and right of a line's text.
constexpr int TextMargin = 3;

// Paints a line as plain text: no frame around the current line, the selection as a
// band across the view; every line as high as the font's line spacing and as wide as
// the longest line held (all lines share the size of the first).
class LogLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setLineWidth(int width) { m_width = width; }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(m_width, option.fontMetrics.lineSpacing());
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QPalette::ColorGroup group = QPalette::Disabled;
        if (option.state & QStyle::State_Enabled)
            group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        painter->drawText(option.rect.adjusted(TextMargin, 0, -TextMargin, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data().toString());
    }

private:
    int m_width = 0;
};

} // namespace

LogView::LogView(QWidget *parent)
    : QListView(parent)
    , m_lines(new LogLineModel(this))
{
    // The delegate first: the font change below asks it for the line width.
    setItemDelegate(new LogLineDelegate(this));
    setFont(fixedFont());
    setModel(m_lines);
    setUniformItemSizes(true);
    setWordWrap(false);
    setWrapping(false);
    setTextElideMode(Qt::ElideNone);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(ExtendedSelection);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    setAlternatingRowColors(false);

    m_copyAction = new QAction(this);
    m_copyAction->setShortcut(QKeySequence::Copy);
    m_copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_copyAction, &QAction::triggered, this, &LogView::copy);
    m_selectAllAction = new QAction(this);
    m_selectAllAction->setShortcut(QKeySequence::SelectAll);
    m_selectAllAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_selectAllAction, &QAction::triggered, this, &LogView::selectAll);
    addAction(m_copyAction);
    addAction(m_selectAllAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    retranslate();
    updateLineWidth();
}

LogView::~LogView() = default;

void LogView::appendLines(const QStringList &lines, int limit)
{
    if (lines.isEmpty())
        return;
    const bool follow = isAtBottom();
    const int top = verticalScrollBar()->value();
    const int longest = m_lines->longestLine();
    const int dropped = m_lines->append(lines, limit);
    if (m_lines->longestLine() != longest)
        updateLineWidth();
    keepPlace(follow, top, dropped);
}

void LogView::trim(int limit)
{
    const bool follow = isAtBottom();
    const int top = verticalScrollBar()->value();
    const int dropped = m_lines->trim(limit);
    if (dropped == 0)
        return;
    updateLineWidth();
    keepPlace(follow, top, dropped);
}

void LogView::clear()
{
    m_lines->clear();
    updateLineWidth();
}

bool LogView::isAtBottom()
{
    layoutNow();
    const QScrollBar *bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void LogView::keepPlace(bool follow, int top, int dropped)
{
    layoutNow();
    if (follow)
        scrollToBottom();
    else
        // One scroll step is one line: the line at the top stays there while it is held.
        verticalScrollBar()->setValue(std::max(top - dropped, 0));
}

void LogView::layoutNow()
{
    executeDelayedItemsLayout();
}

void LogView::updateLineWidth()
{
    const QFontMetricsF metrics(font());
    // In a monospace font every character is as wide as a digit (such fonts do not always
    // say they are fixed-pitch, hence the look at two letters). Where the platform offers
    // no such font, the widest character bounds a line: room to spare, nothing cut.
    const qreal digit = metrics.horizontalAdvance(QLatin1Char('0'));
    const bool monospace = qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char('i')), digit)
                           && qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char('W')), digit);
    const qreal charWidth = monospace ? digit : metrics.maxWidth();
    auto *delegate = dynamic_cast<LogLineDelegate *>(itemDelegate());
    if (!delegate)
        return;
    delegate->setLineWidth(int(std::ceil(m_lines->longestLine() * charWidth)) + 2 * TextMargin);
    // The view keeps the size of the first line until its layout is redone.
    scheduleDelayedItemsLayout();
}

QString LogView::selectedText() const
{
    QList<int> rows;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    rows.reserve(selected.size());
    for (const QModelIndex &index : selected)
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    QStringList text;
    text.reserve(rows.size());
    for (int row : std::as_const(rows))
        text.append(m_lines->lines().at(row));
    return text.join(QLatin1Char('\n'));
}

void LogView::copy()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

bool LogView::event(QEvent *event)
{
    // Copy and Select All belong to the view while it has the focus, before any
    // shortcut of the window with the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QListView::event(event);
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void LogView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::FontChange)
        updateLineWidth();
    QListView::changeEvent(event);
}

void LogView::retranslate()
{
    m_copyAction->setText(tr("Copy"));
    m_selectAllAction->setText(tr("Select All"));
}
