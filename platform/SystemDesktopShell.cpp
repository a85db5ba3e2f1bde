#include "platform/SystemDesktopShell.h"

#include "platform/ShellOpen.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#ifdef QVT_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#endif

#include <algorithm>

namespace platform {

namespace {

constexpr int TrayNoticeMs = 10000;

#ifdef QVT_HAVE_DBUS
const QString NoticeService = QStringLiteral("org.freedesktop.Notifications");

QString desktopEntry() {
    return QGuiApplication::desktopFileName();
}
#endif

} // namespace

SystemDesktopShell::SystemDesktopShell(QString appName, QIcon icon)
    : appName_(std::move(appName))
    , icon_(std::move(icon)) {}

SystemDesktopShell::~SystemDesktopShell() {
    // A bar left on the task bar entry would outlive the program on some docks.
    if (shownProgress_)
        showProgress(std::nullopt);
}

void SystemDesktopShell::openFolder(const QString& folder) {
    shellOpen(folder);
}

bool SystemDesktopShell::notifyThroughService(const QString& title, const QString& text) {
#ifdef QVT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // The service may be started on demand, in which case it is not running yet.
    if (!bus.interface()->isServiceRegistered(NoticeService).value() &&
        !bus.interface()->activatableServiceNames().value().contains(NoticeService))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        NoticeService, QStringLiteral("/org/freedesktop/Notifications"), NoticeService,
        QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry());
    // Plain text: a title may hold '<' or '&', which the service would read as markup.
    QString body = text;
    body.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
    call << appName_ << uint(0) << desktopEntry() << title << body << QStringList() << hints
         << int(-1);
    // Not waited for: a slow service must not hold up the window.
    return bus.send(call);
#else
    Q_UNUSED(title);
    Q_UNUSED(text);
    return false;
#endif
}

void SystemDesktopShell::notify(const QString& title, const QString& text) {
    if (notifyThroughService(title, text))
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages())
        return;
    if (!tray_) {
        tray_ = std::make_unique<QSystemTrayIcon>(icon_);
        tray_->setToolTip(appName_);
    }
    // The icon stands in the tray only while its message is shown.
    tray_->show();
    tray_->showMessage(title, text, QSystemTrayIcon::Information, TrayNoticeMs);
    QTimer::singleShot(TrayNoticeMs, tray_.get(), &QSystemTrayIcon::hide);
}

void SystemDesktopShell::showProgress(std::optional<double> fraction) {
    if (fraction)
        fraction = std::clamp(*fraction, 0.0, 1.0);
    if (fraction == shownProgress_)
        return;
    shownProgress_ = fraction;
#ifdef QVT_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal(
        QStringLiteral("/org/example/qvtdownload/LauncherEntry"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress-visible"), fraction.has_value());
    properties.insert(QStringLiteral("progress"), fraction.value_or(0.0));
    update << QStringLiteral("application://%1.desktop").arg(desktopEntry()) << properties;
    bus.send(update);
#elif defined(Q_OS_WIN)
    // Qt 6 has no task bar progress of its own: ITaskbarList3::SetProgressValue and
    // SetProgressState on the main window's handle belong here.
#endif
}

} // namespace platform
