#pragma once

#include <array>

#include <QMainWindow>

#include "board/operator_messages.h"
#include "board/port_address_selection.h"
#include "board/relay_controller.h"
#include "help_facility.h"

class QAction;
class QEvent;
class QFocusEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;

namespace ui {

class RelayTile;

// The tool's one window: eight relay tiles, the two all-tiles, the port
// address box with its label and button, and the File and Help menus. Each
// operator event runs one handler to its end; the handlers drive the board
// and show the result on the tiles, which are never read back.
class Trelaymainform : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window and runs FormCreate, which starts the board on $378
    // and registers the help file. The caller shows the window.
    Trelaymainform(board::RelayController& controller, board::PortAddressSelection& selection,
                   board::OperatorMessages& messages, HelpFacility& help);
    ~Trelaymainform() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Exit1Click();
    void FormCreate();
    void lptportbaseExit();
    void About1Click();
    void Port1Click();
    void Port2Click();
    void Port3Click();
    void Port4Click();
    void Port5Click();
    void Port6Click();
    void Port7Click();
    void Port8Click();
    void AllOffClick();
    void AllOnClick();
    void SetPortAddressClick();

    void BuildParts();
    void ConnectHandlers();
    void PortClick(int relay);
    std::array<RelayTile*, board::RelayController::kRelayCount> RelayTiles() const;
    void FocusedControlChanged();
    void AddressBoxLeft(bool by_mouse_press);
    void ApplyOuterSize();

    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Exit1 = nullptr;
    QLineEdit* lptportbase = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;
    QLabel* Label1 = nullptr;
    RelayTile* Port1 = nullptr;
    RelayTile* Port2 = nullptr;
    RelayTile* Port3 = nullptr;
    RelayTile* Port4 = nullptr;
    RelayTile* Port5 = nullptr;
    RelayTile* Port6 = nullptr;
    RelayTile* Port7 = nullptr;
    RelayTile* Port8 = nullptr;
    RelayTile* AllOff = nullptr;
    RelayTile* AllOn = nullptr;
    QPushButton* SetPortAddress = nullptr;

    board::RelayController& controller_;
    board::PortAddressSelection& selection_;
    board::OperatorMessages& messages_;
    HelpFacility& help_;
    // The window's focused control as last seen, lptportbase or
    // SetPortAddress: the check runs when it moves from the box to the button.
    QWidget* focused_control_ = nullptr;
    QMetaObject::Connection focus_follower_;
    // Set when the mouse press that moved the focus onto SetPortAddress
    // caused a message: that press is dropped when it arrives.
    bool drop_pending_press_ = false;
};

}  // namespace ui
