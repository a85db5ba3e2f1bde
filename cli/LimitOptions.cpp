/*
 * Registers --limit-rate and --max-requests-per-second, turns their values into optional fields
 * after parsing, and later writes only the fields that were set over the live TransferLimits
 * settings. An option not given stays nullopt and leaves the stored value in force. read must run
 * after the command line is parsed, and applyTo after the settings holding the live limits are
 * loaded.
 */
#include "cli/LimitOptions.h"

#include "cli/CommandParser.h"
#include "net/RateText.h"
#include "net/TransferLimits.h"
#include "settings/SettingsStore.h"

namespace {

const QString RateName = QStringLiteral("limit-rate");
const QString RequestsName = QStringLiteral("max-requests-per-second");

} // namespace

void LimitOverrides::addOptions(CommandParser& command) {
    command.addOption(
        {RateName,
         QStringLiteral("Receive at most RATE bytes per second, all connections together, as "
                        "curl and wget2 write it: 200K, 1.5M, 65536; 0 for no limit. Replaces "
                        "the [limits] RateLimit setting for this run."),
         QStringLiteral("RATE")});
    command.addOption(
        {RequestsName,
         QStringLiteral("Send at most N requests per second to one server (0.5: one every two "
                        "seconds; 0: no limit). Replaces the [limits] RequestsPerSecond setting "
                        "for this run."),
         QStringLiteral("N")});
}

std::optional<int> LimitOverrides::read(CommandParser& command) {
    const QCommandLineParser& parser = command.parser();
    if (parser.isSet(RateName)) {
        // parseRate gives nullopt for text it cannot read, and that becomes a usage error. A
        // parsed 0 is kept and means no limit.
        rate = parseRate(parser.value(RateName));
        if (!rate)
            return command.usageError(
                QStringLiteral("--limit-rate takes a rate such as 200K, 1M or 65536 (bytes per "
                               "second), up to 1024G; '%1' is none")
                    .arg(parser.value(RateName)));
    }
    if (parser.isSet(RequestsName)) {
        // Parsed by the settings store's own function; the error quotes its MinRequestsPerSecond
        // and MaxRequestsPerSecond bounds.
        requestsPerSecond = SettingsStore::requestsPerSecond(parser.value(RequestsName));
        if (!requestsPerSecond)
            return command.usageError(
                QStringLiteral("--max-requests-per-second takes 0 or a number from %1 to %2")
                    .arg(SettingsStore::MinRequestsPerSecond)
                    .arg(SettingsStore::MaxRequestsPerSecond));
    }
    return std::nullopt;
}

void LimitOverrides::applyTo(TransferLimits& live) const {
    LimitSettings limits = live.settings();
    if (rate) {
        // Example with a stored alternative rate of 200000: --limit-rate 100000 lowers it to
        // 100000, and 300000 leaves it at 200000. A stored alternative of 0 (none) takes the new
        // rate, and a new rate of 0 clears both.
        limits.RateLimit = *rate;
        // No limit for this run is none in any hour; a limit caps the alternative hours too.
        if (*rate == 0 || limits.AlternativeRateLimit == 0 || limits.AlternativeRateLimit > *rate)
            limits.AlternativeRateLimit = *rate;
    }
    if (requestsPerSecond)
        limits.RequestsPerSecond = *requestsPerSecond;
    // The whole settings struct is applied at once, after both overrides are in it.
    live.apply(limits);
}
