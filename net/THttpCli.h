#pragma once

#include <QByteArrayList>
#include <QByteArrayView>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QVarLengthArray>

#include <chrono>
#include <memory>
#include <span>

// An HTTP client component: one GET at a time, synchronous (Get) or asynchronous (GetASync).
// Every instance on a thread shares one driver over libcurl's multi interface, run by that
// thread's Qt event loop; connections are kept alive and reused.
class TransferLimits;

class THttpCli final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THttpCli)

public:
    enum THttpState { httpReady, httpBusy };

    // Codes of OnRequestDone.
    // The exchange ended, whatever its status, also when the body was cut short (BodyComplete).
    static constexpr quint16 ErrorNone = 0;
    static constexpr quint16 ErrorAborted = 3; // Abort() ended the request
    // Any other value is a socket-level failure, numbered as on Windows sockets:
    static constexpr quint16 ErrorTimedOut = 10060;     // connect failed or transfer stalled
    static constexpr quint16 ErrorRefused = 10061;      // connection refused
    static constexpr quint16 ErrorHostNotFound = 11001; // name lookup failed
    static constexpr quint16 ErrorOther = 10053;        // any other failure of the transfer
    static constexpr quint16 ErrorTooLarge = 10040;     // the answer passed setMaxBodyBytes
    // The server's certificate did not verify (unknown authority, another name, expired), or
    // CaFile could not be read; numbered as WinINet's "invalid CA".
    static constexpr quint16 ErrorCertificate = 12045;
    // A redirect from https to plain http, or to a scheme other than http and https.
    static constexpr quint16 ErrorRedirectRefused = 12042;

    explicit THttpCli(QObject* owner = nullptr);
    ~THttpCli() override;

    QString URL;
    QString Proxy;         // empty: direct connection
    QString ProxyPort;     // 1 to 65535; any other text fails the request rather than guess
    QString ProxyUsername; // when set, sent as proxy basic authorization
    QString ProxyPassword;
    QString Agent = QStringLiteral("Mozilla/3.0 (compatible)");
    QString Accept = QStringLiteral("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    QString Reference; // Referer; not sent when empty
    // A PEM file of certificate authorities trusted besides the system's (a library's own);
    // empty: the system's only. Certificates and host names are always verified.
    QString CaFile;
    bool NoCache = false;
    bool MultiThreaded = false;

    // Receives the response body of successful statuses; the component only writes to it,
    // never rewinds or closes it. The caller keeps it alive until the request has ended.
    void setReceiveStream(QIODevice* stream) { receiveStream_ = stream; }
    QIODevice* ReceiveStream() const { return receiveStream_; }

    THttpState State() const;

    // Blocks, running a nested event loop, until the exchange has ended. Throws qvt::Error when
    // busy ("HTTP component is busy"), on a failed lookup or connection, on a certificate that
    // does not verify or a refused redirect (see ErrorText), when aborted (also when the
    // component is destroyed meanwhile), when the status is 400 or above, and when the body
    // arrived incomplete. Emits no OnRequestDone.
    void Get();

    // Starts the same request and returns at once; OnRequestDone follows later. Throws
    // qvt::Error "HTTP component is busy" while a request is in progress. The component is
    // busy until OnRequestDone is delivered and ready inside its handlers, which may start the
    // next request.
    void GetASync();

    // A busy component ends its request and OnRequestDone(ErrorAborted) follows, replacing a
    // report already queued. On an idle one it does nothing: connections belong to the
    // thread's pool, which keeps them for the next request.
    void Abort();

    // Status of the last response (0 when none arrived); body bytes of the last response
    // written to ReceiveStream (0 for statuses of 400 and above).
    int StatusCode() const;
    qint64 ReceivedBytes() const;
    // False when the last body ended before its announced length or chunked end, or when the
    // request failed or was aborted.
    bool BodyComplete() const;
    // Why the last request ended with an error code (see OnRequestDone), for the user; empty
    // when it ended without one.
    QString ErrorText() const;
    // The code the last request ended with (ErrorNone when none has ended).
    quint16 LastError() const;
    // Every value of a header of the last response (the final one of a redirect chain), in the
    // order received, without surrounding blanks; the name compares without regard to case.
    QByteArrayList ResponseHeader(QByteArrayView name) const;
    // The first of them; empty when the response has none.
    QByteArray ResponseHeaderValue(QByteArrayView name) const;
    // The first value of each of names into values, in one pass over the headers and without a
    // copy: valid until the next request starts.
    void ResponseHeaderViews(std::span<const QByteArrayView> names,
                             std::span<QByteArrayView> values) const;
    // Every value of each of names into values, as ResponseHeader, but in one pass over the
    // headers and without a copy: valid until the next request starts.
    using HeaderValueViews = QVarLengthArray<QByteArrayView, 2>;
    void ResponseHeaderValueViews(std::span<const QByteArrayView> names,
                                  std::span<HeaderValueViews> values) const;

    // A transfer that receives nothing for this long fails with ErrorTimedOut, even when part
    // of the body was already written (see ReceivedBytes): a retry must start from an empty
    // stream.
    void setStallTimeout(std::chrono::milliseconds timeout);

    // A transfer that receives fewer than bytesPerSecond on average for `time` fails with
    // ErrorTimedOut, as a stall does: a server that trickles a byte now and then never counts
    // as silent. 0 bytes: no such limit (the default).
    void setLowSpeedLimit(qint64 bytesPerSecond, std::chrono::seconds time);

    // The largest body a request may receive; 0: no bound. An answer that announces more
    // fails at its headers, one that sends more fails the moment it passes the bound, with
    // ErrorTooLarge (Get throws); at most `bytes` reach the stream, and a retry must start
    // from an empty one. Bodies of error statuses count too, though none is written.
    void setMaxBodyBytes(qint64 bytes);

    // Headers sent with each request besides the standard ones, as "Name: value" (a line break
    // in one is sent as a blank); none by default.
    void setRequestHeaders(const QByteArrayList& headers);
    // When on, requests ask with HEAD: the answer's status and headers, no body. Off by default.
    void setHeadOnly(bool on);

    // When on, the end of a transfer (or a stall) is reported the moment the thread's driver
    // learns of it, from the event loop but not through its queue, so a handler that starts the
    // next request has it on its way at once. Start failures and aborts are still reported later
    // through the queue, never from inside GetASync or Abort. Off by default.
    void setImmediateReports(bool on);

    // The limits of the program that this component's requests obey: a request waits until
    // the request rate lets it leave, and a transfer pauses while the byte rate is spent (see
    // TransferLimits). Neither is a failure, nor counts towards the stall timeout. None: no
    // limit (the default).
    void setTransferLimits(std::shared_ptr<TransferLimits> limits);
    // When on, the schedule's hours without downloading hold back the requests too: those of a
    // download or of a catalogue mirror, not a single catalogue request. Off by default.
    void setHeldBySchedule(bool on);

signals:
    // Delivered later through the event queue (see setImmediateReports), never from inside
    // GetASync or Abort, and never once the component is destroyed. rqType is unused.
    void OnRequestDone(THttpCli* sender, int rqType, quint16 error);

private:
    class Transfer;
    friend class Transfer;
    std::unique_ptr<Transfer> transfer_;
    QIODevice* receiveStream_ = nullptr;
};
