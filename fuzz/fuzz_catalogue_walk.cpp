// A whole catalogue walk against a servlet that answers with any bytes. The input holds the
// answers, split at "\n==\n": the roots come from the first, a category's children from the
// one its cat_id picks (a number, else the sum of its bytes), and an answer of "!" is a failed
// request. The first byte asks for a refreshing walk after the first.
// Every walk ends; no category is asked for twice in a walk without failures; a walk that
// completes has asked for every category it stored; every record hangs below one that exists.
#include "catalogue/CatalogueMirror.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/FilterExpression.h"
#include "platform/Error.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QHash>
#include <QSet>

#include <cstddef>
#include <cstdint>

using namespace std::chrono_literals;

namespace {

// More than the walk's bounds allow: each category may fail once before it is answered.
constexpr int MaxCategories = 40;
constexpr int MostRequests = 4 * (MaxCategories + 2);

struct Servlet {
    QByteArrayList answers;
    QHash<QByteArray, int> asked; // cat_id of each category asked for, and how often
    int requests = 0;
    bool failed = false;

    QByteArray answer(const QByteArray& query) {
        if (++requests > MostRequests)
            __builtin_trap(); // the walk does not end
        qsizetype pick = 0;
        if (query != "getroots") {
            QByteArray catId, rowFrom;
            const QByteArray parameters = query.mid(query.indexOf('?') + 1);
            for (const QByteArray& parameter : parameters.split('&')) {
                if (parameter.startsWith("cat_id="))
                    catId = QByteArray::fromPercentEncoding(parameter.mid(7));
                else if (parameter.startsWith("row_from="))
                    rowFrom = parameter.mid(9);
            }
            if (rowFrom.isEmpty() || rowFrom == "1")
                ++asked[catId];
            bool number = false;
            pick = qsizetype(catId.toUInt(&number) % 1024);
            if (!number) {
                pick = 0;
                for (const char c : catId)
                    pick += quint8(c);
            }
            pick += rowFrom.toLongLong() / 9000;
        }
        const QByteArray& body = answers[pick % answers.size()];
        if (body == "!") {
            failed = true;
            throw qvt::Error(QStringLiteral("refused"));
        }
        return body;
    }
};

CatalogueMirror::Outcome walk(CatalogueMirror& mirror, bool refresh) {
    CatalogueMirror::Outcome outcome = CatalogueMirror::Outcome::Stopped;
    QEventLoop loop;
    QObject::connect(&mirror, &CatalogueMirror::finished, &loop,
                     [&](CatalogueMirror::Outcome result) {
                         outcome = result;
                         loop.quit();
                     });
    mirror.start(std::nullopt, refresh);
    loop.exec();
    return outcome;
}

void checkParents(CatalogueTable& table) {
    table.setFilter({});
    table.setFiltered(false);
    QSet<qint32> ids;
    for (table.First(); !table.Eof(); table.Next())
        ids.insert(table.AsInteger(CatalogueField::ID));
    for (table.First(); !table.Eof(); table.Next()) {
        const qint32 parent = table.AsInteger(CatalogueField::ParentID);
        if (parent != 0 && !ids.contains(parent))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool refreshAfter = data[0] & 1;
    Servlet servlet;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = rest.indexOf("\n==\n", from);
        servlet.answers.append(rest.sliced(from, (end < 0 ? rest.size() : end) - from));
        if (end < 0)
            break;
        from = end + 4;
    }

    CatalogueTable table(QDir::tempPath() + QStringLiteral("/qvt-fuzz-missing.cds"));
    table.Open();
    Settings settings;
    CatalogueProtocol protocol(table, settings);
    protocol.setAnswerSource([&](const QByteArray& query) { return servlet.answer(query); });
    CatalogueMirror mirror(table, protocol);
    mirror.setOptions({0ms, 2, 0ms, 0.0, 6, MaxCategories});

    const CatalogueMirror::Outcome outcome = walk(mirror, false);
    if (!servlet.failed) {
        for (const int times : std::as_const(servlet.asked)) {
            if (times > 1)
                __builtin_trap();
        }
    }
    if (outcome == CatalogueMirror::Outcome::Completed) {
        table.setFilter({});
        table.setFiltered(false);
        for (table.First(); !table.Eof(); table.Next()) {
            const std::optional<qint32> kind =
                parseCatalogueInteger(table.TextView(CatalogueField::Flag));
            if (table.TextView(CatalogueField::Data3).isEmpty() && kind && *kind >= 0 &&
                *kind <= 2 && !servlet.asked.contains(table.AsString(CatalogueField::Data1)))
                __builtin_trap();
        }
    }
    checkParents(table);

    if (refreshAfter) {
        servlet.requests = 0;
        walk(mirror, true);
        checkParents(table);
    }
    return 0;
}
