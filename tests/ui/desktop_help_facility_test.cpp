#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "ui/desktop_help_facility.h"

// Takes the file URLs that would go to the desktop's default handler.
class OpenedUrls : public QObject {
    Q_OBJECT

public slots:
    void Open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

class DesktopHelpFacilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void opensTheFileOnlyWhenItIsThere_data();
    void opensTheFileOnlyWhenItIsThere();

private:
    OpenedUrls opened_;
};

void DesktopHelpFacilityTest::initTestCase() {
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened_, "Open");
}

void DesktopHelpFacilityTest::cleanupTestCase() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void DesktopHelpFacilityTest::init() {
    opened_.urls.clear();
}

void DesktopHelpFacilityTest::opensTheFileOnlyWhenItIsThere_data() {
    QTest::addColumn<QString>("before_registering");
    QTest::addColumn<QString>("after_registering");
    QTest::addColumn<bool>("opens");

    QTest::newRow("file there") << "create"
                                << "" << true;
    QTest::newRow("no file") << ""
                             << "" << false;
    QTest::newRow("file made after start-up") << ""
                                              << "create" << true;
    QTest::newRow("file removed after start-up") << "create"
                                                 << "remove" << false;
    QTest::newRow("a folder of that name") << "folder"
                                           << "" << false;
    QTest::newRow("nothing registered") << "create"
                                        << "unregister" << false;
}

void DesktopHelpFacilityTest::opensTheFileOnlyWhenItIsThere() {
    QFETCH(QString, before_registering);
    QFETCH(QString, after_registering);
    QFETCH(bool, opens);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("tarnwick.hlp"));
    const auto apply = [&](const QString& step) {
        if (step == "create") {
            QFile help(file);
            return help.open(QIODevice::WriteOnly);
        }
        if (step == "remove") {
            return QFile::remove(file);
        }
        if (step == "folder") {
            return QDir(folder.path()).mkdir(QStringLiteral("tarnwick.hlp"));
        }
        return true;
    };
    ui::DesktopHelpFacility help;

    QVERIFY(apply(before_registering));
    if (after_registering != "unregister") {
        help.RegisterHelpFile(file);
    }
    QVERIFY(apply(after_registering));
    help.ShowContext(0);

    QCOMPARE(opened_.urls, opens ? QList<QUrl>{QUrl::fromLocalFile(file)} : QList<QUrl>{});
}

QTEST_MAIN(DesktopHelpFacilityTest)
#include "desktop_help_facility_test.moc"
