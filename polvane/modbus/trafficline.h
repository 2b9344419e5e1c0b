#pragma once

#include <QString>

#include <cstdint>

// One line of Modbus traffic, as the traffic log and a tag's detail log show it:
//
//   "hh:mm:ss.zzz[ label] TX(t1/t2): bytes"
//
// the local time of day, the label of the operation in progress (traffic log only),
// the direction, the two response times in milliseconds or "-/-", and the frame as
// hexBytes() writes it. Made for every frame while all traffic is logged, from any
// thread: the line is sized once and written in place.

enum class TrafficDirection { Tx, Rx };

// The microsecond fields of the library's two response times; shown as milliseconds
// (integer division). The seconds fields are never shown. Without times: "-/-".
struct TrafficTimes
{
    bool shown = false;
    uint32_t usec1 = 0;
    uint32_t usec2 = 0;
};

// Milliseconds since local midnight, now. Safe from any thread; the costly turn into
// local time is done once per second and thread.
int currentMsecsOfDay();

// label nullptr: the line has no label field; an empty label still has its blank.
// msecsOfDay is taken modulo one day.
QString trafficLine(int msecsOfDay, const QString *label, TrafficDirection direction, const TrafficTimes &times,
                    const uint8_t *frame, int length);
