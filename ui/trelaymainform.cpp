#include "trelaymainform.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QWindow>

#include "first_expose.h"
#include "relay_tile.h"

namespace ui {

namespace {

constexpr QPoint kDesignedPosition(332, 145);
// Outer size, frame included.
constexpr QSize kDesignedSize(570, 346);
// The controls' extent: a smaller client area gets scroll bars.
constexpr QSize kControlsExtent(481, 249);

QColor RelayOnColor() {
    return QColor(0xFF, 0x00, 0x00);
}

QString RelayCaption(int relay, bool on) {
    return QStringLiteral("Port %1 %2")
        .arg(relay)
        .arg(on ? QStringLiteral("on") : QStringLiteral("off"));
}

RelayTile* MakeTile(QWidget* parent, const char* name, const QRect& geometry,
                    const QString& caption) {
    auto* tile = new RelayTile(parent);
    tile->setObjectName(QLatin1String(name));
    tile->setGeometry(geometry);
    tile->SetCaption(caption);
    return tile;
}

// Tells whether a modal window blocked `window` while it lived, which is
// what an operator message shown by a handler does.
class ModalWatch : public QObject {
public:
    explicit ModalWatch(QWidget& window) { window.installEventFilter(this); }
    bool SawModal() const { return saw_modal_; }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::WindowBlocked) {
            saw_modal_ = true;
        }
        return false;
    }

private:
    bool saw_modal_ = false;
};

}  // namespace

Trelaymainform::Trelaymainform(board::RelayController& controller,
                               board::PortAddressSelection& selection,
                               board::OperatorMessages& messages, HelpFacility& help)
    : controller_(controller), selection_(selection), messages_(messages), help_(help) {
    setObjectName(QStringLiteral("relaymainform"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    BuildParts();
    ConnectHandlers();
    FormCreate();
    // Qt selects a line edit's text only when Tab brings the focus; the
    // window opens with "$378" selected in the focused box.
    lptportbase->setFocus();
    lptportbase->selectAll();
    move(kDesignedPosition);
    resize(kDesignedSize);
    // The designed size includes the window manager's frame.
    new FirstExpose(*this, [this] { ApplyOuterSize(); });
    // The window's focused control changes without any focus event while
    // the window takes keys without being active, as it does with no window
    // manager; its native window (made above) reports every change.
    focused_control_ = lptportbase;
    focus_follower_ = connect(windowHandle(), &QWindow::focusObjectChanged, this,
                              &Trelaymainform::FocusedControlChanged);
}

// The controls are deleted after this, and the focus changes as they go.
Trelaymainform::~Trelaymainform() {
    disconnect(focus_follower_);
}

void Trelaymainform::BuildParts() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // Stays in the window where a desktop would move it into a global menu
    // bar: its height is part of the designed layout.
    MainMenu1->setNativeMenuBar(false);
    setMenuBar(MainMenu1);
    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Exit1 = File1->addAction(QStringLiteral("&Exit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));

    auto* area = new QScrollArea(this);
    // A scroll area takes the focus by default, and a click on a tile hands
    // the focus to the nearest ancestor that takes it.
    area->setFocusPolicy(Qt::NoFocus);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    auto* client = new QWidget;
    client->setMinimumSize(kControlsExtent);
    client->setBackgroundRole(QPalette::Button);
    client->setAutoFillBackground(true);

    lptportbase = new QLineEdit(client);
    lptportbase->setObjectName(QStringLiteral("lptportbase"));
    lptportbase->setGeometry(128, 216, 41, 21);
    Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    About1 = Help1->addAction(QStringLiteral("&About"));
    About1->setObjectName(QStringLiteral("About1"));
    Label1 = new QLabel(QStringLiteral("LPT port address"), client);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(40, 216, 81, 13);
    Port1 = MakeTile(client, "Port1", QRect(88, 24, 81, 57), RelayCaption(1, false));
    Port2 = MakeTile(client, "Port2", QRect(192, 24, 81, 57), RelayCaption(2, false));
    Port3 = MakeTile(client, "Port3", QRect(296, 24, 81, 57), RelayCaption(3, false));
    Port4 = MakeTile(client, "Port4", QRect(400, 24, 81, 57), RelayCaption(4, false));
    Port5 = MakeTile(client, "Port5", QRect(88, 104, 81, 57), RelayCaption(5, false));
    Port6 = MakeTile(client, "Port6", QRect(192, 104, 81, 57), RelayCaption(6, false));
    Port7 = MakeTile(client, "Port7", QRect(296, 104, 81, 57), RelayCaption(7, false));
    Port8 = MakeTile(client, "Port8", QRect(400, 104, 81, 57), RelayCaption(8, false));
    AllOff = MakeTile(client, "AllOff", QRect(296, 200, 81, 49), QStringLiteral("All off"));
    AllOn = MakeTile(client, "AllOn", QRect(400, 200, 81, 49), QStringLiteral("All On"));
    SetPortAddress = new QPushButton(QStringLiteral("Set address"), client);
    SetPortAddress->setObjectName(QStringLiteral("SetPortAddress"));
    SetPortAddress->setGeometry(192, 216, 65, 25);
    // Outside a dialog a push button ignores Enter; an auto-default one
    // clicks on it, as on Space.
    SetPortAddress->setAutoDefault(true);
    setTabOrder(lptportbase, SetPortAddress);

    area->setWidget(client);
    setCentralWidget(area);
}

void Trelaymainform::ConnectHandlers() {
    connect(Exit1, &QAction::triggered, this, &Trelaymainform::Exit1Click);
    connect(About1, &QAction::triggered, this, &Trelaymainform::About1Click);
    connect(Port1, &RelayTile::Clicked, this, &Trelaymainform::Port1Click);
    connect(Port2, &RelayTile::Clicked, this, &Trelaymainform::Port2Click);
    connect(Port3, &RelayTile::Clicked, this, &Trelaymainform::Port3Click);
    connect(Port4, &RelayTile::Clicked, this, &Trelaymainform::Port4Click);
    connect(Port5, &RelayTile::Clicked, this, &Trelaymainform::Port5Click);
    connect(Port6, &RelayTile::Clicked, this, &Trelaymainform::Port6Click);
    connect(Port7, &RelayTile::Clicked, this, &Trelaymainform::Port7Click);
    connect(Port8, &RelayTile::Clicked, this, &Trelaymainform::Port8Click);
    connect(AllOff, &RelayTile::Clicked, this, &Trelaymainform::AllOffClick);
    connect(AllOn, &RelayTile::Clicked, this, &Trelaymainform::AllOnClick);
    connect(SetPortAddress, &QPushButton::clicked, this, &Trelaymainform::SetPortAddressClick);
    lptportbase->installEventFilter(this);
    SetPortAddress->installEventFilter(this);
    File1->installEventFilter(this);
    Help1->installEventFilter(this);
}

bool Trelaymainform::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lptportbase && event->type() == QEvent::FocusOut) {
        // Qt also takes the focus from the box when a menu or a popup opens,
        // another window (a message among them) is activated or this one is
        // deactivated; the window's focused control then stays the box.
        if (focusWidget() == SetPortAddress) {
            focused_control_ = SetPortAddress;
            AddressBoxLeft(static_cast<const QFocusEvent&>(*event).reason() ==
                           Qt::MouseFocusReason);
        }
    } else if (watched == SetPortAddress && event->type() == QEvent::MouseButtonPress &&
               drop_pending_press_) {
        drop_pending_press_ = false;
        return true;
    } else if ((watched == File1 || watched == Help1) && event->type() == QEvent::KeyPress &&
               static_cast<const QKeyEvent*>(event)->key() == Qt::Key_F1) {
        help_.ShowContext(0);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// The menu bar takes the focus while it is worked by keyboard; that is no
// control the focus leaves the box for, so it is passed over.
void Trelaymainform::FocusedControlChanged() {
    QWidget* const now = focusWidget();
    if (now != lptportbase && now != SetPortAddress) {
        return;
    }
    QWidget* const before = std::exchange(focused_control_, now);
    // While the box holds the application's focus, its FocusOut follows and
    // runs the check once the focus has moved.
    if (before == lptportbase && now == SetPortAddress &&
        QApplication::focusWidget() != lptportbase) {
        AddressBoxLeft(QApplication::mouseButtons() != Qt::NoButton);
    }
}

void Trelaymainform::AddressBoxLeft(bool by_mouse_press) {
    const ModalWatch watch(*this);
    lptportbaseExit();
    // A press that led to a message loses its release to the message's modal
    // loop; delivered afterwards it would leave the button drawn down with
    // nothing to release it.
    drop_pending_press_ = by_mouse_press && watch.SawModal();
}

void Trelaymainform::ApplyOuterSize() {
    resize(kDesignedSize.shrunkBy(windowHandle()->frameMargins()));
}

std::array<RelayTile*, board::RelayController::kRelayCount> Trelaymainform::RelayTiles() const {
    return {Port1, Port2, Port3, Port4, Port5, Port6, Port7, Port8};
}

// Like Halt: the process ends here, with no question, no close event and no
// port access, so the relays keep their last latched state. _Exit, not exit:
// exit would run the library's static destructors under a live application.
void Trelaymainform::Exit1Click() {
    std::fflush(nullptr);
    std::_Exit(0);
}

void Trelaymainform::FormCreate() {
    selection_.SetPendingPortAddress(board::RelayController::kDefaultPortAddress);
    lptportbase->setText(QString::fromLatin1(board::kDefaultPortAddressText));
    controller_.StartUp();
    help_.RegisterHelpFile(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/tarnwick.hlp"));
}

void Trelaymainform::lptportbaseExit() {
    if (selection_.PortAddressBoxExit(lptportbase->text().toStdString())) {
        lptportbase->setText(QString::fromLatin1(board::kDefaultPortAddressText));
    }
}

void Trelaymainform::About1Click() {
    messages_.ShowMessage("Tarnwick V1.0, (c) 2026 the Tarnwick developers, https://tarnwick.org");
}

void Trelaymainform::Port1Click() {
    PortClick(1);
}

void Trelaymainform::Port2Click() {
    PortClick(2);
}

void Trelaymainform::Port3Click() {
    PortClick(3);
}

void Trelaymainform::Port4Click() {
    PortClick(4);
}

void Trelaymainform::Port5Click() {
    PortClick(5);
}

void Trelaymainform::Port6Click() {
    PortClick(6);
}

void Trelaymainform::Port7Click() {
    PortClick(7);
}

void Trelaymainform::Port8Click() {
    PortClick(8);
}

// The tile takes its new caption and colour before the latch; the screen
// shows them once the handler has returned, after the strobe time.
void Trelaymainform::PortClick(int relay) {
    const bool on = controller_.ToggleRelay(relay);
    RelayTile* tile = RelayTiles()[relay - 1];
    tile->SetCaption(RelayCaption(relay, on));
    if (on) {
        tile->SetColor(RelayOnColor());
    } else {
        tile->SetButtonFaceColor();
    }
    controller_.LatchRelayState();
}

void Trelaymainform::AllOffClick() {
    controller_.SwitchAllOff();
    int relay = 1;
    for (RelayTile* tile : RelayTiles()) {
        tile->SetButtonFaceColor();
        tile->SetCaption(RelayCaption(relay++, false));
    }
}

void Trelaymainform::AllOnClick() {
    controller_.SwitchAllOn();
    int relay = 1;
    for (RelayTile* tile : RelayTiles()) {
        tile->SetColor(RelayOnColor());
        tile->SetCaption(RelayCaption(relay++, true));
    }
}

void Trelaymainform::SetPortAddressClick() {
    selection_.CommitPortAddress();
}

}  // namespace ui
