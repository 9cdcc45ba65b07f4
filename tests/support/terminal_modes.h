// Holding a terminal's modes to what they were: the flags and the control
// characters and, for a line whose speed matters, both speeds as well.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>

namespace tagomat::test {

inline void ExpectSameModes(const termios& expected, const termios& actual) {
  EXPECT_EQ(expected.c_iflag, actual.c_iflag);
  EXPECT_EQ(expected.c_oflag, actual.c_oflag);
  EXPECT_EQ(expected.c_cflag, actual.c_cflag);
  EXPECT_EQ(expected.c_lflag, actual.c_lflag);
  EXPECT_EQ(0, std::memcmp(expected.c_cc, actual.c_cc, sizeof expected.c_cc));
}

inline void ExpectSameModesAndSpeeds(const termios& expected, const termios& actual) {
  ExpectSameModes(expected, actual);
  EXPECT_EQ(cfgetispeed(&expected), cfgetispeed(&actual));
  EXPECT_EQ(cfgetospeed(&expected), cfgetospeed(&actual));
}

}  // namespace tagomat::test
