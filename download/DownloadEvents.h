#pragma once

#include <QEvent>
#include <QString>
#include <QtGlobal>

#include <utility>

// The notifications the download engine posts to its receiver.
inline constexpr QEvent::Type WM_DLPROGRESS = static_cast<QEvent::Type>(33168);
inline constexpr QEvent::Type WM_DLSTATE = static_cast<QEvent::Type>(33169);
// The server is failing and the engine waits before asking it again: wParam is the wait in
// whole seconds (rounded up), or 0 when the wait is over (a retry is on its way, the server
// answers again, or the download was stopped).
inline constexpr QEvent::Type WM_DLWAIT = static_cast<QEvent::Type>(33170);
// A page the server answered without it is asked for again after a short wait, while the other
// pages go on: wParam is the wait in whole seconds and text names the page and what the server
// said ("T00031_00.QVT：服务器回答 404"); wParam 0 and no text when no page waits any more.
inline constexpr QEvent::Type WM_DLPAGERETRY = static_cast<QEvent::Type>(33171);

// wParam of WM_DLSTATE.
enum TDownloadState : quintptr { dlStarted = 1, dlCompleted = 2, dlInterrupted = 3, dlError = 4 };

class TDownloadEvent final : public QEvent {
public:
    TDownloadEvent(QEvent::Type type, quintptr wParam, QString text = {})
        : QEvent(type)
        , wParam_(wParam)
        , text_(std::move(text)) {}

    quintptr wParam() const { return wParam_; }
    const QString& text() const { return text_; }

private:
    quintptr wParam_;
    QString text_;
};
