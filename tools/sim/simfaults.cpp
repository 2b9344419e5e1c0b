/*
 * Turns fault texts into rules and picks the rule that applies to a request. parseFaultRule() cuts
 * a text at its separators, checks the pieces and hands over the rule once the whole text has
 * passed. findFault() walks the rules in order, asks matches() about request number and address,
 * then draws the percentage and the argument. The draws share the caller's generator, so the same
 * seed, rules and requests give the same faults.
 */
#include "simfaults.h"

#include <QHash>

// A request without a start address comes in as -1, so it meets no rule that names a real address.
bool FaultRule::matches(int number, int requestAddress) const
{
    return (requestNumber == 0 || requestNumber == number)
           && (address < 0 || address == requestAddress);
}

bool parseFaultRule(const QString &text, FaultRule *rule, QString *error)
{
    static const QHash<QString, FaultRule::Kind> kinds{
        {QStringLiteral("delay"), FaultRule::Delay},
        {QStringLiteral("late"), FaultRule::Delay},
        {QStringLiteral("silence"), FaultRule::Silence},
        {QStringLiteral("exception"), FaultRule::Exception},
        {QStringLiteral("garbage"), FaultRule::Garbage},
        {QStringLiteral("truncate"), FaultRule::Truncate},
        {QStringLiteral("bad-crc"), FaultRule::BadCrc},
        {QStringLiteral("wrong-slave"), FaultRule::WrongSlave},
        {QStringLiteral("wrong-tid"), FaultRule::WrongTid},
        {QStringLiteral("protocol-id"), FaultRule::ProtocolId},
        {QStringLiteral("wrong-echo"), FaultRule::WrongEcho},
        {QStringLiteral("extra"), FaultRule::Extra},
        {QStringLiteral("drop"), FaultRule::Drop},
        {QStringLiteral("stall"), FaultRule::Stall},
    };
    FaultRule parsed;
    // "delay:100-300%50@7" is cut at '@' into "delay:100-300%50" and "7", then at '%' and ':' into
    // the name delay, the range 100 to 300 and the share 50. A missing separator leaves the later
    // piece empty, which means not given.
    const QString kindAndShare = text.section(QLatin1Char('@'), 0, 0);
    const QString where = text.section(QLatin1Char('@'), 1);
    const QString kindAndArgument = kindAndShare.section(QLatin1Char('%'), 0, 0);
    const QString share = kindAndShare.section(QLatin1Char('%'), 1);
    const QString name = kindAndArgument.section(QLatin1Char(':'), 0, 0);
    const QString argument = kindAndArgument.section(QLatin1Char(':'), 1).section(QLatin1Char('-'), 0, 0);
    const QString argumentMax = kindAndArgument.section(QLatin1Char(':'), 1).section(QLatin1Char('-'), 1);
    bool ok = true;

    const auto kind = kinds.find(name);
    if (kind == kinds.end()) {
        *error = QStringLiteral("unknown fault '%1'").arg(name);
        return false;
    }
    parsed.kind = kind.value();
    const bool needsArgument = parsed.kind == FaultRule::Delay || parsed.kind == FaultRule::Exception
                               || parsed.kind == FaultRule::Stall;
    // Base 0 accepts 0x and octal notation besides decimal.
    if (needsArgument)
        parsed.argument = argument.toInt(&ok, 0);
    if (ok && needsArgument && !argumentMax.isEmpty())
        parsed.argumentMax = argumentMax.toInt(&ok, 0);
    // A range must not run backwards: uniform_int_distribution in findFault() requires its lower
    // bound first.
    if (!ok || parsed.argument < 0 || (needsArgument && argument.isEmpty())
        || (!argumentMax.isEmpty() && parsed.argumentMax < parsed.argument)) {
        *error = QStringLiteral("fault '%1' needs a number or a range after ':'").arg(text);
        return false;
    }
    if (!share.isEmpty())
        parsed.percent = share.toInt(&ok, 0);
    if (!ok || parsed.percent < 0 || parsed.percent > 100) {
        *error = QStringLiteral("fault '%1' needs a percentage 0 to 100 after '%'").arg(text);
        return false;
    }
    if (where.startsWith(QLatin1String("addr=")))
        parsed.address = where.mid(5).toInt(&ok, 0);
    else if (!where.isEmpty())
        parsed.requestNumber = where.toInt(&ok, 0);
    if (!ok || parsed.requestNumber < 0) {
        *error = QStringLiteral("cannot read where the fault '%1' applies").arg(text);
        return false;
    }
    *rule = parsed;
    return true;
}

const FaultRule *findFault(const std::vector<FaultRule> &rules, int number, int address, std::mt19937 &random,
                           int *argument)
{
    for (const FaultRule &rule : rules) {
        if (!rule.matches(number, address))
            continue;
        // At 30 percent the draws 0 to 29 hit, and 30 to 99 pass the request on to the next rule.
        // At 100 nothing is drawn, so such a rule does not advance the generator here.
        if (rule.percent < 100 && std::uniform_int_distribution<int>(0, 99)(random) >= rule.percent)
            continue;
        *argument = rule.argumentMax > rule.argument
                        ? std::uniform_int_distribution<int>(rule.argument, rule.argumentMax)(random)
                        : rule.argument;
        return &rule;
    }
    // *argument keeps the caller's value when no rule hits.
    return nullptr;
}
