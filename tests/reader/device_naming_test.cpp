/*
 * Feeds a table of open texts to NameSerialDevice and compares the returned code and device name
 * with what each row expects. An open text is a device name followed by the reader's fixed option
 * list, and WithOptions builds the well-formed ones. The remaining rows give their text raw, to
 * cover option lists that are foreign, misspelt, cut short or absent. Refused rows also expect an
 * empty device.
 */
#include "reader/device_naming.h"

#include <gtest/gtest.h>

#include <string>

namespace tagomat::test {
namespace {

struct NamingCase {
  const char* what;
  std::string openText;
  int code;
  std::string device;
};

std::string WithOptions(const std::string& name) {
  return name + kReaderLineOptions;
}

TEST(DeviceNamingTest, OpenTextsNameTheDeviceOrAreRefused) {
  // The name itself holds colons, so a parser that cut at the first colon would lose most of it.
  const std::string byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
  // "/dev/" takes 5 characters, so this is exactly kMaxDeviceNameLength long and one more "y"
  // passes the limit.
  const std::string longest = "/dev/" + std::string(kMaxDeviceNameLength - 5, 'x');
  // COM numbers count from one and ttyS numbers from zero, so cOm12 gives ttyS11. The NUL row
  // passes its length, 8 + 1 + 2 = 11, because a string built from the bare literal would end at
  // the NUL.
  const NamingCase cases[] = {
      {"plain device path", WithOptions("/dev/ttyUSB0"), kPortOpened, "/dev/ttyUSB0"},
      {"link name holding colons", WithOptions(byPath), kPortOpened, byPath},
      {"name holding a blank", WithOptions("/dev/two words"), kPortOpened, "/dev/two words"},
      {"COM1", WithOptions("COM1"), kPortOpened, "/dev/ttyS0"},
      {"com1 in lower case", WithOptions("com1"), kPortOpened, "/dev/ttyS0"},
      {"cOm12", WithOptions("cOm12"), kPortOpened, "/dev/ttyS11"},
      {"COM01 counts by value", WithOptions("COM01"), kPortOpened, "/dev/ttyS0"},
      {"COM alone", WithOptions("COM"), kPortOpened, "/dev/modem"},
      {"COM0 is taken as it is", WithOptions("COM0"), kPortOpened, "COM0"},
      {"COM00 is taken as it is", WithOptions("Com00"), kPortOpened, "Com00"},
      {"SER", WithOptions("SER"), kPortOpened, "/dev/ttyS0"},
      {"ser in lower case", WithOptions("ser"), kPortOpened, "/dev/ttyS0"},
      {"SERIAL is an ordinary name", WithOptions("SERIAL"), kPortOpened, "SERIAL"},
      {"longest device name", WithOptions(longest), kPortOpened, longest},
      {"com-reader", WithOptions("com-reader"), kPortRefused, ""},
      {"COM with a letter", WithOptions("COMx"), kPortRefused, ""},
      {"COM1 with more colons", WithOptions("COM1:2"), kPortRefused, ""},
      {"COM number beyond the device range", WithOptions("COM99999999999"), kPortRefused, ""},
      {"device name too long", WithOptions(longest + "y"), kPortRefused, ""},
      {"NUL inside the name", WithOptions(std::string("/dev/tty\0S0", 11)), kPortRefused, ""},
      {"foreign option list", "/dev/ttyUSB0:9600,N,8,1", kPortRefused, ""},
      {"option list in lower case", "/dev/ttyUSB0:19200,n,8,1,cd,cs,ds,op,bin", kPortRefused, ""},
      {"no option list", "/dev/ttyUSB0", kPortRefused, ""},
      {"option list without the colon", "/dev/ttyUSB019200,N,8,1,CD,CS,DS,OP,BIN", kPortRefused,
       ""},
      {"shorter than four characters", "a:b", kPortRefused, ""},
      {"empty", "", kPortRefused, ""},
  };
  for (const NamingCase& c : cases) {
    DeviceNaming naming = NameSerialDevice(c.openText);
    EXPECT_EQ(naming.code, c.code) << c.what;
    EXPECT_EQ(naming.device, c.device) << c.what;
  }
}

}  // namespace
}  // namespace tagomat::test
