/*
 * Checks which file DesktopHelpFacility hands to the desktop when help is asked for. A handler for
 * file URLs records them in opened_, so no real viewer starts. Before each test, init empties that
 * record and points XDG_RUNTIME_DIR at a fresh folder, where the facility's links are looked for.
 * The tests register a help file, call ShowContext, and compare the recorded URLs and the links on
 * disk.
 */
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

#include "ui/desktop_help_facility.h"

// Takes the file URLs that would go to the desktop's default handler.
class OpenedUrls : public QObject {
    Q_OBJECT

public slots:
    // QDesktopServices finds this by the name given in initTestCase, so it must stay a slot and
    // both names must change together.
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
    void opensTheFileAsWhatItHolds_data();
    void opensTheFileAsWhatItHolds();
    void replacesALinkLeftForAnotherFile();
    void opensTheFileItselfWhenNoLinkCanBeMade();

private:
    // Valid only after init has made runtime_.
    QString LinkFolder() const { return runtime_->filePath(QStringLiteral("tarnwick")); }

    OpenedUrls opened_;
    // Replaced before each test, which deletes the previous folder and any links in it.
    std::unique_ptr<QTemporaryDir> runtime_;
};

namespace {

const QByteArray kHtmlManual =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Tarnwick</title></head>\n"
    "<body><h1>Tarnwick</h1><p>The window.</p></body></html>\n";

// False also when the file cannot be opened. The file is closed on return, so the facility finds
// the whole content.
bool WriteFile(const QString& name, const QByteArray& content) {
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

}  // namespace

void DesktopHelpFacilityTest::initTestCase() {
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened_, "Open");
}

void DesktopHelpFacilityTest::cleanupTestCase() {
    // The handler must not stay registered once opened_ is gone.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void DesktopHelpFacilityTest::init() {
    opened_.urls.clear();
    runtime_ = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime_->isValid());
    qputenv("XDG_RUNTIME_DIR", runtime_->path().toLocal8Bit());
}

// `opens` is "" for nothing, "file" for the registered file itself, or the
// name of the link in the runtime folder that must lead to it.
void DesktopHelpFacilityTest::opensTheFileAsWhatItHolds_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // The two step columns say what happens to the file before and after RegisterHelpFile; an
    // empty step does nothing.
    QTest::addColumn<QString>("before_registering");
    QTest::addColumn<QString>("after_registering");
    QTest::addColumn<QString>("opens");

    QTest::newRow("HTML manual named .hlp") << "tarnwick.hlp" << kHtmlManual << "create"
                                            << ""
                                            << "tarnwick.html";
    // The name already fits the content, so no link is needed.
    QTest::newRow("HTML manual named .html") << "manual.html" << kHtmlManual << "create"
                                             << ""
                                             << "file";
    QTest::newRow("plain text named .hlp")
        << "tarnwick.hlp" << QByteArray("Tarnwick, the manual\n") << "create"
        << ""
        << "tarnwick.txt";
    QTest::newRow("content of no known type")
        << "tarnwick.hlp" << QByteArray("\x00\x9f\xe3\x01\xff\x10\x00\x00", 8) << "create"
        << ""
        << "file";
    QTest::newRow("no file") << "tarnwick.hlp" << kHtmlManual << ""
                             << ""
                             << "";
    // The type cannot be settled at registration, as there is no content to look at until later.
    QTest::newRow("file made after start-up") << "tarnwick.hlp" << kHtmlManual << ""
                                              << "create"
                                              << "tarnwick.html";
    QTest::newRow("file removed after start-up") << "tarnwick.hlp" << kHtmlManual << "create"
                                                 << "remove"
                                                 << "";
    QTest::newRow("a folder of that name") << "tarnwick.hlp" << kHtmlManual << "folder"
                                           << ""
                                           << "";
    // "unregister" is no step on the file: it makes the test leave out RegisterHelpFile, while the
    // file itself exists.
    QTest::newRow("nothing registered") << "tarnwick.hlp" << kHtmlManual << "create"
                                        << "unregister"
                                        << "";
}

void DesktopHelpFacilityTest::opensTheFileAsWhatItHolds() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, before_registering);
    QFETCH(QString, after_registering);
    QFETCH(QString, opens);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(name);
    // Returns whether the step worked, so that a failed preparation stops the test. An empty step
    // and "unregister" fall through to true.
    const auto apply = [&](const QString& step) {
        if (step == "create") {
            return WriteFile(file, content);
        }
        if (step == "remove") {
            return QFile::remove(file);
        }
        if (step == "folder") {
            return QDir(folder.path()).mkdir(name);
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

    if (opens.isEmpty()) {
        QCOMPARE(opened_.urls, QList<QUrl>{});
    } else if (opens == "file") {
        QCOMPARE(opened_.urls, QList<QUrl>{QUrl::fromLocalFile(file)});
    } else {
        // The URL has to name the link and not its target, since the link's ending is what tells
        // the desktop the type. HTML in tarnwick.hlp is thus opened as tarnwick.html in the link
        // folder, and that link leads back to tarnwick.hlp.
        const QString link = LinkFolder() + QLatin1Char('/') + opens;
        QCOMPARE(opened_.urls, QList<QUrl>{QUrl::fromLocalFile(link)});
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), file);
    }
}

// Another installation's window, or an earlier run, may have left the link.
void DesktopHelpFacilityTest::replacesALinkLeftForAnotherFile() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString other = folder.filePath(QStringLiteral("other.hlp"));
    const QString file = folder.filePath(QStringLiteral("tarnwick.hlp"));
    QVERIFY(WriteFile(other, kHtmlManual));
    QVERIFY(WriteFile(file, kHtmlManual));
    const QString link = LinkFolder() + QStringLiteral("/tarnwick.html");
    // init makes only the runtime folder, so the link's own folder has to be made first.
    QVERIFY(QDir().mkpath(LinkFolder()));
    // Both files hold the same manual, so only the link's target can tell which one would be
    // shown.
    QVERIFY(QFile::link(other, link));
    ui::DesktopHelpFacility help;
    help.RegisterHelpFile(file);

    // The first call meets the link to the other file, the second the link that the first call
    // left. Both must open the same URL.
    help.ShowContext(0);
    help.ShowContext(0);

    QCOMPARE(opened_.urls, (QList<QUrl>{QUrl::fromLocalFile(link), QUrl::fromLocalFile(link)}));
    QCOMPARE(QFileInfo(link).symLinkTarget(), file);
    // The replaced link must leave nothing else behind, such as a second link under another name.
    // QDir::System also lists links whose target is missing.
    QCOMPARE(QDir(LinkFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{QStringLiteral("tarnwick.html")});
}

// The handler then types the file by its name, which is still better than
// showing nothing.
void DesktopHelpFacilityTest::opensTheFileItselfWhenNoLinkCanBeMade() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("tarnwick.hlp"));
    QVERIFY(WriteFile(file, kHtmlManual));
    // A plain file in the folder's place makes creating the folder fail for root too, which taking
    // away permissions would not.
    QVERIFY(WriteFile(LinkFolder(), "a file where the link folder would be\n"));
    ui::DesktopHelpFacility help;
    help.RegisterHelpFile(file);

    // This has to come before the call that warns. The test also fails if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("help file cannot be linked")));
    help.ShowContext(0);

    QCOMPARE(opened_.urls, QList<QUrl>{QUrl::fromLocalFile(file)});
}

QTEST_MAIN(DesktopHelpFacilityTest)
#include "desktop_help_facility_test.moc"
