/*
 * Builds test books as a bookinfo.txt plus text pages, either as files in a folder the server
 * serves or as canned responses whose pages are never answered.
 */
#include "tests/support/ServedBooks.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

#include <QDir>

QString pageName(int page) {
    // Page number padded to five digits, so page 12 gives T00012_00.QVT.
    return QStringLiteral("T%1_00.QVT").arg(page, 5, 10, QLatin1Char('0'));
}

QByteArray bookInfoOf(int textPages) {
    QByteArray info = "book_name=x\r\n";
    info += "fore_cover_number=0\r\npreface_number=0\r\nback_cover_number=0\r\n";
    info += "content_number=0\r\ntext_number=" + QByteArray::number(textPages) + "\r\n";
    // Six remark lines follow the six fields above, twelve lines in all.
    for (int i = 0; i < 6; ++i)
        info += "remark_" + QByteArray::number(i) + "=x\r\n";
    return info;
}

QString serveCompletingBook(const TestHttpServer& server, const QString& root,
                            const QString& folder, int pages) {
    const QString book = root + u'/' + folder;
    QDir().mkpath(book);
    writeFile(book + QStringLiteral("/bookinfo.txt"), bookInfoOf(pages));
    for (int page = 1; page <= pages; ++page)
        writeFile(book + u'/' + pageName(page), "page " + QByteArray::number(page));
    // The address always names page 1, whatever the page count.
    return server.baseUrl() + QStringLiteral("/books/") + folder + QStringLiteral("/T00001_00.QVT");
}

QString serveStallingBook(TestHttpServer& server, const QString& folder, int pages) {
    const QByteArray prefix = "/stall/" + folder.toLatin1() + '/';
    server.setResponse(prefix + "bookinfo.txt", TestResponse::ok(bookInfoOf(pages)));
    for (int page = 1; page <= pages; ++page)
        server.setResponse(prefix + pageName(page).toLatin1(),
                           TestResponse::withFault(TestResponse::Fault::NoAnswer, "x"));
    return server.baseUrl() + QString::fromLatin1(prefix) + QStringLiteral("T00001_00.QVT");
}
