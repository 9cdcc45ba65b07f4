/*
 * Opens, closes and reads numbered serial ports, with pseudo-terminals in place of a real reader.
 * The tests open a port on the slave side of a PtyPair, then check result codes, the line's
 * settings, or what ReadPort gives for bytes sent from the other side. Open ports outlive the test
 * objects under their file numbers, so the fixture closes them after each test and the table loops
 * close them after each row. Bytes meant to be read back are written only once the reader's
 * settings are on the line, because the open discards earlier input.
 */
#include "reader/serial_port.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/reader/reader_fixtures.h"
#include "tests/support/pty.h"

namespace tagomat::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettleTime = 2s;

// The options follow the device directly; a device text without them is refused, as the "no option
// list" row of OpenCodes shows.
std::string WithOptions(const std::string& device) {
  return device + kReaderLineOptions;
}

// The search goes on behind the inserted text, so a replacement that holds the mark itself is not
// replaced again. The mark must not be empty: it would be found for ever.
std::string Replace(std::string text, const std::string& mark, const std::string& by) {
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
    text.replace(at, mark.size(), by);
  return text;
}

class SerialPortTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a port left open there does not keep its file number from
  // the next test.
  void TearDown() override { CloseAllPorts(); }
};

struct OpenCase {
  const char* what;
  const char* openText;  // {pty} and {dir} stand for the fixture's paths
  int fileNumber;
  int code;
};

TEST_F(SerialPortTest, OpenCodes) {
  PtyPair pty;
  TempDir dir;
  ASSERT_GE(pty.master(), 0);
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(dir.Link("pci-0000:00:14.0-usb-0:1:1.0-port0", pty.slavePath()));
  const std::string options = kReaderLineOptions;
  // The file number rows mark both ends of the range: 1 and 254 open, 0 and 255 are refused. The
  // missing devices give kPortCannotOpen, while what can never work gives kPortRefused.
  const OpenCase cases[] = {
      {"pseudo-terminal", "{pty}{opts}", 1, kPortOpened},
      {"highest file number", "{pty}{opts}", 254, kPortOpened},
      {"link whose name holds colons", "{dir}/pci-0000:00:14.0-usb-0:1:1.0-port0{opts}", 1,
       kPortOpened},
      {"missing device", "{dir}/ttyUSB9{opts}", 1, kPortCannotOpen},
      {"two words naming no file", "{dir}/tty USB0{opts}", 1, kPortCannotOpen},
      // Never to become a terminal, so not waited for as a missing device is.
      {"a directory", "{dir}{opts}", 1, kPortRefused},
      {"not a terminal", "/dev/null{opts}", 1, kPortRefused},
      {"COM name of another kind", "com-reader{opts}", 1, kPortRefused},
      {"foreign option list", "{pty}:9600,E,7,2", 1, kPortRefused},
      {"no option list", "{pty}", 1, kPortRefused},
      {"file number 0", "{pty}{opts}", 0, kPortRefused},
      {"file number 255", "{pty}{opts}", 255, kPortRefused},
      {"negative file number", "{pty}{opts}", -1, kPortRefused},
  };
  for (const OpenCase& c : cases) {
    // For example "{dir}/ttyUSB9{opts}" becomes the directory's path, "/ttyUSB9" and the reader's
    // options.
    std::string text = Replace(c.openText, "{opts}", options);
    text = Replace(Replace(text, "{pty}", pty.slavePath()), "{dir}", dir.path().string());
    EXPECT_EQ(OpenSerialPort(text, c.fileNumber), c.code) << c.what;
    // Most rows use file number 1, and even a missing device holds it; without this the next row
    // would be refused for the number alone.
    CloseAllPorts();
  }
}

TEST_F(SerialPortTest, AFileNumberInUseIsRefused) {
  PtyPair first;
  PtyPair second;
  ASSERT_EQ(OpenSerialPort(WithOptions(first.slavePath()), 1), kPortOpened);
  EXPECT_EQ(OpenSerialPort(WithOptions(second.slavePath()), 1), kPortRefused);
  EXPECT_EQ(OpenSerialPort(WithOptions(second.slavePath()), 2), kPortOpened);
  // A device that is away still holds its number while it is being retried.
  EXPECT_EQ(OpenSerialPort(WithOptions("/nonexistent/ttyUSB0"), 3), kPortCannotOpen);
  // This device opened before, so the refusal comes from number 3 being taken.
  EXPECT_EQ(OpenSerialPort(WithOptions(first.slavePath()), 3), kPortRefused);
  // The first close gives 0; the second finds nothing open under the number and gives 1. After
  // that the number can be used again.
  EXPECT_EQ(ClosePort(1), 0);
  EXPECT_EQ(ClosePort(1), 1);
  EXPECT_EQ(OpenSerialPort(WithOptions(first.slavePath()), 1), kPortOpened);
}

// A line as a terminal or a modem might have left it.
void SetUpModemLine(termios& line) {
  // Speeds and flags here are the opposite of what OpenSetsTheReaderLine expects, so a setting
  // that the open merely left alone shows up there.
  cfsetispeed(&line, B9600);
  cfsetospeed(&line, B9600);
  line.c_cflag |= CRTSCTS | CSTOPB;
  line.c_cflag &= ~static_cast<tcflag_t>(CLOCAL | HUPCL);
  line.c_iflag |= IXON | IXOFF | ICRNL;
  line.c_lflag |= ICANON | ECHO | ISIG;
}

struct PriorLine {
  const char* what;
  void (*setUp)(termios&);
};

TEST_F(SerialPortTest, OpenSetsTheReaderLine) {
  const PriorLine priors[] = {
      {"fresh pseudo-terminal", [](termios&) {}},
      {"9600 baud with handshake", &SetUpModemLine},
  };
  for (const PriorLine& prior : priors) {
    PtyPair pty;
    termios before = pty.SlaveSettings();
    prior.setUp(before);
    // Settings belong to the terminal, not to a descriptor: what is set through the fixture's
    // slave handle is what the open finds, and the open's changes are read back the same way.
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0) << prior.what;
    ASSERT_EQ(OpenSerialPort(WithOptions(pty.slavePath()), 1), kPortOpened) << prior.what;

    termios line = pty.SlaveSettings();
    const struct {
      const char* bit;
      bool holds;
    } expectations[] = {
        {"input 19200", cfgetispeed(&line) == B19200},
        {"output 19200", cfgetospeed(&line) == B19200},
        {"CS8", (line.c_cflag & CSIZE) == CS8},
        {"no parity", (line.c_cflag & PARENB) == 0},
        {"one stop bit", (line.c_cflag & CSTOPB) == 0},
        {"receiver on", (line.c_cflag & CREAD) != 0},
        {"CLOCAL", (line.c_cflag & CLOCAL) != 0},
        {"HUPCL", (line.c_cflag & HUPCL) != 0},
        {"no CRTSCTS", (line.c_cflag & CRTSCTS) == 0},
        {"no IXON/IXOFF", (line.c_iflag & (IXON | IXOFF | IXANY)) == 0},
        {"no input translation", (line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) == 0},
        {"no output processing", (line.c_oflag & OPOST) == 0},
        {"raw local modes", (line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0},
        {"VMIN 1", line.c_cc[VMIN] == 1},
        {"VTIME 0", line.c_cc[VTIME] == 0},
    };
    // EXPECT rather than ASSERT, so one wrong bit does not hide the others.
    for (const auto& e : expectations)
      EXPECT_TRUE(e.holds) << prior.what << ": " << e.bit;
    CloseAllPorts();
  }
}

TEST_F(SerialPortTest, ClosePortPutsBackTheLineFoundAtOpen) {
  PtyPair pty;
  termios before = pty.SlaveSettings();
  SetUpModemLine(before);
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);
  // Read back because tcsetattr reports success even when only some of the changes were made; the
  // comparison needs what the terminal really kept.
  before = pty.SlaveSettings();
  ASSERT_EQ(OpenSerialPort(WithOptions(pty.slavePath()), 1), kPortOpened);
  // Without this wait the close might have nothing to put back, and the test would prove little.
  ASSERT_TRUE(pty.WaitForReaderSettings(kSettleTime));
  EXPECT_EQ(ClosePort(1), 0);

  termios after = pty.SlaveSettings();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
}

TEST_F(SerialPortTest, BytesComeThroughUnchangedAndInOrder) {
  PtyPair pty;
  // Written before the open: the open discards them.
  ASSERT_TRUE(pty.Write("stale"));
  ASSERT_EQ(OpenSerialPort(WithOptions(pty.slavePath()), 1), kPortOpened);
  ASSERT_TRUE(pty.WaitForReaderSettings(kSettleTime));
  // The length is given because the text holds zero bytes. The others are ones a terminal may
  // alter or swallow: ICRNL turns \r into \n, IXON takes \x11 and \x13, and ISIG makes a signal of
  // \x03.
  const std::string sent("\x00\xFF\r\n\x11\x13\x03\xFF\x00", 9);
  ASSERT_TRUE(pty.Write(sent));
  std::string received;
  for (std::size_t i = 0; i < sent.size(); ++i)
    received += ReadPort(1, 1);
  EXPECT_EQ(received, sent);
  // One read beyond the nine sent: a stale or doubled byte would show here.
  EXPECT_EQ(ReadPort(1, 1), "");
}

TEST_F(SerialPortTest, AnIdleLineGivesNothingAfterItsWait) {
  PtyPair pty;
  ASSERT_EQ(OpenSerialPort(WithOptions(pty.slavePath()), 1), kPortOpened);
  for (int i = 0; i < 3; ++i) {
    std::string got = "unset";
    double took = MillisecondsOf([&] { got = ReadPort(1, 1); });
    EXPECT_EQ(got, "");
    // Slightly under the port's 70 ms wait, to allow for timer inaccuracy; the upper limit is wide
    // so that a busy machine still passes.
    EXPECT_GE(took, 60.0);
    EXPECT_LT(took, 1000.0);
  }
}

// Without a device every read still waits, so the frame reader never spins.
TEST_F(SerialPortTest, PortsWithoutADeviceWaitBeforeGivingNothing) {
  PtyPair pty;
  TempDir dir;
  ASSERT_TRUE(dir.Link("ttyUSB0", pty.slavePath()));
  ASSERT_EQ(OpenSerialPort(WithOptions("com-reader"), 2), kPortRefused);
  ASSERT_EQ(OpenSerialPort(WithOptions((dir.path() / "ttyUSB0").string()), 3), kPortOpened);
  ASSERT_TRUE(pty.WaitForReaderSettings(kSettleTime));
  // Closing the master hangs the line up, and removing the link keeps the port from finding the
  // device again by its name.
  pty.CloseMaster();
  dir.Unlink("ttyUSB0");

  const struct {
    const char* what;
    int fileNumber;
  } ports[] = {{"never opened", 1}, {"refused", 2}, {"device gone", 3}, {"out of range", 300}};
  for (const auto& port : ports) {
    for (int i = 0; i < 3; ++i) {
      std::string got = "unset";
      double took = MillisecondsOf([&] { got = ReadPort(port.fileNumber, 1); });
      EXPECT_EQ(got, "") << port.what;
      EXPECT_GE(took, 60.0) << port.what;
      EXPECT_LT(took, 1000.0) << port.what;
    }
  }
}

}  // namespace
}  // namespace tagomat::test
