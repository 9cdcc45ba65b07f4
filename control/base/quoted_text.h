// A name from outside (a path, say) made safe to show in a message.
#pragma once

#include <string>
#include <string_view>

namespace tagomat {

// The text in single quotes, with every byte that a terminal would act on
// instead of showing written out: \e, \n, \t, \r by name, other control
// bytes and bytes that are not well-formed UTF-8 as \xHH; a backslash and a
// single quote get a backslash before them, so the quoting cannot be ended
// early. Printable text, UTF-8 included, shows as it is.
std::string QuotedForMessage(std::string_view text);

// The length of the well-formed UTF-8 sequence the text begins with (1 for
// an ASCII byte), or 0 when it begins with none or is empty.
std::size_t WellFormedUtf8Length(std::string_view text);

}  // namespace tagomat
