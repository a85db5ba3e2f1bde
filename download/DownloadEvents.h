#pragma once

#include <QEvent>
#include <QtGlobal>

// The notifications the download engine posts to its receiver.
inline constexpr QEvent::Type WM_DLPROGRESS = static_cast<QEvent::Type>(33168);
inline constexpr QEvent::Type WM_DLSTATE = static_cast<QEvent::Type>(33169);
// The server is failing and the engine waits before asking it again: wParam is the wait in
// whole seconds (rounded up), or 0 when the wait is over (a retry is on its way, the server
// answers again, or the download was stopped).
inline constexpr QEvent::Type WM_DLWAIT = static_cast<QEvent::Type>(33170);

// wParam of WM_DLSTATE.
enum TDownloadState : quintptr { dlStarted = 1, dlCompleted = 2, dlInterrupted = 3, dlError = 4 };

class TDownloadEvent final : public QEvent {
public:
    TDownloadEvent(QEvent::Type type, quintptr wParam)
        : QEvent(type)
        , wParam_(wParam) {}

    quintptr wParam() const { return wParam_; }

private:
    quintptr wParam_;
};
