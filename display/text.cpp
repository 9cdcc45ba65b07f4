// PLACEHOLDER: replaced by text and box drawing.
#include "display/text.h"

namespace tagomat {

int LocateText(int, int) {
  return 1;
}
void PrintLine(const std::string&) {}
void SetForeground(unsigned) {}
void DrawBox(float, float, float, float, unsigned, BoxStyle) {}
TextPosition TextCursor() {
  return {1, 1};
}

}  // namespace tagomat
