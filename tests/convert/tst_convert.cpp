/*
 * Checks the TZQGBBIG5 byte converter in both directions against fixed pairs and whole-table
 * sweeps, using one instance built in initTestCase and shared by every test. The rows pin down how
 * the pair walk treats bytes that form no pair, a zero byte, inputs longer than 65536 bytes,
 * unfilled cells and the user-defined area, and that a BIG5 round trip loses only a listed set of
 * hanzi. Constructing with a missing or wrongly sized table file must throw qvt::Error naming that
 * file. DisplayConversion is checked to convert for code pages 950 and 1252 and pass text through
 * for 936.
 */
#include "convert/DisplayConversion.h"
#include "convert/TZQGBBIG5.h"
#include "platform/CodePage.h"
#include "platform/Error.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray hex(const char* digits) {
    return QByteArray::fromHex(digits);
}

// The casts keep values above 0x7F as the same bit pattern in a char, so each int becomes exactly
// one byte.
QByteArray pairOf(int lead, int trail) {
    return QByteArray(1, static_cast<char>(lead)) + static_cast<char>(trail);
}

// Reference bytes come from the platform codec rather than from the converter under test, so these
// expectations do not depend on its tables.
QByteArray big5Of(const QString& text) {
    return platform::fromUnicode(platform::TraditionalChinese, text);
}

QByteArray gbOf(const QString& text) {
    return platform::fromUnicode(platform::SimplifiedChinese, text);
}

} // namespace

class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void pairs_data();
    void pairs();
    void unfilledCells_data();
    void unfilledCells();
    void big5TrailFFReachesNextRow();
    void unusedBig5TrailBytesMapToThemselves();
    void unassignedGbRowsFallBack();
    void userDefinedAreaRunsInSequence();
    void unpairedBytesPassThrough_data();
    void unpairedBytesPassThrough();
    void stopsAtFirstZeroByte();
    void everyByteBecomesOneByte();
    void lengthLimit_data();
    void lengthLimit();
    void everyHanziSurvivesTheRoundTrip();
    void damagedTableIsReportedAtConstruction_data();
    void damagedTableIsReportedAtConstruction();

    void displayConversion_data();
    void displayConversion();

private:
    std::unique_ptr<TZQGBBIG5> converter;
};

void TestConvert::initTestCase() {
    // Every test reads from this one converter and none changes it, so building it once is enough.
    converter = std::make_unique<TZQGBBIG5>();
}

void TestConvert::pairs_data() {
    QTest::addColumn<bool>("toBig5");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // A GB cell with no BIG5 counterpart, such as the unassigned D7FA row below, becomes the BIG5
    // ideographic space A140.
    QTest::newRow("GB ideographic space") << true << hex("a1a1") << hex("a140");
    QTest::newRow("GB 、。") << true << hex("a1a2a1a3") << hex("a142a143");
    QTest::newRow("GB full-width 0") << true << hex("a3b0") << hex("a2af");
    QTest::newRow("GB 啊") << true << hex("b0a1") << hex("b0da");
    QTest::newRow("GB 国") << true << hex("b9fa") << hex("b0ea");
    QTest::newRow("GB 图") << true << hex("cdbc") << hex("b9cf");
    QTest::newRow("GB 中") << true << hex("d6d0") << hex("a4a4");
    QTest::newRow("GB unassigned D7FA") << true << hex("d7fa") << hex("a140");
    // The row names record which traditional form the table picks for these simplified characters;
    // the GB input comes from the platform codec.
    QTest::newRow("GB 钟 is the bell") << true << gbOf(u"钟"_qs) << hex("c4c1");
    QTest::newRow("GB 签 is to sign") << true << gbOf(u"签"_qs) << hex("c3b1");
    QTest::newRow("GB middle dot") << true << hex("a1a4") << hex("a150");
    QTest::newRow("GB hiragana あ") << true << hex("a4a2") << hex("c6e8");
    QTest::newRow("GB Cyrillic А") << true << hex("a7a1") << hex("c7f3");
    QTest::newRow("GB row AB is row B1 (薄)") << true << hex("aba1") << big5Of(u"薄"_qs);
    QTest::newRow("GB mixed with ASCII")
        << true << QByteArray("a") + hex("d6d0") + "b" << QByteArray("a") + hex("a4a4") + "b";

    QTest::newRow("BIG5 ideographic space") << false << hex("a140") << hex("a1a1");
    QTest::newRow("BIG5 full-width comma") << false << hex("a141") << hex("a3ac");
    QTest::newRow("BIG5 一") << false << hex("a440") << hex("d2bb");
    QTest::newRow("BIG5 國") << false << hex("b0ea") << hex("b9fa");
    QTest::newRow("BIG5 中") << false << hex("a4a4") << hex("d6d0");
    // A BIG5 cell with no GB form becomes the GB ideographic space A1A1, mirroring the A140
    // fallback in the other direction.
    QTest::newRow("BIG5 F9D5 has no GB form") << false << hex("f9d5") << hex("a1a1");
    // Trail bytes 7F to A0 lie outside BIG5's trail ranges, so such a pair is copied unchanged.
    QTest::newRow("BIG5 A17F is unused") << false << hex("a17f") << hex("a17f");
}

void TestConvert::pairs() {
    QFETCH(bool, toBig5);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const QByteArray result = toBig5 ? converter->GB2BIG5(input) : converter->BIG52GB(input);
    QCOMPARE(result.toHex(), expected.toHex());
}

void TestConvert::unfilledCells_data() {
    QTest::addColumn<bool>("toBig5");
    QTest::addColumn<QByteArray>("input");

    // Pairs with an FF byte land on cells holding zeros, so each yields two zero bytes rather than
    // a fallback character.
    QTest::newRow("GB lead FF") << true << hex("ffa1");
    QTest::newRow("GB trail FF") << true << hex("b0ff");
    QTest::newRow("GB FF FF") << true << hex("ffff");
    QTest::newRow("BIG5 lead FF") << false << hex("ff40");
    QTest::newRow("BIG5 FF FF") << false << hex("ffff");
}

void TestConvert::unfilledCells() {
    QFETCH(bool, toBig5);
    QFETCH(QByteArray, input);
    const QByteArray result = toBig5 ? converter->GB2BIG5(input) : converter->BIG52GB(input);
    // The expected result keeps both zero bytes, so zeros the converter writes do not end its
    // output; only a zero in the input does.
    QCOMPARE(result, QByteArray(2, '\0'));
}

void TestConvert::big5TrailFFReachesNextRow() {
    // A BIG5 trail of FF is read as the first cell of the next lead row, so A4 FF converts like A5
    // 40; lead FE has no next row and gives two zeros.
    QCOMPARE(converter->BIG52GB(hex("a4ff")), converter->BIG52GB(hex("a540")));
    QCOMPARE(converter->BIG52GB(hex("feff")), QByteArray(2, '\0'));
}

void TestConvert::unusedBig5TrailBytesMapToThemselves() {
    for (int lead = 0xA1; lead <= 0xFE; ++lead) {
        // Trails 7F through A0 are skipped in every BIG5 lead row A1 to FE, and each such pair
        // must come back unchanged.
        for (int trail = 0x7F; trail <= 0xA0; ++trail) {
            const QByteArray pair = pairOf(lead, trail);
            QCOMPARE(converter->BIG52GB(pair).toHex(), pair.toHex());
        }
    }
}

void TestConvert::unassignedGbRowsFallBack() {
    // GB rows F8 and F9 hold no cells, so each of their 94 trails falls back to A140.
    for (int lead : {0xF8, 0xF9}) {
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            const QByteArray pair = pairOf(lead, trail);
            QCOMPARE(converter->GB2BIG5(pair).toHex(), QByteArray("a140"));
        }
    }
}

void TestConvert::userDefinedAreaRunsInSequence() {
    // Row FA starts the BIG5 area at FA 40; 94 GB cells later row FB starts at FA C0, and the
    // 376 cells of FA to FD end at FC 7D. Both directions agree.
    QCOMPARE(converter->GB2BIG5(hex("faa1faa2")).toHex(), QByteArray("fa40fa41"));
    QCOMPARE(converter->GB2BIG5(hex("fba1")).toHex(), QByteArray("fac0"));
    QCOMPARE(converter->GB2BIG5(hex("fdfe")).toHex(), QByteArray("fc7d"));

    QByteArray gb;
    // All 376 cells of rows FA to FD go through one call, so the output is read back two bytes at
    // a time.
    for (int lead = 0xFA; lead <= 0xFD; ++lead) {
        for (int trail = 0xA1; trail <= 0xFE; ++trail)
            gb += pairOf(lead, trail);
    }
    const QByteArray big5 = converter->GB2BIG5(gb);
    // Each pair must sort above the one before and have no trail in the skipped 7F to A0 range, so
    // the area runs in order across the BIG5 trail gap.
    for (qsizetype i = 2; i < big5.size(); i += 2) {
        const QByteArray previous = big5.mid(i - 2, 2);
        const QByteArray current = big5.mid(i, 2);
        QVERIFY2(previous < current, (previous.toHex() + " " + current.toHex()).constData());
        QVERIFY(static_cast<unsigned char>(current[1]) < 0x7F ||
                static_cast<unsigned char>(current[1]) > 0xA0);
    }
    // Converting back must give the exact GB input, so the area maps one to one.
    QCOMPARE(converter->BIG52GB(big5).toHex(), gb.toHex());
}

void TestConvert::unpairedBytesPassThrough_data() {
    QTest::addColumn<bool>("toBig5");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // Bytes below 0x80, DEL included, form no pairs and pass unchanged in both directions.
    const QByteArray ascii("Book 12 / Vol.3 ~{}\x7f");
    QTest::newRow("GB ASCII") << true << ascii << ascii;
    QTest::newRow("BIG5 ASCII") << false << ascii << ascii;
    QTest::newRow("GB empty") << true << QByteArray() << QByteArray();
    // A lead byte with nothing after it is copied alone.
    QTest::newRow("GB lone lead at end") << true << hex("d6d0d6") << hex("a4a4d6");
    QTest::newRow("BIG5 lone lead at end") << false << hex("a4a4a4") << hex("d6d0a4");
    QTest::newRow("GB lead before ASCII")
        << true << QByteArray(hex("d6") + "A") << QByteArray(hex("d6") + "A");
    // A0 is below GB's trail range starting at A1, so D6 is copied alone, A0 follows it, and the
    // walk then finds D6 D0 as a pair.
    QTest::newRow("GB lead before A0") << true << hex("d6a0d6d0") << hex("d6a0a4a4");
    // BIG5 trails start at 40, so 3F after a lead makes no pair and both bytes are copied.
    QTest::newRow("BIG5 lead before 3F") << false << hex("a43fa4a4") << hex("a43fd6d0");
    // A byte that cannot lead a pair is copied and the walk moves one byte on, where D6 D0 is
    // found as a pair.
    QTest::newRow("GB trail byte first") << true << hex("41d6d0") << hex("41a4a4");
}

void TestConvert::unpairedBytesPassThrough() {
    QFETCH(bool, toBig5);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const QByteArray result = toBig5 ? converter->GB2BIG5(input) : converter->BIG52GB(input);
    QCOMPARE(result.toHex(), expected.toHex());
}

void TestConvert::stopsAtFirstZeroByte() {
    // The zero and everything after it are dropped, so only the pair before it is converted.
    const QByteArray gb = hex("d6d000b9fa");
    QCOMPARE(converter->GB2BIG5(gb).toHex(), QByteArray("a4a4"));
    QCOMPARE(converter->BIG52GB(hex("a4a400b0ea")).toHex(), QByteArray("d6d0"));
    // A lead byte just before the zero stays alone.
    QCOMPARE(converter->GB2BIG5(hex("d600d0")).toHex(), QByteArray("d6"));
}

void TestConvert::everyByteBecomesOneByte() {
    // Random bytes without zeros end in every way a pair walk can: lone leads, leads before
    // 0xFF, leads before ASCII.
    QRandomGenerator random(20260613);
    // The fixed seed makes every run draw the same bytes; each round takes 1 to 63 bytes valued 1
    // to 255, and with no zero to stop at both directions must return exactly as many bytes as
    // they received.
    for (int round = 0; round < 500; ++round) {
        QByteArray text(random.bounded(1, 64), Qt::Uninitialized);
        for (char& byte : text)
            byte = static_cast<char>(random.bounded(1, 256));
        QCOMPARE(converter->GB2BIG5(text).size(), text.size());
        QCOMPARE(converter->BIG52GB(text).size(), text.size());
    }
}

void TestConvert::lengthLimit_data() {
    QTest::addColumn<bool>("toBig5");
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<bool>("converted");

    // Up to 65536 bytes convert and one byte more gives an empty result; the last row is longer
    // but holds a zero at index 65536, so only 65536 bytes are counted.
    QTest::newRow("GB 65536") << true << qsizetype(65536) << true;
    QTest::newRow("GB 65537") << true << qsizetype(65537) << false;
    QTest::newRow("BIG5 65536") << false << qsizetype(65536) << true;
    QTest::newRow("BIG5 65537") << false << qsizetype(65537) << false;
    QTest::newRow("GB 65537 cut to 65536 by a zero") << true << qsizetype(65537 + 10) << true;
}

void TestConvert::lengthLimit() {
    QFETCH(bool, toBig5);
    QFETCH(qsizetype, length);
    QFETCH(bool, converted);

    const QByteArray from = toBig5 ? hex("d6d0") : hex("a4a4");
    const QByteArray to = toBig5 ? hex("a4a4") : hex("d6d0");
    // For 65537 this makes 32768 pairs plus an 'x'; for 65547 it makes 32773 pairs plus an 'x', of
    // which the zero below keeps 65536 bytes.
    QByteArray input = from.repeated(length / 2);
    if (length % 2)
        input += 'x';
    if (length > 65537) // the zero makes the text as long as the limit
        input[65536] = '\0';

    const QByteArray result = toBig5 ? converter->GB2BIG5(input) : converter->BIG52GB(input);
    if (!converted) {
        QVERIFY(result.isEmpty());
        return;
    }
    // 65536 bytes are 32768 pairs, and each must be converted.
    QCOMPARE(result.size(), 65536);
    QCOMPARE(result, to.repeated(32768));
}

void TestConvert::everyHanziSurvivesTheRoundTrip() {
    // Hanzi whose BIG5 form leads back to the commoner simplified character: 着 → 著 → 著,
    // 後 → 後 → 后, 锺 → 鍾 → 钟 and the like.
    const QString knownLosses = u"硷乾叁着谘菸薹捱摺吒後徵夥馀渖甯幺於钜镟锺麴醣鲇麽"_qs;

    QStringList lost;
    int checked = 0;
    // Lead rows B0 to F7 are the GB2312 hanzi rows, 94 cells each from A1 to FE.
    for (int lead = 0xB0; lead <= 0xF7; ++lead) {
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            const QByteArray gb = pairOf(lead, trail);
            const QByteArray big5 = converter->GB2BIG5(gb);
            if (big5 == hex("a140"))
                continue; // unassigned, or no BIG5 counterpart
            ++checked;
            // A cell passes when BIG5 back to GB gives the same two bytes; otherwise it is lost
            // unless its character is listed in knownLosses.
            if (converter->BIG52GB(big5) == gb)
                continue;
            // Failures are reported as the GB, BIG5 and returned GB characters, decoded with the
            // platform codecs.
            const QString hanzi = platform::toUnicode(platform::SimplifiedChinese, gb);
            if (!knownLosses.contains(hanzi))
                lost << hanzi + u" → "_qs +
                            platform::toUnicode(platform::TraditionalChinese, big5) + u" → "_qs +
                            platform::toUnicode(platform::SimplifiedChinese,
                                                converter->BIG52GB(big5));
        }
    }
    // Requiring more than 6500 checked cells means a table sending most cells to A140 cannot pass
    // by skipping them.
    QVERIFY2(checked > 6500, qPrintable(QString::number(checked)));
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(u", "_qs)));
}

void TestConvert::damagedTableIsReportedAtConstruction_data() {
    QTest::addColumn<QString>("gbTable");
    QTest::addColumn<QString>("big5Table");
    QTest::addColumn<bool>("gbTableNamed");

    // Names starting with ':' are used as they stand; others become files in a temporary folder,
    // so each row damages one table, and gbTableNamed says whose path the error must contain.
    QTest::newRow("GB table missing") << u"missing"_qs << u":/CUSTOM/BIGFONT"_qs << true;
    QTest::newRow("BIG5 table missing") << u":/CUSTOM/GBFONT"_qs << u"missing"_qs << false;
    QTest::newRow("GB table short") << u"short"_qs << u":/CUSTOM/BIGFONT"_qs << true;
    QTest::newRow("BIG5 table long") << u":/CUSTOM/GBFONT"_qs << u"long"_qs << false;
    QTest::newRow("tables swapped") << u":/CUSTOM/BIGFONT"_qs << u":/CUSTOM/GBFONT"_qs << true;
}

void TestConvert::damagedTableIsReportedAtConstruction() {
    QFETCH(QString, gbTable);
    QFETCH(QString, big5Table);
    QFETCH(bool, gbTableNamed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // "missing" is never written; "short" and "long" are written with fixed sizes that the
    // constructor must reject.
    const auto place = [&](const QString& name) {
        if (name.startsWith(u':'))
            return name;
        const QString path = dir.filePath(name);
        QFile file(path);
        if (name == u"short"_qs && file.open(QIODevice::WriteOnly))
            file.write(QByteArray(16543, '\xa1'));
        if (name == u"long"_qs && file.open(QIODevice::WriteOnly))
            file.write(QByteArray(35909, '\xa1'));
        return path;
    };
    const QString gbPath = place(gbTable);
    const QString big5Path = place(big5Table);

    try {
        // Returning normally from construction fails the row; the thrown message must contain the
        // damaged table's path.
        TZQGBBIG5 damaged(nullptr, gbPath, big5Path);
        QFAIL("a damaged table was accepted");
    } catch (const qvt::Error& error) {
        QVERIFY2(error.message().contains(gbTableNamed ? gbPath : big5Path),
                 qPrintable(error.message()));
    }
}

void TestConvert::displayConversion_data() {
    QTest::addColumn<unsigned>("codePage");
    QTest::addColumn<bool>("converts");

    // For 936 both directions return text unchanged; for 950 and 1252 display text goes GB to BIG5
    // and typed BIG5 comes back as GB.
    QTest::newRow("936") << 936u << false;
    QTest::newRow("950") << 950u << true;
    QTest::newRow("1252") << 1252u << true;
}

void TestConvert::displayConversion() {
    QFETCH(unsigned, codePage);
    QFETCH(bool, converts);

    const DisplayConversion display(*converter, codePage);
    const QByteArray title = gbOf(u"中国图书 Vol.1"_qs);
    const QByteArray typed = hex("b0ea"); // 國 as a BIG5 user types it
    QCOMPARE(display.toDisplayText(title), converts ? converter->GB2BIG5(title) : title);
    QCOMPARE(display.toCatalogueText(typed), converts ? gbOf(u"国"_qs) : typed);
    // Text of ASCII only is the same for every code page.
    QCOMPARE(display.toDisplayText("ASCII only 123"), QByteArray("ASCII only 123"));
    QCOMPARE(display.toCatalogueText("ASCII only 123"), QByteArray("ASCII only 123"));
}

QTEST_GUILESS_MAIN(TestConvert)
#include "tst_convert.moc"
