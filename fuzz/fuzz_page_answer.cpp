// A page answer from any status, length and headers: an answer taken for the page has status 200,
// a complete body and the length every Content-Length announces.
#include "download/PageAnswer.h"

#include <QByteArrayList>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool announces(const QByteArrayList& values, qint64 length) {
    for (const QByteArray& value : values) {
        for (const QByteArray& item : value.split(',')) {
            const QByteArray number = item.trimmed();
            if (number.isEmpty())
                continue;
            bool ok = false;
            if (number.toLongLong(&ok) != length || !ok)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Status, flags and body length first; the rest is four header lists, parted by NUL and
    // their values by a line break.
    if (size < 7)
        return 0;
    PageAnswer answer;
    answer.status = int(data[0]) | int(data[1]) << 8;
    answer.bodyComplete = data[2] & 1;
    const EmptyBody empty = data[2] & 2 ? EmptyBody::Accepted : EmptyBody::Refused;
    std::uint32_t length = 0;
    std::memcpy(&length, data + 3, sizeof length);
    answer.bodyBytes = qint64(length % 100000);
    const QByteArray rest(reinterpret_cast<const char*>(data + 7), qsizetype(size - 7));
    const QByteArrayList lists = rest.split('\0');
    QByteArrayList* const fields[] = {&answer.contentLength, &answer.contentEncoding,
                                      &answer.transferEncoding, &answer.contentType};
    for (qsizetype i = 0; i < lists.size() && i < 4; ++i) {
        if (!lists[i].isEmpty())
            *fields[i] = lists[i].split('\n');
    }

    if (!refusalOf(answer, empty).isEmpty())
        return 0;
    if (answer.status != 200 || !answer.bodyComplete ||
        !announces(answer.contentLength, answer.bodyBytes) ||
        (answer.bodyBytes == 0 && empty == EmptyBody::Refused))
        __builtin_trap();
    return 0;
}
