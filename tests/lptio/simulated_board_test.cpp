/*
 * Drives the simulated relay board through its register interface: the tests write a port's data
 * and control registers and then look at what the board latched. Bit 0 of the control register is
 * the strobe, and the data byte is taken only when that bit goes from 0 to 1, so the order of the
 * writes decides the result. Each test builds its own board, so no state carries over between
 * them.
 */
#include "lptio/simulated_board.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using lptio::Register;

TEST(SimulatedBoard, RegistersReadBackWhatWasWritten) {
    lptio::SimulatedBoard board;
    EXPECT_EQ(board.Read(0x378, Register::kControl), lptio::SimulatedBoard::kPowerOnControl);
    board.Write(0x378, Register::kData, 0xA5);
    board.Write(0x378, Register::kControl, 0xFE);
    EXPECT_EQ(board.Read(0x378, Register::kData), 0xA5);
    EXPECT_EQ(board.Read(0x378, Register::kControl), 0xFE);
    EXPECT_EQ(board.DataRegister(0x378), 0xA5);
    EXPECT_EQ(board.ControlRegister(0x378), 0xFE);
}

TEST(SimulatedBoard, TakesTheDataByteOnlyOnARisingStrobe) {
    lptio::SimulatedBoard board;
    // Bit 0 of 0xDE is 0, so the strobe is low from here on whatever the power-on value was, and
    // the next write with bit 0 set is a true edge.
    board.Write(0x378, Register::kControl, 0xDE);  // strobe low
    board.Write(0x378, Register::kData, 0x11);
    EXPECT_EQ(board.LatchCount(0x378), 0);
    EXPECT_EQ(board.LatchedByte(0x378), 0x00) << "data lines alone latch nothing";

    board.Write(0x378, Register::kControl, 0xDF);  // rising edge
    EXPECT_EQ(board.LatchedByte(0x378), 0x11);
    EXPECT_EQ(board.LatchCount(0x378), 1);

    board.Write(0x378, Register::kData, 0x22);
    board.Write(0x378, Register::kControl, 0xDF);  // high stays high
    // 0xDF and 0x0F both have bit 0 set, so neither write is an edge and the 0x22 in the data
    // register stays unlatched.
    board.Write(0x378, Register::kControl, 0x0F);  // other bits change, strobe stays high
    EXPECT_EQ(board.LatchedByte(0x378), 0x11);
    board.Write(0x378, Register::kControl, 0x0E);  // falling edge
    EXPECT_EQ(board.LatchedByte(0x378), 0x11);
    EXPECT_EQ(board.LatchCount(0x378), 1);

    // Bit 0 goes from 0 (0x0E) to 1, so the 0x22 that has waited in the data register is taken
    // now.
    board.Write(0x378, Register::kControl, 0x01);
    EXPECT_EQ(board.LatchedByte(0x378), 0x22);
    EXPECT_EQ(board.LatchCount(0x378), 2);
}

TEST(SimulatedBoard, EachPortHasItsOwnBoard) {
    lptio::SimulatedBoard board;
    board.Write(0x278, Register::kData, 0x0F);
    board.Write(0x278, Register::kControl, 0x00);
    board.Write(0x278, Register::kControl, 0x01);
    EXPECT_EQ(board.LatchedByte(0x278), 0x0F);
    for (const std::uint32_t other : {0x378u, 0x3BCu}) {
        EXPECT_EQ(board.LatchedByte(other), 0x00);
        EXPECT_EQ(board.LatchCount(other), 0);
        EXPECT_EQ(board.DataRegister(other), 0x00);
        EXPECT_EQ(board.ControlRegister(other), lptio::SimulatedBoard::kPowerOnControl);
    }
}

TEST(SimulatedBoard, InspectingANonStandardBaseIsAnError) {
    const lptio::SimulatedBoard board;
    // 0x37A is the control register of the port at 0x378, not a base address.
    EXPECT_THROW(board.LatchedByte(0x37A), std::out_of_range);
}

}  // namespace
