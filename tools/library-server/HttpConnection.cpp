/*
 * Serves one TCP connection as an HTTP/1.x server. readyRead and bytesWritten lead into
 * processInput, which appends socket data to m_input and calls takeRequest once per buffered
 * request head. takeRequest checks the head, arranges for any body to be discarded, and either
 * answers at once through send or holds the answer on a timer that blocks further parsing, so
 * answers leave in request order. Malformed input goes to refuse, which answers and closes. An
 * idle timer aborts a silent connection, and the object deletes itself on disconnect, error or
 * timeout.
 */
#include "tools/library-server/HttpConnection.h"

#include <QTcpSocket>

#include <ctime>

namespace library {

namespace {

// While this much of the answers is still unsent, no further request is read, so a client
// that pipelines without reading cannot make the server buffer without bound.
constexpr qint64 maxPendingOutput = 4 * 1024 * 1024;
// Caps how much Qt buffers from the socket, so a flood of requests is held back by TCP flow
// control rather than by memory.
constexpr qint64 socketReadBuffer = 256 * 1024;

// Statuses not listed fall to the last phrase, while send still writes the response's own number.
QByteArrayView reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Internal Server Error";
    }
}

// The Date header changes once a second; formatting it for every answer would be wasted work.
const QByteArray& httpDate() {
    // Each thread keeps its own cache, so no lock is needed; starting at 0 makes the first call
    // format the date.
    thread_local std::time_t cachedSecond = 0;
    thread_local QByteArray cached;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::tm utc{};
#ifdef _WIN32
        gmtime_s(&utc, &now);
#else
        gmtime_r(&now, &utc);
#endif
        // For any four-digit year the text is 29 characters, which fits in 40 bytes with the
        // terminator.
        char text[40];
        std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday],
                      utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                      utc.tm_sec);
        cached = text;
        cachedSecond = now;
    }
    return cached;
}

QByteArray authorityOf(const QTcpSocket& socket) {
    const QHostAddress address = socket.localAddress();
    QByteArray host = address.toString().toLatin1();
    if (address.protocol() == QAbstractSocket::IPv6Protocol && !address.toIPv4Address())
        host = '[' + host + ']';
    else if (const quint32 v4 = address.toIPv4Address())
        host = QHostAddress(v4).toString().toLatin1();
    return host + ':' + QByteArray::number(socket.localPort());
}

// Matches a token in a comma-separated value case-insensitively, so "Keep-Alive, Upgrade" holds
// keep-alive; the empty items left by the commas takeRequest appends never match.
bool hasToken(const QByteArray& list, QByteArrayView token) {
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// At most 18 digits keeps the value below 10^18, so the toLongLong in takeRequest cannot overflow.
bool isDecimal(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, Handler handler, Delay delay, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(std::move(handler))
    , m_delay(std::move(delay))
    , m_localAuthority(authorityOf(*socket)) {
    m_socket->setParent(this);
    m_socket->setReadBufferSize(socketReadBuffer);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(idleTimeoutMs);
    // A connection idle for idleTimeoutMs is dropped at once with abort, which discards unsent
    // output, and the object is deleted.
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        m_socket->abort();
        deleteLater();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::processInput);
    // Progress on output restarts the idle timer and resumes parsing that processInput stopped
    // because too much output was pending.
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        m_idleTimer.start();
        if (!m_input.isEmpty() || m_socket->bytesAvailable() > 0)
            processInput();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &QObject::deleteLater);
    m_idleTimer.start();
    // Data that arrived before these connections were made raises no new readyRead, so it is
    // processed here.
    if (m_socket->bytesAvailable() > 0)
        processInput();
}

void HttpConnection::processInput() {
    if (m_closing || m_holding)
        return;
    m_idleTimer.start();
    // Each pass takes at most one request. The loop ends when no full request is buffered, when an
    // answer is held, when the connection is closing, or when more than maxPendingOutput bytes
    // wait to be written; bytesWritten resumes it.
    while (!m_closing && !m_holding && m_socket->bytesToWrite() <= maxPendingOutput) {
        if (m_socket->bytesAvailable() > 0)
            m_input.append(m_socket->readAll());
        if (!takeRequest())
            break;
    }
}

bool HttpConnection::takeRequest() {
    // The body of the previous request is dropped first, possibly over several reads, and no new
    // head is looked for until all of it is gone.
    if (m_bodyToSkip > 0) {
        const qsizetype skipped = std::min<qint64>(m_bodyToSkip, m_input.size());
        m_input.remove(0, skipped);
        m_bodyToSkip -= skipped;
        if (m_bodyToSkip > 0)
            return false;
    }
    // Empty lines before a request line are to be ignored.
    while (m_input.startsWith("\r\n") || m_input.startsWith('\n'))
        m_input.remove(0, m_input.startsWith('\n') ? 1 : 2);

    QList<QByteArray> lines;
    qsizetype headEnd = -1;
    // Looks for the empty line that ends the head, accepting bare LF as well as CRLF, and starts
    // no new line past maxHeadSize bytes.
    for (qsizetype pos = 0; pos < m_input.size() && pos <= maxHeadSize;) {
        const qsizetype lf = m_input.indexOf('\n', pos);
        if (lf < 0)
            break;
        QByteArray line = m_input.mid(pos, lf - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = lf + 1;
        if (line.isEmpty()) {
            headEnd = pos;
            break;
        }
        lines.append(std::move(line));
    }
    // With no end of head yet, the connection waits for more data, unless more than maxHeadSize
    // bytes are already buffered and can never form an acceptable head.
    if (headEnd < 0) {
        if (m_input.size() > maxHeadSize)
            refuse(431);
        return false;
    }
    // Here the blank line was found but ends past the limit, as when the last line starts below
    // 16384 and runs beyond it.
    if (headEnd > maxHeadSize) {
        refuse(431);
        return false;
    }
    m_input.remove(0, headEnd);

    const QList<QByteArray> requestLine = lines.first().split(' ');
    // Splitting on single spaces means any extra space gives a fourth or an empty part, so both
    // are refused.
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty()) {
        refuse(400);
        return false;
    }
    const QByteArray& version = requestLine[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        refuse(version.startsWith("HTTP/") ? 505 : 400);
        return false;
    }

    HttpRequest request{requestLine[0], requestLine[1], {}, m_localAuthority};
    QByteArray connection;
    QByteArray contentLength;
    bool hostSeen = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // Refuses a header without a name, one starting with whitespace (a continuation line) and
        // one with a space before the colon.
        if (colon <= 0 || line[0] == ' ' || line[0] == '\t' || line[colon - 1] == ' ') {
            refuse(400);
            return false;
        }
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "host") {
            if (hostSeen) {
                refuse(400);
                return false;
            }
            hostSeen = true;
            request.host = value;
        } else if (name == "connection") {
            // Several Connection headers are joined with commas so hasToken sees all their tokens.
            connection += value + ',';
        } else if (name == "content-length") {
            // A repeated Content-Length is allowed only with the same value, since differing
            // values would leave the end of the body unknown.
            if (!isDecimal(value) || (!contentLength.isEmpty() && contentLength != value)) {
                refuse(400);
                return false;
            }
            contentLength = value;
        } else if (name == "transfer-encoding") {
            // Without a body length the next request cannot be found.
            refuse(501);
            return false;
        }
    }
    if (version == "HTTP/1.1" && !hostSeen) {
        refuse(400);
        return false;
    }
    // This is set before the method check, so the body of an unserved request is skipped too and
    // the next request can still be found.
    m_bodyToSkip = contentLength.isEmpty() ? 0 : contentLength.toLongLong();

    // HTTP/1.1 stays open unless close is listed; HTTP/1.0 stays open only when keep-alive is
    // listed.
    const bool keepAlive =
        version == "HTTP/1.1" ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");
    const bool head = request.method == "HEAD";
    if (request.method != "GET" && !head) {
        // Unlike refuse, this keeps the connection usable, because the body length is known.
        send({501, "text/plain", "Only GET and HEAD are served.\n", false}, false, keepAlive);
        return true;
    }
    // The answer is computed now but sent when the timer fires. m_holding blocks parsing
    // meanwhile, and returning false leaves the processInput loop. With this as the timer's
    // context, the callback is dropped if the connection is deleted first.
    if (const int delay = m_delay ? m_delay(request) : 0; delay > 0) {
        m_holding = true;
        QTimer::singleShot(delay, this, [this, response = m_handler(request), head, keepAlive] {
            m_holding = false;
            send(response, head, keepAlive);
            processInput();
        });
        return false;
    }
    send(m_handler(request), head, keepAlive);
    return true;
}

void HttpConnection::send(const HttpResponse& response, bool head, bool keepAlive) {
    const bool staysOpen = keepAlive && !response.closeConnection;
    QByteArray out;
    // 200 bytes covers the status line and headers. A HEAD answer carries no body but still states
    // its length.
    out.reserve(200 + (head ? 0 : response.body.size()));
    out.append("HTTP/1.1 ");
    out.append(QByteArray::number(response.status));
    out.append(' ');
    out.append(reasonPhrase(response.status));
    out.append("\r\nServer: library-server\r\nDate: ");
    out.append(httpDate());
    out.append("\r\nContent-Type: ");
    out.append(response.contentType);
    out.append("\r\nContent-Length: ");
    out.append(QByteArray::number(response.body.size()));
    out.append(staysOpen ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
    if (!head)
        out.append(response.body);
    m_socket->write(out);
    if (!staysOpen)
        close();
}

void HttpConnection::refuse(int status) {
    // closeConnection is set, so every refusal closes the connection after its answer.
    HttpResponse response{status, "text/plain", reasonPhrase(status).toByteArray() + '\n', true};
    send(response, false, false);
}

void HttpConnection::close() {
    // m_closing stops any further parsing, and clearing m_input drops what was buffered.
    // disconnectFromHost waits for pending output before closing.
    m_closing = true;
    m_input.clear();
    m_socket->disconnectFromHost();
}

} // namespace library
