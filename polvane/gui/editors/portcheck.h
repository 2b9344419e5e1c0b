#pragma once

#include <QString>

#include <functional>

class LiveTest;
class Port;
class QLabel;

// The Check button of the serial and TCP port pages: the port is opened once in the
// property area's background task (closed first when closeFirst) and closed again,
// and the outcome goes to the page's result label.
namespace portcheck {

// A page's outcome texts: the success text, and the failure text whose %1 is the
// port's state text.
struct Texts
{
    QString success;
    QString failure;
};

// Starts the check of port; false (nothing runs) while another test runs. The
// result label is hidden until the check ends; it then shows the outcome, unless the
// page shows another port by then (shownPort), and shown runs after it.
bool start(LiveTest *test, Port *port, bool closeFirst, QLabel *result, const Texts &texts,
           std::function<const Port *()> shownPort, std::function<void()> shown = {});

} // namespace portcheck
