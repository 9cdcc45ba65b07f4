// PLACEHOLDER: replaced by the serial port.
#include "reader/serial_port.h"

namespace tagomat {

int OpenSerialPort(const std::string&, int) {
  return kPortRefused;
}
std::string ReadPort(int, int) {
  return {};
}
int ClosePort(int) {
  return 1;
}
void CloseAllPorts() {}

}  // namespace tagomat
