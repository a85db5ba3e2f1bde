#include "net/THttpCli.h"

#include "net/CurlDriver.h"
#include "net/TransferLimits.h"
#include "platform/Error.h"
#include "texts/Rc.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#endif

namespace {

const char* const kErrorClass = "EHttpException";
constexpr long ReceiveBufferBytes = 128 * 1024;

// Header values come from settings and servers; a line break would smuggle in headers.
QByteArray headerValue(const QString& text) {
    QByteArray value = text.toUtf8();
    value.replace('\r', ' ').replace('\n', ' ').replace('\0', ' ');
    return value;
}

QByteArray encodedUrl(const QString& url) {
    for (const QChar c : url) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return QUrl(url.trimmed()).toEncoded();
    }
    return url.toLatin1();
}

// A wait for the limits is looked at again after this, so a change of the limits holds at once.
constexpr std::chrono::milliseconds LimitRecheck{250};

// The server a request goes to, as the request rate limit counts them.
QString serverOf(const QString& url) {
    const QUrl parsed(url.trimmed());
    const QString scheme = parsed.scheme().toLower();
    return parsed.host().toLower() + u':' +
           QString::number(parsed.port(scheme == QLatin1String("https") ? 443 : 80));
}

bool isRedirectStatus(long status) {
    return status >= 300 && status < 400 && status != 304;
}

// Where a redirect from `from` may lead: never from https down to plain http, where anyone on
// the way could read and change what comes back, and nowhere but http and https.
bool redirectAllowed(const QUrl& from, const QUrl& to) {
    const QString scheme = to.scheme().toLower();
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return scheme == QLatin1String("https");
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Header names are ASCII: compared without a call per name, for a look-up made every page.
bool sameName(QByteArrayView a, QByteArrayView b) {
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z'))
            return false;
    }
    return true;
}

// [from, to) without the blanks around it, as QByteArrayView::trimmed takes them off, inline:
// a dozen header lines a page.
QByteArrayView blanksTrimmed(const char* from, const char* to) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (from < to && blank(*from))
        ++from;
    while (to > from && blank(to[-1]))
        --to;
    return QByteArrayView(from, to - from);
}

// Calls visit with each header of headers, stored trimmed as "name:value\n" per header, in
// order, until it returns false. Read for every page: one pass, no copy.
template <typename Visit> void forEachHeaderLine(QByteArrayView headers, Visit visit) {
    const char* line = headers.data();
    const char* const end = line + headers.size();
    while (line < end) {
        const auto* lineEnd = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
        if (!lineEnd)
            lineEnd = end;
        if (!visit(QByteArrayView(line, lineEnd - line)))
            return;
        line = lineEnd + 1;
    }
}

// The value of a header line when the header is named `name`, else a null view. A name holds no
// colon, so a line without one right after the name's length is another header. Asked of every
// header of a page's answer for each name looked for: a call each would cost more than the test.
Q_ALWAYS_INLINE QByteArrayView valueIfNamed(QByteArrayView line, QByteArrayView name) {
    if (line.size() > name.size() && line[name.size()] == ':' &&
        sameName(line.first(name.size()), name))
        return line.sliced(name.size() + 1);
    return {};
}

// Calls visit with the value of each header named `name`, in order, until it returns false.
template <typename Visit>
void forEachHeaderValue(QByteArrayView headers, QByteArrayView name, Visit visit) {
    forEachHeaderLine(headers, [&](QByteArrayView line) {
        const QByteArrayView value = valueIfNamed(line, name);
        return value.isNull() || visit(value);
    });
}

} // namespace

class THttpCli::Transfer final {
public:
    explicit Transfer(THttpCli& owner);
    ~Transfer();

    void start(bool synchronous);
    void abort();
    void deliver(quint64 generation, quint16 error);

    enum class Phase {
        Idle,
        Running,   // in the driver, or waiting for the limits to let it in (see limitWait_)
        Reporting, // ended; OnRequestDone is on its way and the component stays busy until then
    };

    THttpCli& owner_;
    std::shared_ptr<CurlDriver> driver_;
    CURL* easy_;
    curl_slist* headerList_ = nullptr;
    char errorText_[CURL_ERROR_SIZE] = {};

    Phase phase_ = Phase::Idle;
    bool synchronous_ = false;
    QEventLoop* loop_ = nullptr;
    quint64 generation_ = 0; // a pending report carries the generation it was posted for

    QIODevice* stream_ = nullptr;
    bool statusKnown_ = false;
    bool deliverBody_ = false;
    bool writeFailed_ = false;
    int status_ = 0;
    qint64 received_ = 0;
    qint64 bodySeen_ = 0; // written or not, for the bound
    qint64 maxBody_ = 0;
    std::optional<qint64> contentLength_; // of the response being received
    QString refusal_;                     // why a callback ended the transfer
    quint16 refusalCode_ = ErrorOther;
    bool bodyComplete_ = true;
    // Of the response being received: "name:value\n" per header, names and values trimmed; one
    // buffer that keeps its room from one request to the next.
    QByteArray headers_;
    quint16 error_ = ErrorNone;
    QString failure_; // the message a synchronous Get throws

    std::chrono::milliseconds stallLimit_{60000};
    long lowSpeedBytes_ = 0; // handed to curl with each request, never during one
    long lowSpeedSeconds_ = 0;
    QTimer stallTimer_;
    // When data last arrived (or the request left), by the driver's clock.
    std::chrono::steady_clock::time_point lastActivity_;

    // Options last handed to curl, so that an unchanged component sets nothing again.
    QString appliedAgent_, appliedReference_, appliedAccept_, appliedCaFile_;
    QByteArray systemCaFile_; // curl's own, put back when CaFile is emptied
    bool appliedNoCache_ = false;
    int appliedWindow_ = 0;
    bool appliedOnce_ = false;
    QByteArrayList requestHeaders_;
    bool requestHeadersChanged_ = false;
    bool headOnly_ = false;
    bool appliedHeadOnly_ = false;
    bool immediateReports_ = false;

    std::shared_ptr<TransferLimits> limits_;
    bool heldBySchedule_ = false;
    enum class LimitWait {
        None,
        Admission, // not yet in the driver
        Paused,    // in the driver, receiving paused
    };
    LimitWait limitWait_ = LimitWait::None;
    QTimer limitTimer_;
    QDeadlineTimer limitDue_;
    quint64 limitGeneration_ = 0;
    bool admissionReserved_ = false;
    // Bytes paid for before a pause, which curl hands over again once it is lifted.
    qint64 prepaid_ = 0;

private:
    static void onDone(void* self, CURLcode result);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static int onSocketOpen(void* self, curl_socket_t socket, curlsocktype purpose);
    bool applyOptions();
    void finish(CURLcode result);
    // atOnce: called from the driver or the stall timer, where an immediate report may go out.
    void end(quint16 error, bool atOnce = false);
    void checkStall();
    bool refuse(const QString& reason, quint16 code);
    bool acceptRedirect(QByteArrayView location);
    bool acceptContentLength(QByteArrayView value);
    void admit();
    void launch();
    void waitForLimits(LimitWait wait, std::chrono::nanoseconds delay, bool reserved);
    void limitTimerDue();
    bool pauseForLimits(size_t length);
};

THttpCli::Transfer::Transfer(THttpCli& owner)
    : owner_(owner)
    , driver_(CurlDriver::forCurrentThread())
    , easy_(curl_easy_init()) {
    driver_->setDoneCallback(&Transfer::onDone);
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // curl's defaults, stated: no setting of the program turns them off.
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_SHARE, driver_->share());
    char* systemCaFile = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_CAINFO, &systemCaFile);
    systemCaFile_ = systemCaFile;
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    // The proxy is the component's own setting, never the environment's.
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
    // A page of 64 KB in one or two reads and writes rather than four or more.
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, ReceiveBufferBytes);

    stallTimer_.setSingleShot(true);
    QObject::connect(&stallTimer_, &QTimer::timeout, &owner_, [this] { checkStall(); });
    limitTimer_.setSingleShot(true);
    limitTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limitTimer_, &QTimer::timeout, &owner_, [this] { limitTimerDue(); });
}

THttpCli::Transfer::~Transfer() {
    if (phase_ == Phase::Running && limitWait_ != LimitWait::Admission)
        driver_->remove(easy_);
    if (loop_)
        loop_->quit();
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headerList_);
}

bool THttpCli::Transfer::applyOptions() {
    const QString proxy = owner_.Proxy.trimmed();
    long proxyPort = 0; // curl's default: the port in Proxy, else its own
    if (!proxy.isEmpty() && !owner_.ProxyPort.trimmed().isEmpty()) {
        bool ok = false;
        proxyPort = owner_.ProxyPort.trimmed().toLong(&ok, 10);
        // Sent anywhere else, the request would reach a host the user never named.
        if (!ok || proxyPort < 1 || proxyPort > 65535) {
            failure_ = Rc::ui(Rc::FailProxyPort()).arg(owner_.ProxyPort);
            return false;
        }
    }
    curl_easy_setopt(easy_, CURLOPT_URL, encodedUrl(owner_.URL).constData());
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytes_);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds_);
    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.isEmpty() ? "" : proxy.toUtf8().constData());
    curl_easy_setopt(easy_, CURLOPT_PROXYPORT, proxyPort);
    if (!proxy.isEmpty() && !owner_.ProxyUsername.isEmpty()) {
        curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, owner_.ProxyUsername.toUtf8().constData());
        curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, owner_.ProxyPassword.toUtf8().constData());
    } else {
        curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, nullptr);
    }

    if (!appliedOnce_ || appliedAgent_ != owner_.Agent) {
        appliedAgent_ = owner_.Agent;
        curl_easy_setopt(easy_, CURLOPT_USERAGENT,
                         appliedAgent_.isEmpty() ? nullptr
                                                 : headerValue(appliedAgent_).constData());
    }
    if (!appliedOnce_ || appliedReference_ != owner_.Reference) {
        appliedReference_ = owner_.Reference;
        curl_easy_setopt(easy_, CURLOPT_REFERER,
                         appliedReference_.isEmpty() ? nullptr
                                                     : headerValue(appliedReference_).constData());
    }
    if (!appliedOnce_ || appliedAccept_ != owner_.Accept || appliedNoCache_ != owner_.NoCache ||
        requestHeadersChanged_) {
        appliedAccept_ = owner_.Accept;
        appliedNoCache_ = owner_.NoCache;
        requestHeadersChanged_ = false;
        curl_slist_free_all(headerList_);
        // "Accept:" with no value removes curl's own Accept header.
        headerList_ =
            curl_slist_append(nullptr, ("Accept: " + headerValue(appliedAccept_)).constData());
        if (appliedNoCache_) {
            headerList_ = curl_slist_append(headerList_, "Pragma: no-cache");
            headerList_ = curl_slist_append(headerList_, "Cache-Control: no-cache");
        }
        for (const QByteArray& header : std::as_const(requestHeaders_))
            headerList_ = curl_slist_append(headerList_, header.constData());
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
    }
    if (appliedHeadOnly_ != headOnly_) {
        appliedHeadOnly_ = headOnly_;
        // Off again, curl asks with GET.
        curl_easy_setopt(easy_, CURLOPT_NOBODY, headOnly_ ? 1L : 0L);
    }
    if (!appliedOnce_ || appliedCaFile_ != owner_.CaFile) {
        appliedCaFile_ = owner_.CaFile;
        // With OpenSSL, curl keeps the system's certificate folder beside a file of our own.
        const QByteArray caFile =
            appliedCaFile_.isEmpty() ? systemCaFile_ : QFile::encodeName(appliedCaFile_);
        curl_easy_setopt(easy_, CURLOPT_CAINFO, caFile.isEmpty() ? nullptr : caFile.constData());
    }
    const int window = limits_ ? limits_->receiveWindow() : 0;
    if (!appliedOnce_ || appliedWindow_ != window) {
        appliedWindow_ = window;
        curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION,
                         window > 0 ? &Transfer::onSocketOpen : nullptr);
        curl_easy_setopt(easy_, CURLOPT_SOCKOPTDATA, this);
    }
    appliedOnce_ = true;
    return true;
}

void THttpCli::Transfer::start(bool synchronous) {
    if (phase_ != Phase::Idle)
        throw qvt::Error(Rc::ui(Rc::FailHttpBusy()), kErrorClass);

    synchronous_ = synchronous;
    stream_ = owner_.receiveStream_;
    statusKnown_ = false;
    deliverBody_ = false;
    writeFailed_ = false;
    status_ = 0;
    received_ = 0;
    bodySeen_ = 0;
    contentLength_.reset();
    refusal_.clear();
    refusalCode_ = ErrorOther;
    bodyComplete_ = true;
    headers_.resize(0);
    error_ = ErrorNone;
    failure_.clear();
    errorText_[0] = '\0';
    prepaid_ = 0;
    limitWait_ = LimitWait::None;

    if (!applyOptions()) {
        bodyComplete_ = false;
        end(ErrorOther);
        return;
    }
    phase_ = Phase::Running;
    admit();
}

void THttpCli::Transfer::admit() {
    // Asked per request only while a limit could hold one: the server's name is parsed from
    // the address for it, and the limits are shared by every connection of the program.
    if (limits_ && limits_->limitsRequests()) {
        const TransferLimits::Admission admission =
            limits_->admitRequest(serverOf(owner_.URL), heldBySchedule_);
        if (admission.wait > std::chrono::nanoseconds(0)) {
            waitForLimits(LimitWait::Admission, admission.wait, admission.reserved);
            return;
        }
    }
    launch();
}

void THttpCli::Transfer::launch() {
    limitWait_ = LimitWait::None;
    if (!driver_->add(easy_)) {
        failure_ = Rc::ui(Rc::FailRequestNotStarted());
        bodyComplete_ = false;
        end(ErrorOther);
        return;
    }
    lastActivity_ = driver_->now();
    // Left running from an earlier request, it fires within the limit all the same and looks
    // at the time since the last activity (see checkStall): no timer is set up per request.
    if (!stallTimer_.isActive())
        stallTimer_.start(stallLimit_);
}

void THttpCli::Transfer::waitForLimits(LimitWait wait, std::chrono::nanoseconds delay,
                                       bool reserved) {
    limitWait_ = wait;
    admissionReserved_ = reserved;
    limitDue_ = QDeadlineTimer(delay, Qt::PreciseTimer);
    limitGeneration_ = limits_->generation();
    const auto tick = std::chrono::ceil<std::chrono::milliseconds>(delay);
    limitTimer_.start(std::min(tick, LimitRecheck));
}

void THttpCli::Transfer::limitTimerDue() {
    if (phase_ != Phase::Running || limitWait_ == LimitWait::None)
        return;
    const bool changed = limitGeneration_ != limits_->generation();
    const auto left = limitDue_.remainingTimeAsDuration();
    if (!changed && left > std::chrono::nanoseconds(0) &&
        (limitWait_ == LimitWait::Paused || admissionReserved_)) {
        limitTimer_.start(
            std::min(std::chrono::ceil<std::chrono::milliseconds>(left), LimitRecheck));
        return;
    }
    if (limitWait_ == LimitWait::Admission) {
        // A moment taken under the old limits, or a wait for the schedule, is asked for again.
        if (changed || !admissionReserved_)
            admit();
        else
            launch();
        return;
    }
    limitWait_ = LimitWait::None;
    // The wait was no silence of the server's.
    lastActivity_ = std::chrono::steady_clock::now();
    // Hands over what arrived before the pause, through onBody; a refusal there ends the
    // transfer here, as it would have in the driver.
    const CURLcode resumed = curl_easy_pause(easy_, CURLPAUSE_CONT);
    if (resumed != CURLE_OK && phase_ == Phase::Running) {
        driver_->remove(easy_);
        finish(resumed);
    }
}

bool THttpCli::Transfer::pauseForLimits(size_t length) {
    if (prepaid_ >= qint64(length)) {
        prepaid_ -= qint64(length);
        return false;
    }
    const qint64 owed = qint64(length) - prepaid_;
    prepaid_ = 0;
    const std::chrono::nanoseconds wait = limits_->admitBytes(owed);
    if (wait <= std::chrono::nanoseconds(0))
        return false;
    // curl keeps these bytes and hands them over again when the pause is lifted: paid already.
    prepaid_ = qint64(length);
    waitForLimits(LimitWait::Paused, wait, true);
    return true;
}

void THttpCli::Transfer::abort() {
    switch (phase_) {
    case Phase::Idle:
        // The connection belongs to the thread's pool, which keeps it for the next request.
        return;
    case Phase::Running:
        if (limitWait_ != LimitWait::Admission)
            driver_->remove(easy_);
        limitWait_ = LimitWait::None;
        limitTimer_.stop();
        stallTimer_.stop();
        bodyComplete_ = false;
        break;
    case Phase::Reporting:
        // Supersedes the report already on its way.
        break;
    }
    failure_ = Rc::ui(Rc::FailRequestAborted());
    end(ErrorAborted);
}

void THttpCli::Transfer::end(quint16 error, bool atOnce) {
    error_ = error;
    if (synchronous_) {
        phase_ = Phase::Idle;
        if (loop_)
            loop_->quit();
        return;
    }
    if (atOnce && immediateReports_) {
        phase_ = Phase::Idle;
        // The handler may start the next request or destroy the component: nothing after this.
        THttpCli* owner = &owner_;
        emit owner->OnRequestDone(owner, 0, error);
        return;
    }
    phase_ = Phase::Reporting;
    const quint64 generation = ++generation_;
    // Queued with the component as context: the event dies with the component.
    QMetaObject::invokeMethod(
        &owner_,
        [owner = &owner_, generation, error] { owner->transfer_->deliver(generation, error); },
        Qt::QueuedConnection);
}

void THttpCli::Transfer::deliver(quint64 generation, quint16 error) {
    if (generation != generation_ || phase_ != Phase::Reporting)
        return;
    phase_ = Phase::Idle;
    THttpCli* owner = &owner_;
    emit owner->OnRequestDone(owner, 0, error);
}

// A new connection while a rate limit holds: the server may send no more ahead of the limit than
// this small window, so the line sees no burst while the transfers are paused.
int THttpCli::Transfer::onSocketOpen(void* self, curl_socket_t socket, curlsocktype purpose) {
    const int window = static_cast<Transfer*>(self)->appliedWindow_;
    if (purpose == CURLSOCKTYPE_IPCXN && window > 0)
        setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&window),
                   sizeof window);
    return CURL_SOCKOPT_OK;
}

void THttpCli::Transfer::onDone(void* self, CURLcode result) {
    static_cast<Transfer*>(self)->finish(result);
}

void THttpCli::Transfer::finish(CURLcode result) {
    limitTimer_.stop();
    limitWait_ = LimitWait::None;
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = int(code);

    // The server as the user named it; curl's own wording is English and says no more.
    const auto server = [this](bool proxy) {
        const QUrl url(proxy ? owner_.Proxy.trimmed() : owner_.URL.trimmed());
        const QString host = url.host().isEmpty() ? url.toString() : url.host();
        return url.port() > 0 ? host + QLatin1Char(':') + QString::number(url.port()) : host;
    };
    switch (result) {
    case CURLE_OK:
        end(ErrorNone, true);
        return;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        bodyComplete_ = false;
        failure_ =
            Rc::ui(Rc::FailHostNotFound()).arg(server(result == CURLE_COULDNT_RESOLVE_PROXY));
        end(ErrorHostNotFound, true);
        return;
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osError);
        bodyComplete_ = false;
        failure_ =
            Rc::ui(osError == ECONNREFUSED ? Rc::FailConnectionRefused() : Rc::FailConnectFailed())
                .arg(server(!owner_.Proxy.trimmed().isEmpty()));
        end(osError == ECONNREFUSED ? ErrorRefused : ErrorTimedOut, true);
        return;
    }
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
        bodyComplete_ = false;
        // The verifier's own words name what is wrong with the certificate.
        failure_ = Rc::ui(Rc::FailCertificateInvalid())
                       .arg(QString::fromLocal8Bit(errorText_[0] ? errorText_
                                                                 : curl_easy_strerror(result)));
        end(ErrorCertificate, true);
        return;
    case CURLE_OPERATION_TIMEDOUT:
        bodyComplete_ = false;
        failure_ = Rc::ui(Rc::FailTimedOut()).arg(server(false));
        end(ErrorTimedOut, true);
        return;
    case CURLE_WRITE_ERROR:
        bodyComplete_ = false;
        if (!refusal_.isEmpty())
            failure_ = refusal_;
        else
            failure_ = writeFailed_ ? Rc::ui(Rc::FailWriteReceived())
                                    : Rc::ui(Rc::FailTransfer()).arg(int(result));
        end(refusalCode_, true);
        return;
    default:
        bodyComplete_ = false;
        // Once a response has begun, the exchange has ended: the body is just short.
        failure_ = status_ > 0 ? Rc::ui(Rc::FailResponseCut())
                               : Rc::ui(Rc::FailTransfer()).arg(int(result));
        end(status_ > 0 ? ErrorNone : ErrorOther, true);
        return;
    }
}

void THttpCli::Transfer::checkStall() {
    if (phase_ != Phase::Running)
        return;
    if (limitWait_ != LimitWait::None) {
        // Held back by the limits, not by the server.
        lastActivity_ = std::chrono::steady_clock::now();
        stallTimer_.start(stallLimit_);
        return;
    }
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - lastActivity_);
    if (idle < stallLimit_) {
        stallTimer_.start(stallLimit_ - idle);
        return;
    }
    driver_->remove(easy_);
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = int(code);
    bodyComplete_ = false;
    failure_ = Rc::ui(Rc::FailNothingReceived())
                   .arg(QString::number(double(stallLimit_.count()) / 1000.0, 'g', 3));
    end(ErrorTimedOut, true);
}

size_t THttpCli::Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const size_t length = size * count;
    transfer->lastActivity_ = transfer->driver_->now();
    // Each response of a redirect chain starts with its status line.
    if (length > 5 && qstrncmp(data, "HTTP/", 5) == 0) {
        transfer->statusKnown_ = false;
        transfer->headers_.resize(0);
        transfer->contentLength_.reset();
        return length;
    }
    const auto* colon = static_cast<const char*>(std::memchr(data, ':', length));
    if (colon == nullptr || colon == data)
        return length;
    const QByteArrayView name = blanksTrimmed(data, colon);
    const QByteArrayView value = blanksTrimmed(colon + 1, data + length);
    const auto is = [name](QByteArrayView wanted) {
        return name.size() == wanted.size() && sameName(name, wanted);
    };
    if (is("Content-Length") && !transfer->acceptContentLength(value))
        return 0;
    if (is("Location") && !transfer->acceptRedirect(value))
        return 0;
    // Written in place: a page's answer has a dozen headers, each stored on arrival.
    QByteArray& headers = transfer->headers_;
    const qsizetype at = headers.size();
    headers.resize(at + name.size() + value.size() + 2);
    char* out = headers.data() + at;
    out = std::copy(name.begin(), name.end(), out);
    *out++ = ':';
    out = std::copy(value.begin(), value.end(), out);
    *out = '\n';
    return length;
}

bool THttpCli::Transfer::refuse(const QString& reason, quint16 code) {
    refusal_ = reason;
    refusalCode_ = code;
    return false;
}

// Refused before curl follows it, so nothing is sent to where it leads.
bool THttpCli::Transfer::acceptRedirect(QByteArrayView location) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (!isRedirectStatus(status))
        return true;
    char* current = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current);
    const QUrl from = QUrl::fromEncoded(QByteArray(current ? current : ""));
    const QUrl to = from.resolved(QUrl::fromEncoded(location.toByteArray()));
    if (redirectAllowed(from, to))
        return true;
    return refuse(
        Rc::ui(Rc::FailRedirectRefused()).arg(from.toDisplayString(), to.toDisplayString()),
        ErrorRedirectRefused);
}

// Framing that two readers could take differently must not be trusted at all. A list of equal
// values ("12, 12") is one length.
bool THttpCli::Transfer::acceptContentLength(QByteArrayView value) {
    for (qsizetype from = 0; from <= value.size();) {
        qsizetype comma = value.indexOf(',', from);
        if (comma < 0)
            comma = value.size();
        const QByteArrayView digits = value.sliced(from, comma - from).trimmed();
        from = comma + 1;
        bool ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
        const qint64 announced = ok ? digits.toLongLong(&ok) : 0;
        if (!ok)
            return refuse(Rc::ui(Rc::FailInvalidLength()), ErrorOther);
        if (contentLength_ && *contentLength_ != announced)
            return refuse(Rc::ui(Rc::FailConflictingLength()), ErrorOther);
        contentLength_ = announced;
        if (maxBody_ > 0 && announced > maxBody_)
            return refuse(Rc::ui(Rc::FailAnnouncedTooLarge()).arg(announced).arg(maxBody_),
                          ErrorTooLarge);
    }
    return true;
}

size_t THttpCli::Transfer::onBody(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const size_t length = size * count;
    transfer->lastActivity_ = transfer->driver_->now();
    if (transfer->limits_ && length > 0 && transfer->pauseForLimits(length))
        return CURL_WRITEFUNC_PAUSE;
    if (!transfer->statusKnown_) {
        long code = 0;
        curl_easy_getinfo(transfer->easy_, CURLINFO_RESPONSE_CODE, &code);
        transfer->statusKnown_ = true;
        transfer->deliverBody_ = code < 400 && transfer->stream_;
    }
    transfer->bodySeen_ += qint64(length);
    if (transfer->maxBody_ > 0 && transfer->bodySeen_ > transfer->maxBody_) {
        transfer->refuse(Rc::ui(Rc::FailTooLarge()).arg(transfer->maxBody_), ErrorTooLarge);
        return 0;
    }
    if (!transfer->deliverBody_)
        return length;
    if (transfer->stream_->write(data, qint64(length)) != qint64(length)) {
        transfer->writeFailed_ = true;
        return 0;
    }
    transfer->received_ += qint64(length);
    return length;
}

THttpCli::THttpCli(QObject* owner)
    : QObject(owner)
    , transfer_(std::make_unique<Transfer>(*this)) {}

THttpCli::~THttpCli() = default;

THttpCli::THttpState THttpCli::State() const {
    return transfer_->phase_ == Transfer::Phase::Idle ? httpReady : httpBusy;
}

void THttpCli::Get() {
    transfer_->start(true);
    if (transfer_->phase_ == Transfer::Phase::Running) {
        QEventLoop loop;
        transfer_->loop_ = &loop;
        const QPointer<THttpCli> alive(this);
        loop.exec();
        if (!alive)
            throw qvt::Error(Rc::ui(Rc::FailRequestAborted()), kErrorClass);
        transfer_->loop_ = nullptr;
    }

    const Transfer& done = *transfer_;
    if (done.error_ != ErrorNone)
        throw qvt::Error(done.failure_, kErrorClass);
    if (done.status_ >= 400)
        throw qvt::Error(Rc::ui(Rc::FailServerStatus()).arg(done.status_), kErrorClass);
    if (!done.bodyComplete_)
        throw qvt::Error(done.failure_.isEmpty() ? Rc::ui(Rc::FailResponseCut()) : done.failure_,
                         kErrorClass);
}

void THttpCli::GetASync() {
    transfer_->start(false);
}

void THttpCli::Abort() {
    transfer_->abort();
}

int THttpCli::StatusCode() const {
    return transfer_->status_;
}

qint64 THttpCli::ReceivedBytes() const {
    return transfer_->received_;
}

bool THttpCli::BodyComplete() const {
    return transfer_->bodyComplete_;
}

QString THttpCli::ErrorText() const {
    return transfer_->error_ == ErrorNone ? QString() : transfer_->failure_;
}

quint16 THttpCli::LastError() const {
    return transfer_->error_;
}

QByteArrayList THttpCli::ResponseHeader(QByteArrayView name) const {
    QByteArrayList values;
    forEachHeaderValue(transfer_->headers_, name, [&values](QByteArrayView value) {
        values.append(value.toByteArray());
        return true;
    });
    return values;
}

QByteArray THttpCli::ResponseHeaderValue(QByteArrayView name) const {
    QByteArray first;
    forEachHeaderValue(transfer_->headers_, name, [&first](QByteArrayView value) {
        first = value.toByteArray();
        return false;
    });
    return first;
}

void THttpCli::ResponseHeaderValueViews(std::span<const QByteArrayView> names,
                                        std::span<HeaderValueViews> values) const {
    for (HeaderValueViews& found : values) {
        if (!found.isEmpty())
            found.clear();
    }
    const std::size_t count = std::min(names.size(), values.size());
    forEachHeaderLine(transfer_->headers_, [&](QByteArrayView line) {
        for (std::size_t i = 0; i < count; ++i) {
            if (const QByteArrayView value = valueIfNamed(line, names[i]); !value.isNull()) {
                values[i].append(value);
                break;
            }
        }
        return true;
    });
}

void THttpCli::ResponseHeaderViews(std::span<const QByteArrayView> names,
                                   std::span<QByteArrayView> values) const {
    std::fill(values.begin(), values.end(), QByteArrayView());
    const std::size_t count = std::min(names.size(), values.size());
    std::size_t left = count;
    forEachHeaderLine(transfer_->headers_, [&](QByteArrayView line) {
        for (std::size_t i = 0; i < count; ++i) {
            if (values[i].isNull()) {
                if (const QByteArrayView value = valueIfNamed(line, names[i]); !value.isNull()) {
                    values[i] = value;
                    --left;
                    break;
                }
            }
        }
        return left > 0;
    });
}

void THttpCli::setRequestHeaders(const QByteArrayList& headers) {
    QByteArrayList sent;
    sent.reserve(headers.size());
    // As sent by a server, byte for byte; only what would end the line or the text is blanked.
    for (QByteArray header : headers)
        sent.append(header.replace('\r', ' ').replace('\n', ' ').replace('\0', ' '));
    if (sent == transfer_->requestHeaders_)
        return;
    transfer_->requestHeaders_ = std::move(sent);
    transfer_->requestHeadersChanged_ = true;
}

void THttpCli::setHeadOnly(bool on) {
    transfer_->headOnly_ = on;
}

void THttpCli::setStallTimeout(std::chrono::milliseconds timeout) {
    transfer_->stallLimit_ = std::max(timeout, std::chrono::milliseconds(1));
    if (transfer_->phase_ == Transfer::Phase::Running)
        transfer_->stallTimer_.start(transfer_->stallLimit_);
    else
        transfer_->stallTimer_.stop();
}

void THttpCli::setLowSpeedLimit(qint64 bytesPerSecond, std::chrono::seconds time) {
    const bool on = bytesPerSecond > 0 && time.count() > 0;
    transfer_->lowSpeedBytes_ = on ? long(std::min<qint64>(bytesPerSecond, LONG_MAX)) : 0L;
    transfer_->lowSpeedSeconds_ = on ? long(time.count()) : 0L;
}

void THttpCli::setMaxBodyBytes(qint64 bytes) {
    transfer_->maxBody_ = std::max<qint64>(0, bytes);
}

void THttpCli::setImmediateReports(bool on) {
    transfer_->immediateReports_ = on;
}

void THttpCli::setTransferLimits(std::shared_ptr<TransferLimits> limits) {
    transfer_->limits_ = std::move(limits);
}

void THttpCli::setHeldBySchedule(bool on) {
    transfer_->heldBySchedule_ = on;
}
