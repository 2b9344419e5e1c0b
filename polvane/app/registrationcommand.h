#pragma once

#include <QString>

// "-r" and "-u": registers the server with the session bus (a D-Bus activation file
// whose Exec is this program with -Embedding) or removes that registration, and prints
// the outcome (standard output when it worked, standard error when not). The process
// exits with 0 either way; the window program also shows the outcome where somebody
// can see it. Needs a QCoreApplication.
class RegistrationCommand
{
public:
    struct Outcome
    {
        bool ok = false;
        // "Registration successful", "Unregistering failed", ..., in the user's language.
        QString text;
    };

    static Outcome run(bool registering);
};
