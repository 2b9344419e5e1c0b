#pragma once

#include <QFont>
#include <QFontDatabase>

// The monospace font the desktop offers (Courier New rarely exists on Linux): the traffic,
// log and statistics texts line up in it.
inline QFont fixedFont()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}
