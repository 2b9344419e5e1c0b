/*
 * Carries out one registration or unregistration and turns its result into a translated line,
 * printed and also returned to the caller.
 */
#include "registrationcommand.h"

#include "clients/serverregistration.h"

#include <QCoreApplication>
#include <QObject>

#include <cstdio>

RegistrationCommand::Outcome RegistrationCommand::run(bool registering)
{
    Outcome outcome;
    outcome.ok = registering ? ServerRegistration::registerServer(QCoreApplication::applicationFilePath())
                             : ServerRegistration::unregisterServer();
    outcome.text = registering
        ? (outcome.ok ? QObject::tr("Registration successful") : QObject::tr("Registration failed"))
        : (outcome.ok ? QObject::tr("Unregistering successful") : QObject::tr("Unregistering failed"));
    std::fprintf(outcome.ok ? stdout : stderr, "%s\n", qPrintable(outcome.text));
    // With a null argument fflush() flushes every open output stream, so it covers whichever of
    // the two was chosen.
    std::fflush(nullptr);
    return outcome;
}
