/*
 * Checks what SetUpApplication leaves in the application: font, window icon and version. It runs
 * once, in initTestCase, and the later tests read the result from the global application object.
 * Only the fallback test calls TarnwickFont directly, because it needs to name the font file
 * itself.
 */
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QSet>
#include <QTemporaryFile>
#include <QTest>

#include "ui/application_setup.h"
#include "ui/tarnwick_font.h"

class ApplicationSetupTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fontIsTahomaFromWine();
    void fontFallsBackToTheSystemSans_data();
    void fontFallsBackToTheSystemSans();
    void iconIs32By32In16Colours();
    void version();
};

void ApplicationSetupTest::initTestCase() {
    ui::SetUpApplication(*qApp);
}

void ApplicationSetupTest::fontIsTahomaFromWine() {
    if (!QFileInfo(QString::fromLatin1(ui::kWineTahomaFile)).isFile()) {
        QSKIP("fonts-wine is not installed: no Tahoma to load");
    }
    const QFont font = QApplication::font();
    QCOMPARE(font.family(), QStringLiteral("Tahoma"));
    // QFont repeats the family that was asked for; QFontInfo names the one in use, so a silent
    // substitute shows here.
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Tahoma"));
    QCOMPARE(font.pixelSize(), 11);
    // The glyphs really come from that Tahoma: its "m" is 9 pixels wide at
    // this size, the fallback sans's is not.
    QCOMPARE(QFontMetrics(font).horizontalAdvance(QLatin1Char('m')), 9);
}

void ApplicationSetupTest::fontFallsBackToTheSystemSans_data() {
    QTest::addColumn<bool>("file_exists");
    QTest::newRow("no such file") << false;
    QTest::newRow("a file that is no font") << true;
}

void ApplicationSetupTest::fontFallsBackToTheSystemSans() {
    QFETCH(bool, file_exists);
    QTemporaryFile not_a_font;
    QVERIFY(not_a_font.open());
    not_a_font.write("not a font");
    // The text may still sit in QTemporaryFile's buffer; without the flush the font loader could
    // see an empty file.
    not_a_font.flush();
    const QString file =
        file_exists ? not_a_font.fileName() : QStringLiteral("/nonexistent/tahoma.ttf");

    const QFont font = ui::TarnwickFont(file);

    QCOMPARE(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    QCOMPARE(font.pixelSize(), 11);
}

void ApplicationSetupTest::iconIs32By32In16Colours() {
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    // pixmap() may shrink a larger picture to the size asked for, so this makes sure that a 32 by
    // 32 one exists.
    QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
    const QImage image = icon.pixmap(QSize(32, 32)).toImage();
    QCOMPARE(image.size(), QSize(32, 32));
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Fully transparent pixels show no colour and do not count towards the 16. Other
            // pixels are compared with their alpha, so one colour at two opacities counts twice.
            if (qAlpha(pixel) != 0) {
                colours.insert(pixel);
            }
        }
    }
    // A blank or two-coloured picture would pass the upper limit, so more than two colours are
    // required as well.
    QVERIFY(colours.size() > 2);
    QVERIFY2(colours.size() <= 16, qPrintable(QString::number(colours.size())));
}

void ApplicationSetupTest::version() {
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(TARNWICK_VERSION));
}

QTEST_MAIN(ApplicationSetupTest)
#include "application_setup_test.moc"
