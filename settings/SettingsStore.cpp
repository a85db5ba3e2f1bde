/*
 * Loads and saves the program's settings: load reads the mirror, TLS and limits values by full
 * "section/Name" key, then the nine proxy-section values in enum order, then MaxPageBytes.
 * Range-checked values pass through readChecked, which records a refusal in settings.Refused
 * instead of throwing; only a non-numeric HttpNum or ReconnectNum and a refused MaxPageBytes
 * throw. The unread_ bitset, set in full before the proxy section and cleared value by value as
 * each is assigned, lets save skip whatever a failed or refused load never filled. The proxy
 * password travels through the CredentialStore, and passwordPersistent_ records whether the store
 * took it.
 */
#include "settings/SettingsStore.h"

#include "net/RateText.h"
#include "net/TransferLimits.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsFile.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Group of the nine main values; the credential store keys the password under the same section.
const QString Section = QStringLiteral("proxy");
const QString PasswordKey = QStringLiteral("proxy/ProxyPassword");
constexpr double LongestMirrorPauseSeconds = 3600;

// The bounds HttpNum is clamped to at load.
constexpr quint32 MinHttpNum = 1;
constexpr quint32 MaxHttpNum = 40;

QString readText(const QSettings& file, const QString& name, const QString& fallback) {
    // An invalid QVariant means the key is absent; a key stored with an empty value returns empty
    // text, not the fallback.
    const QVariant value = file.value(name);
    if (!value.isValid())
        return fallback;
    // An unquoted comma in a hand-edited INI file turns the value into a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

quint32 readNumber(const QSettings& file, const QString& name, const QString& fallback) {
    const QString text = readText(file, name, fallback);
    bool ok = false;
    // Unsigned and base 10 only: "-5", "0x10" or "12abc" fail and throw, while " 12 " is accepted
    // after trimming.
    const quint32 number = text.trimmed().toUInt(&ok, 10);
    if (!ok)
        throw qvt::Error(QStringLiteral("'%1' is not a valid integer value for %2 in %3")
                             .arg(text, name, file.fileName()),
                         "EConvertError");
    return number;
}

// The one way to read a value that has a valid range: `name` (within the open group, or
// "section/Name") is read, or `fallback` when absent, and handed to `parse`, which returns
// nothing for a text it refuses. A refused text is kept out of `settings` and recorded in
// settings.Refused with a message naming the setting, the text and what it must be (`expected`).
template <typename Parse>
auto readChecked(const QSettings& file, const QString& name, const QString& fallback, Parse parse,
                 const QString& expected, Settings& settings) -> decltype(parse(QString())) {
    const QString text = readText(file, name, fallback);
    auto value = parse(text);
    if (!value) {
        // Rebuilds the full key whether a bare name was read inside a group or a full key outside
        // one, so Refused keys match settingkey; name "ProxyPort" in group "proxy" gives
        // "proxy/ProxyPort", split at the slash into "ProxyPort" and "proxy" for the message.
        const QString key = file.group().isEmpty() ? name : file.group() + u'/' + name;
        const qsizetype slash = key.indexOf(u'/');
        settings.Refused.insert(
            key, QStringLiteral("%1 in section [%2] of %3 is \"%4\", but must be %5")
                     .arg(key.mid(slash + 1), key.left(slash),
                          QDir::toNativeSeparators(file.fileName()), text, expected));
    }
    return value;
}

QString withFinalSeparator(QString folder) {
    // Appends the separator only when absent, so "/books" and "/books/" both load as "/books/".
    if (!folder.endsWith(platform::folderSeparator()))
        folder += platform::folderSeparator();
    return folder;
}

QString flagText(bool flag) {
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

SettingsStore::SettingsStore(CredentialStore& credentials)
    : credentials_(credentials) {}

QString SettingsStore::valueName(Value value) {
    // Indexed by Value, so this order must match the enum; these are the key names inside the
    // proxy section.
    static const char* const names[ValueCount] = {
        "HttpNum",       "ReconnectNum",  "EnableProxy", "Proxy",       "ProxyPort",
        "ProxyUsername", "ProxyPassword", "DestDIR",     "StartAtOnce",
    };
    return QLatin1String(names[static_cast<int>(value)]);
}

QString SettingsStore::location() const {
    return openSettingsFile()->fileName();
}

void SettingsStore::markAssigned(Value value) {
    unread_.reset(static_cast<std::size_t>(value));
}

void SettingsStore::load(Settings& settings) {
    const auto file = openSettingsFile();
    // Cleared first so refusals from an earlier load do not linger.
    settings.Refused.clear();
    if (const auto pause = readChecked(*file, settingkey::MirrorPause, QStringLiteral("0.5"),
                                       mirrorPause, pauseRange(), settings))
        settings.MirrorPause = *pause;
    // Accepts only positive whole numbers after trimming; 0, negatives and non-numbers are
    // refused.
    const auto aboveZero = [](const QString& text) -> std::optional<qint64> {
        bool ok = false;
        const qint64 number = text.trimmed().toLongLong(&ok);
        return ok && number > 0 ? std::optional(number) : std::nullopt;
    };
    if (const auto depth = readChecked(*file, settingkey::MirrorMaxDepth,
                                       QString::number(Settings::DefaultMirrorMaxDepth), aboveZero,
                                       QStringLiteral("a number of levels above 0"), settings))
        settings.MirrorMaxDepth = int(std::min<qint64>(*depth, std::numeric_limits<int>::max()));
    if (const auto categories =
            readChecked(*file, settingkey::MirrorMaxCategories,
                        QString::number(Settings::DefaultMirrorMaxCategories), aboveZero,
                        QStringLiteral("a number of categories above 0"), settings))
        settings.MirrorMaxCategories = *categories;

    // CaFile has no range to check; whitespace alone trims to an empty path.
    settings.CaFile = readText(*file, settingkey::CaFile, QString()).trimmed();
    // Read before the proxy section, so LiveLimits is applied even when a later number throws.
    readLimits(*file, settings);

    file->beginGroup(Section);
    // Every value starts unread; each done() clears its bit only once the value is in settings, so
    // a throw leaves the rest marked and save() will not overwrite them.
    unread_.set();
    const auto done = [this](Value value) { markAssigned(value); };

    // Outside 1..40 the dialog cannot show the count, and 0 would divide by zero.
    settings.HttpNum = std::clamp(
        readNumber(*file, valueName(Value::HttpNum), QStringLiteral("10")), MinHttpNum, MaxHttpNum);
    done(Value::HttpNum);

    // Stored per connection but held as a total: a stored 3 with HttpNum 10 gives 30; the product
    // is formed in 64 bits and capped at quint32's maximum so it cannot wrap.
    const quint64 total =
        quint64(readNumber(*file, valueName(Value::ReconnectNum), QStringLiteral("3"))) *
        settings.HttpNum;
    settings.ReconnectNum = quint32(std::min<quint64>(total, std::numeric_limits<quint32>::max()));
    done(Value::ReconnectNum);

    // Only the exact text "true" enables the proxy; "True", "1" or anything else reads as false.
    settings.EnableProxy =
        readText(*file, valueName(Value::EnableProxy), QStringLiteral("false")) == u"true";
    done(Value::EnableProxy);

    settings.Proxy = readText(*file, valueName(Value::Proxy), QString());
    done(Value::Proxy);

    // A port the proxy cannot have is refused when the proxy is used; with the proxy off it
    // stops nothing.
    const auto port = readChecked(
        *file, valueName(Value::ProxyPort), QStringLiteral("80"),
        [](const QString& text) -> std::optional<quint32> {
            bool ok = false;
            const quint32 number = text.trimmed().toUInt(&ok, 10);
            return ok && isProxyPort(number) ? std::optional(number) : std::nullopt;
        },
        QStringLiteral("a port from 1 to 65535"), settings);
    // A refused port leaves ProxyPort as settings held it and its bit set, so save() keeps the
    // stored text.
    if (port) {
        settings.ProxyPort = *port;
        done(Value::ProxyPort);
    }

    settings.ProxyUsername = readText(*file, valueName(Value::ProxyUsername), QString());
    done(Value::ProxyUsername);

    readPassword(*file, settings);
    done(Value::ProxyPassword);

    // Empty means not set: a separator alone would name the root of the file system.
    const auto folder = readChecked(
        *file, valueName(Value::DestDIR), platform::defaultDestinationFolder(),
        [](const QString& text) -> std::optional<QString> {
            return text.trimmed().isEmpty() ? std::nullopt
                                            : std::optional(withFinalSeparator(text));
        },
        QStringLiteral("a folder"), settings);
    // A refused folder empties DestDIR rather than keeping the old value, so it reads as not set.
    settings.DestDIR = folder.value_or(QString());
    if (folder)
        done(Value::DestDIR);

    settings.StartAtOnce =
        readText(*file, valueName(Value::StartAtOnce), QStringLiteral("false")) == u"true";
    done(Value::StartAtOnce);
    file->endGroup();

    const auto maxPageBytes = readChecked(
        *file, settingkey::MaxPageBytes, QString::number(Settings::DefaultMaxPageBytes),
        [](const QString& text) -> std::optional<qint64> {
            bool ok = false;
            const qint64 bytes = text.trimmed().toLongLong(&ok, 10);
            // 65535 bytes is refused and 65536 accepted, matching Settings::LeastMaxPageBytes.
            return ok && bytes >= Settings::LeastMaxPageBytes ? std::optional(bytes) : std::nullopt;
        },
        QStringLiteral("a number of bytes from %1 up").arg(Settings::LeastMaxPageBytes), settings);
    if (maxPageBytes)
        settings.MaxPageBytes = *maxPageBytes;
    else
        // Every page would fail as too large: refused before anything starts.
        requireUsable(settings, settingkey::MaxPageBytes);
}

void SettingsStore::readLimits(const QSettings& file, Settings& settings) {
    LimitSettings& limits = settings.Limits;
    // Limits are stored in KB per second but held in bytes, so the message divides rate::MaxRate
    // by 1024 to match.
    const QString rateRange =
        QStringLiteral("KB per second from 0 (no limit) to %1").arg(rate::MaxRate / 1024);
    if (const auto rate = readChecked(file, settingkey::RateLimit, QStringLiteral("0"), rateLimit,
                                      rateRange, settings))
        limits.RateLimit = *rate;
    if (const auto rate = readChecked(file, settingkey::AlternativeRateLimit, QStringLiteral("0"),
                                      rateLimit, rateRange, settings))
        limits.AlternativeRateLimit = *rate;
    if (const auto requests =
            readChecked(file, settingkey::RequestsPerSecond, QStringLiteral("0"), requestsPerSecond,
                        QStringLiteral("0 (no limit) or requests per second from %1 to %2")
                            .arg(MinRequestsPerSecond)
                            .arg(MaxRequestsPerSecond),
                        settings))
        limits.RequestsPerSecond = *requests;
    // An absent schedule reads as empty text, handed to parseSchedule like any other.
    if (const auto schedule = readChecked(
            file, settingkey::Schedule, QString(),
            [](const QString& text) { return parseSchedule(text); },
            QStringLiteral("rules such as \"mon-fri 9-18 alt, sat-sun 0-24 stop\""), settings))
        limits.Schedule = *schedule;
    // A refused value is no limit, and the others hold: a damaged file slows nothing down.
    if (!settings.LiveLimits)
        settings.LiveLimits = std::make_shared<TransferLimits>();
    // An existing LiveLimits is updated in place, so every connection sharing it sees the new
    // limits; only the first load creates one.
    settings.LiveLimits->apply(limits);
}

void SettingsStore::writeLimits(QSettings& file, const Settings& settings) {
    // Writing before the user assigned the limits would replace any refused stored text with
    // whatever Limits held instead.
    if (!limitsAssigned_)
        return;
    const LimitSettings& limits = settings.Limits;
    // Bytes back to KB by integer division: 2097152 bytes is stored as 2048.
    file.setValue(settingkey::RateLimit, QString::number(limits.RateLimit / 1024));
    file.setValue(settingkey::AlternativeRateLimit,
                  QString::number(limits.AlternativeRateLimit / 1024));
    file.setValue(settingkey::RequestsPerSecond, QString::number(limits.RequestsPerSecond));
    file.setValue(settingkey::Schedule, limits.Schedule.text());
}

std::optional<qint64> SettingsStore::rateLimit(const QString& kilobytesPerSecond) {
    bool ok = false;
    const qint64 kilobytes = kilobytesPerSecond.trimmed().toLongLong(&ok, 10);
    // The bound is checked in KB before multiplying, so the result never exceeds rate::MaxRate;
    // "512" yields 524288 bytes per second.
    if (!ok || kilobytes < 0 || kilobytes > rate::MaxRate / 1024)
        return std::nullopt;
    return kilobytes * 1024;
}

std::optional<double> SettingsStore::requestsPerSecond(const QString& text) {
    bool ok = false;
    // isfinite rejects any infinity or NaN the conversion accepts.
    const double value = text.trimmed().toDouble(&ok);
    // Zero passes as no limit, while 0.005 is refused as below MinRequestsPerSecond.
    if (!ok || !std::isfinite(value) ||
        (value != 0 && (value < MinRequestsPerSecond || value > MaxRequestsPerSecond)))
        return std::nullopt;
    return value;
}

void SettingsStore::requireUsable(const Settings& settings, const QString& key) {
    const auto refusal = settings.Refused.constFind(key);
    if (refusal != settings.Refused.cend())
        throw qvt::Error(*refusal, "EConvertError");
}

std::optional<std::chrono::milliseconds> SettingsStore::mirrorPause(const QString& seconds) {
    bool ok = false;
    const double value = seconds.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > LongestMirrorPauseSeconds)
        return std::nullopt;
    // Rounded to the nearest millisecond: "0.5" gives 500 ms, "0.0004" gives 0.
    return std::chrono::milliseconds(std::llround(value * 1000));
}

QString SettingsStore::pauseRange() {
    return QStringLiteral("seconds from 0 to %1").arg(LongestMirrorPauseSeconds);
}

bool SettingsStore::loadOrReport(Settings& settings) {
    try {
        load(settings);
        return true;
    } catch (const std::exception& failure) {
        platform::showFailure(failure);
    }
    return false;
}

void SettingsStore::readPassword(QSettings& file, Settings& settings) {
    const QString name = valueName(Value::ProxyPassword);
    // contains() is true for a key present with any value, even empty, so an empty clear-text
    // password is moved too.
    if (file.contains(name)) {
        // Left in the clear by an older version: move it into the credential store. Without a
        // store that answers it stays where it is rather than being lost.
        settings.ProxyPassword = readText(file, name, QString());
        passwordPersistent_ = credentials_.write(PasswordKey, settings.ProxyPassword);
        if (passwordPersistent_)
            file.remove(name);
        return;
    }
    // A store answering with an empty value gives an empty password that still counts as
    // persistent; no answer marks it as lasting this run only.
    const std::optional<QString> stored = credentials_.read(PasswordKey);
    passwordPersistent_ = stored.has_value();
    settings.ProxyPassword = stored.value_or(QString());
}

void SettingsStore::writePassword(QSettings& file, const QString& password) {
    // An empty password deletes the stored entry instead of storing an empty secret.
    passwordPersistent_ = password.isEmpty() ? credentials_.remove(PasswordKey)
                                             : credentials_.write(PasswordKey, password);
    // The clear-text key leaves the file only once the credential store has answered; otherwise
    // the file keeps any copy it had.
    if (passwordPersistent_)
        file.remove(valueName(Value::ProxyPassword));
}

void SettingsStore::save(const Settings& settings) {
    const auto file = openSettingsFile();
    file->beginGroup(Section);
    const auto write = [&](Value value, const QString& text) {
        // A set bit means unread or refused and never assigned since: the stored text is left
        // untouched.
        if (!unread_.test(static_cast<std::size_t>(value)))
            file->setValue(valueName(value), text);
    };
    // A count of 0 exists only when loading stopped before it; it then stores 0 retries.
    const quint32 perConnection =
        settings.HttpNum == 0 ? 0 : settings.ReconnectNum / settings.HttpNum;

    write(Value::HttpNum, QString::number(settings.HttpNum));
    // perConnection divides the loaded total back: total 30 with HttpNum 10 writes 3.
    write(Value::ReconnectNum, QString::number(perConnection));
    write(Value::EnableProxy, flagText(settings.EnableProxy));
    write(Value::Proxy, settings.Proxy);
    write(Value::ProxyPort, QString::number(settings.ProxyPort));
    write(Value::ProxyUsername, settings.ProxyUsername);
    // The password takes its own path through writePassword, so it never goes into the file
    // through write().
    if (!unread_.test(static_cast<std::size_t>(Value::ProxyPassword)))
        writePassword(*file, settings.ProxyPassword);
    write(Value::DestDIR, settings.DestDIR);
    write(Value::StartAtOnce, flagText(settings.StartAtOnce));

    file->endGroup();
    // After endGroup, so the limits keys keep their own "limits/" section.
    writeLimits(*file, settings);
    // Flushed now so status() reports whether the write reached the store.
    file->sync();
    // A format error only means a damaged file was read; it has been rewritten all the same.
    if (file->status() == QSettings::AccessError)
        throw qvt::Error(
            QStringLiteral("The settings could not be written to %1").arg(file->fileName()));
}
