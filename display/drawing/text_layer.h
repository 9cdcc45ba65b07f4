// The text layer as the display core's hooks, and its grid for the tests.
#pragma once

#include <string>

#include "display/core/text_hooks.h"

namespace tagomat {

// The hooks for InstallTextHooks: the console's requests drawn on the surface.
const TextHooks& TextLayerHooks();

int TextColumns();
int TextRows();
// Draws the text on the surface from the cursor on; ends the line when asked.
void WriteTextOnSurface(const std::string& text, bool lineEnd);

}  // namespace tagomat
