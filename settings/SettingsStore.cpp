#include "settings/SettingsStore.h"

#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <limits>

namespace {

const QString Section = QStringLiteral("proxy");
const QString MaxPageBytesKey = QStringLiteral("download/MaxPageBytes");
const QString PasswordKey = QStringLiteral("proxy/ProxyPassword");
const QString MirrorPauseKey = QStringLiteral("mirror/Pause");
constexpr double LongestMirrorPauseSeconds = 3600;
const QString MirrorMaxDepthKey = QStringLiteral("mirror/MaxDepth");
const QString MirrorMaxCategoriesKey = QStringLiteral("mirror/MaxCategories");

constexpr quint32 MinHttpNum = 1;
constexpr quint32 MaxHttpNum = 40;

QString readText(const QSettings& file, const QString& name, const QString& fallback) {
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
    const quint32 number = text.trimmed().toUInt(&ok, 10);
    if (!ok)
        throw qvt::Error(QStringLiteral("'%1' is not a valid integer value for %2 in %3")
                             .arg(text, name, file.fileName()),
                         "EConvertError");
    return number;
}

QString withFinalSeparator(QString folder) {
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
    bool pauseOk = false;
    const double pause = readText(*file, MirrorPauseKey, QString()).trimmed().toDouble(&pauseOk);
    settings.MirrorPause = pauseOk && pause >= 0 && pause <= LongestMirrorPauseSeconds
                               ? std::chrono::milliseconds(qRound64(pause * 1000))
                               : Settings().MirrorPause;
    bool depthOk = false;
    const int depth = readText(*file, MirrorMaxDepthKey, QString()).trimmed().toInt(&depthOk);
    settings.MirrorMaxDepth = depthOk && depth > 0 ? depth : Settings::DefaultMirrorMaxDepth;
    bool categoriesOk = false;
    const qint64 categories =
        readText(*file, MirrorMaxCategoriesKey, QString()).trimmed().toLongLong(&categoriesOk);
    settings.MirrorMaxCategories =
        categoriesOk && categories > 0 ? categories : Settings::DefaultMirrorMaxCategories;

    file->beginGroup(Section);
    unread_.set();
    const auto done = [this](Value value) { markAssigned(value); };

    // Outside 1..40 the dialog cannot show the count, and 0 would divide by zero.
    settings.HttpNum = std::clamp(
        readNumber(*file, valueName(Value::HttpNum), QStringLiteral("10")), MinHttpNum, MaxHttpNum);
    done(Value::HttpNum);

    const quint64 total =
        quint64(readNumber(*file, valueName(Value::ReconnectNum), QStringLiteral("3"))) *
        settings.HttpNum;
    settings.ReconnectNum = quint32(std::min<quint64>(total, std::numeric_limits<quint32>::max()));
    done(Value::ReconnectNum);

    settings.EnableProxy =
        readText(*file, valueName(Value::EnableProxy), QStringLiteral("false")) == u"true";
    done(Value::EnableProxy);

    settings.Proxy = readText(*file, valueName(Value::Proxy), QString());
    done(Value::Proxy);

    const quint32 port = readNumber(*file, valueName(Value::ProxyPort), QStringLiteral("80"));
    if (!isProxyPort(port))
        throw qvt::Error(QStringLiteral("'%1' is not a valid port for %2 in %3: a port is a "
                                        "number from 1 to 65535")
                             .arg(readText(*file, valueName(Value::ProxyPort), QString()),
                                  valueName(Value::ProxyPort), file->fileName()),
                         "EConvertError");
    settings.ProxyPort = port;
    done(Value::ProxyPort);

    settings.ProxyUsername = readText(*file, valueName(Value::ProxyUsername), QString());
    done(Value::ProxyUsername);

    readPassword(*file, settings);
    done(Value::ProxyPassword);

    settings.DestDIR = withFinalSeparator(
        readText(*file, valueName(Value::DestDIR), platform::defaultDestinationFolder()));
    done(Value::DestDIR);

    settings.StartAtOnce =
        readText(*file, valueName(Value::StartAtOnce), QStringLiteral("false")) == u"true";
    done(Value::StartAtOnce);
    file->endGroup();

    const QString maxPage =
        readText(*file, MaxPageBytesKey, QString::number(Settings::DefaultMaxPageBytes));
    bool ok = false;
    const qint64 maxPageBytes = maxPage.trimmed().toLongLong(&ok, 10);
    if (!ok || maxPageBytes <= 0)
        throw qvt::Error(QStringLiteral("'%1' is not a valid number of bytes for %2 in %3")
                             .arg(maxPage, MaxPageBytesKey, file->fileName()),
                         "EConvertError");
    settings.MaxPageBytes = maxPageBytes;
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
    if (file.contains(name)) {
        // Left in the clear by an older version: move it into the credential store. Without a
        // store that answers it stays where it is rather than being lost.
        settings.ProxyPassword = readText(file, name, QString());
        passwordPersistent_ = credentials_.write(PasswordKey, settings.ProxyPassword);
        if (passwordPersistent_)
            file.remove(name);
        return;
    }
    const std::optional<QString> stored = credentials_.read(PasswordKey);
    passwordPersistent_ = stored.has_value();
    settings.ProxyPassword = stored.value_or(QString());
}

void SettingsStore::writePassword(QSettings& file, const QString& password) {
    passwordPersistent_ = password.isEmpty() ? credentials_.remove(PasswordKey)
                                             : credentials_.write(PasswordKey, password);
    if (passwordPersistent_)
        file.remove(valueName(Value::ProxyPassword));
}

void SettingsStore::save(const Settings& settings) {
    const auto file = openSettingsFile();
    file->beginGroup(Section);
    const auto write = [&](Value value, const QString& text) {
        if (!unread_.test(static_cast<std::size_t>(value)))
            file->setValue(valueName(value), text);
    };
    // A count of 0 exists only when loading stopped before it; it then stores 0 retries.
    const quint32 perConnection =
        settings.HttpNum == 0 ? 0 : settings.ReconnectNum / settings.HttpNum;

    write(Value::HttpNum, QString::number(settings.HttpNum));
    write(Value::ReconnectNum, QString::number(perConnection));
    write(Value::EnableProxy, flagText(settings.EnableProxy));
    write(Value::Proxy, settings.Proxy);
    write(Value::ProxyPort, QString::number(settings.ProxyPort));
    write(Value::ProxyUsername, settings.ProxyUsername);
    if (!unread_.test(static_cast<std::size_t>(Value::ProxyPassword)))
        writePassword(*file, settings.ProxyPassword);
    write(Value::DestDIR, settings.DestDIR);
    write(Value::StartAtOnce, flagText(settings.StartAtOnce));

    file->endGroup();
    file->setValue(MirrorPauseKey, QString::number(double(settings.MirrorPause.count()) / 1000));
    file->sync();
    // A format error only means a damaged file was read; it has been rewritten all the same.
    if (file->status() == QSettings::AccessError)
        throw qvt::Error(
            QStringLiteral("The settings could not be written to %1").arg(file->fileName()));
}
