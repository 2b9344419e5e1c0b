#pragma once

#include "config/serveritem.h"

#include <QBrush>
#include <QColor>
#include <QVariant>

// The background of an item by the outcome of its last poll: green after a good one, red
// after a failed one, none before the first. Translucent, so that the view's own base
// shows through and the text stays readable in light and dark themes alike.
inline QVariant highlightBrush(int highlight)
{
    switch (highlight) {
    case ServerItem::HighlightFailed:
        return QBrush(QColor(220, 40, 40, 110));
    case ServerItem::HighlightGood:
        return QBrush(QColor(40, 170, 70, 90));
    default:
        return QVariant();
    }
}
